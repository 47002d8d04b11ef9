// Feeds arbitrary bytes to the crosslink record reader and to the cluster
// member scan. Every record the reader accepts is written again; the written
// record must read back to the same fields and write to the same bytes, and
// replaying a body must succeed exactly when every record in it reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "model/clusterindex.hpp"
#include "model/repoview.hpp"

using namespace yot;

namespace {

std::string encode(const repoview::DecodedRecord& r) {
  std::vector<repoview::ChangedFile> files;
  for (const auto& f : r.files) {
    repoview::ChangedFile c;
    c.path = std::string(f.path);
    if (f.hash) c.hash = std::string(*f.hash);
    c.disp = f.disp;
    files.push_back(std::move(c));
  }
  std::string out;
  repoview::encodeRecord(out, r.kind, r.hash, r.mtime, r.parents, r.tags, r.comment, r.user, r.picks,
                         r.files_known ? &files : nullptr);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  repoview::RecordIter it(body);
  bool all_read = true;
  for (;;) {
    auto rec = it.next();
    if (!rec) {
      all_read = false;
      break;
    }
    if (!*rec) break;
    const std::string once = encode(**rec);
    repoview::RecordIter back(once);
    auto again = back.next();
    if (!again || !*again || back.r.pos != once.size()) std::abort();
    if (encode(**again) != once) std::abort();
  }
  const bool replayed = repoview::RepoView::buildFromRecordBody(body, "trunk").has_value();
  if (replayed != all_read) std::abort();

  std::vector<std::string> members;
  if (!clusterindex::collectClusterMembers(body, members) && !members.empty()) std::abort();
  return 0;
}
