// Helpers over the sync message corpus in tests/fixtures/sync.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace yot::sync {

// The card listing of a message, one line per comment, card or fault.
std::vector<std::string> listMessage(std::string_view message);
// The bytes a .gen description stands for.
std::string generatedMessage(std::string_view description);
// A whole fixture file.
std::string readFixture(const std::string& path);
// The login known answers of tests/fixtures/sync/login/known-answers.txt,
// by key.
std::map<std::string, std::string> loginKnownAnswers();

}  // namespace yot::sync
