#include "history/crosslink.hpp"

#include "artifact/artifact.hpp"
#include "model/repocache.hpp"

namespace yot::history {

namespace {

// Writes one escaped field through the run's scratch buffer.
void writeEscaped(cli::Writer& out, std::string& scratch, std::string_view text) {
  if (scratch.capacity() < 2 * text.size()) scratch.reserve(3 * text.size() + 128);
  scratch.clear();
  artifact::encodeEscapes(scratch, text);
  out.write(scratch);
}

char tagChar(repostate::TagType t) {
  switch (t) {
    case repostate::TagType::cancel: return '-';
    case repostate::TagType::propagate: return '*';
    case repostate::TagType::singleton: break;
  }
  return '+';
}

}  // namespace

std::optional<std::string> cachedRecordBody(int store_dir, const logstore::LogStore& log) {
  auto raw = repocache::loadForExtension(store_dir);
  if (!raw || !raw->image.empty()) return std::nullopt;
  auto key = log.logKey();
  if (!key || raw->key != *key || raw->shun_fp != logstore::shunFingerprint(log.shun_entries))
    return std::nullopt;
  std::string body(raw->body);
  body.append(raw->tail);
  return body;
}

void writeCrosslinkRecord(cli::Writer& out, std::string& scratch, const repoview::DecodedRecord& rec) {
  out << "checkin " << rec.hash << ' ' << rec.mtime;
  for (std::string_view p : rec.parents) out << ' ' << p;
  out << '\n';
  if (!rec.user.empty()) {
    out << "user ";
    writeEscaped(out, scratch, rec.user);
    out << '\n';
  }
  out << "comment " << uint64_t{rec.comment.size()} << '\n';
  out.write(rec.comment);
  out << '\n';
  for (const repostate::TagOp& t : rec.tags) {
    out << "tag " << tagChar(t.type);
    writeEscaped(out, scratch, t.name);
    if (t.target) out << ' ' << *t.target;
    else out << " *";
    if (t.value) {
      out << ' ';
      writeEscaped(out, scratch, *t.value);
    }
    out << '\n';
  }
  if (rec.files_known) {
    for (const repoview::ChangedFileRef& f : rec.files) {
      out << "file " << static_cast<char>(f.disp) << ' ';
      writeEscaped(out, scratch, f.path);
      out << '\n';
    }
  } else {
    out << "files unknown\n";
  }
  out << "end\n";
}


}  // namespace yot::history
