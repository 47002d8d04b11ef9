// The repository cache's ways of the open sequence: the cache as it stands,
// and the cache extended by the frames appended since it was written.
#include "repository.hpp"
#include "repository/internal.hpp"

namespace yot::repository {

struct FileIndexSink::Impl {};
FileIndexSink::FileIndexSink() = default;
FileIndexSink::~FileIndexSink() = default;
repoview::ChangeSetSink* FileIndexSink::sink() { return nullptr; }
void FileIndexSink::store(int, const logstore::LogStore&) {}

bool Repository::tryCache(storage::StorageFile&) { return false; }
bool Repository::tryExtend(const logstore::LogStore&) { return false; }
void Repository::storeCache(int, const logstore::LogStore&, const repoview::RepoView&, std::string_view) {}
void Repository::noteFault() {}

}  // namespace yot::repository
