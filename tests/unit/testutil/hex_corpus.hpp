// Texts that probe a reader of hexadecimal: for every count up to a little
// over the longest name, a run of good digits, and the same run with one
// byte replaced (at the start, the middle or the end) by an upper-case
// digit, a neighbour of a digit range in ASCII, a letter past 'f', a space,
// a NUL byte or a byte above 0x7f.
#pragma once

#include <string>
#include <vector>

namespace yot::testutil {

inline std::vector<std::string> hexCorpus() {
  static constexpr char kGood[] = "0123456789abcdef";
  static constexpr char kOdd[] = {'A', 'F', '/', ':', '@', 'G', '`', 'g', ' ', '\0', '\x80', '\xff'};
  std::vector<std::string> out;
  for (size_t n = 0; n <= 70; ++n) {
    std::string run;
    for (size_t i = 0; i < n; ++i) run.push_back(kGood[(i * 7 + n) % 16]);
    out.push_back(run);
    if (n == 0) continue;
    for (const char c : kOdd) {
      for (const size_t at : {size_t{0}, n / 2, n - 1}) {
        std::string s = run;
        s[at] = c;
        out.push_back(s);
      }
    }
  }
  out.push_back(std::string(128, 'a'));
  out.push_back(std::string(129, 'a'));
  return out;
}

}  // namespace yot::testutil
