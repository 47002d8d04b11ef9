#include "history/crosslink.hpp"

#include <array>

#include "artifact/artifact.hpp"
#include "artifact/wirename.hpp"
#include "base/bytes.hpp"
#include "base/sidecar.hpp"
#include "model/repocache.hpp"
#include "model/repoview/ahead.hpp"

namespace yot::history {

namespace {

constexpr std::string_view kRecordsMagic = "yotR";
constexpr uint16_t kRecordsVersion = 1;
constexpr size_t kRecordsHeader = 38;
// A record body is a small part of its store; a larger file is no member
// of ours and is not read.
constexpr uint64_t kMaxRecordsMember = uint64_t{1} << 34;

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

std::string_view RecordBody::records() const {
  const std::string_view m = member();
  return m.substr(kRecordsHeader, m.size() - kRecordsHeader - 4);
}

namespace {

// A member that holds for a prefix of the log: its key and its records.
struct HeldMember {
  io::Mapping mapped;
  logstore::LogStore::LogKey key;
  std::string_view records;
};

std::optional<HeldMember> loadMember(int dir, const logstore::LogStore& log) {
  if (!log.file) return std::nullopt;
  auto mapped = repocache::tryMapMember(dir, kRecordsMember, kMaxRecordsMember);
  if (!mapped) return std::nullopt;
  const std::string_view bytes = mapped->bytes();
  if (!sidecar::open(bytes, kRecordsMagic, kRecordsVersion, kRecordsHeader + 4)) return std::nullopt;
  HeldMember m{std::move(*mapped), logstore::getLogKey(bytes, 6), {}};
  if (bytes::getLe(bytes, 34, 4) != logstore::shunFingerprint(log.shun_entries)) return std::nullopt;
  if (m.key.end > log.end || !logstore::LogStore::validatePrefix(*log.file, m.key)) return std::nullopt;
  const std::string_view b = m.mapped.bytes();
  m.records = b.substr(kRecordsHeader, b.size() - kRecordsHeader - 4);
  return m;
}

// Whether every record of `records` decodes: a member is read only whole,
// so that a stream never stops part-way at a bad record.
bool allDecode(std::string_view records) {
  repoview::RecordIter it(records);
  for (;;) {
    auto rec = it.next();
    if (!rec) return false;
    if (!*rec) return true;
  }
}

void beginMember(std::string& out, const logstore::LogStore::LogKey& key, uint32_t shun_fp) {
  sidecar::begin(out, kRecordsMagic, kRecordsVersion);
  logstore::putLogKey(out, key);
  bytes::putLe(out, shun_fp, 4);
}

// Appends to `out` the records of `held` brought up to the log as it
// stands: each record copied, but a check-in record of unknown change set
// derived again, then the records of the frames past the member's prefix.
// False when the records do not decode, or one names an artifact that the
// log no longer holds below that prefix; the caller then derives the whole.
repoview::Result<bool> extendMember(const logstore::LogStore& log, const HeldMember& held, std::string& out) {
  out.reserve(out.size() + held.records.size() + (held.records.size() >> 4) + 4096);
  repoview::RecordIter it(held.records);
  size_t copied = 0;  // records before this offset are in `out`
  for (;;) {
    const size_t start = it.r.pos;
    auto rec = it.next();
    if (!rec) return false;
    if (!*rec) break;
    const repoview::DecodedRecord& r = **rec;
    std::array<char, 32> buffer;
    const auto digest = artifact::decodeWireName(r.hash, buffer);
    if (!digest) return false;
    const auto rid = log.lookup(*digest);
    if (!rid || log.isPhantom(*rid) || log.offsetOf(*rid) >= held.key.end) return false;
    if (r.kind != repoview::RecordKind::manifest || r.files_known) continue;
    out.append(held.records.substr(copied, start - copied));
    copied = it.r.pos;
    const logstore::Rid one[] = {*rid};
    if (auto ok = repoview::captureRecordsOf(log, one, out); !ok) return std::unexpected(ok.error());
  }
  out.append(held.records.substr(copied));
  if (auto ok = repoview::captureRecordsAhead(log, held.key.end, log.end, out); !ok)
    return std::unexpected(ok.error());
  return true;
}

}  // namespace

repoview::Result<RecordBody> crosslinkRecords(int store_dir, const logstore::LogStore& log) {
  RecordBody out;
  auto key = log.logKey();
  const uint32_t shun_fp = logstore::shunFingerprint(log.shun_entries);
  std::optional<HeldMember> held;
  if (store_dir >= 0 && key) held = loadMember(store_dir, log);
  if (held && held->key == *key && allDecode(held->records)) {
    // The key names the log's state: the records are this log's.
    out.mapped = std::move(held->mapped);
    out.source = RecordSource::member;
    return out;
  }
  beginMember(out.built, key ? *key : logstore::LogStore::LogKey{}, shun_fp);
  bool extended = false;
  if (held) {
    auto ok = extendMember(log, *held, out.built);
    if (!ok) return std::unexpected(ok.error());
    extended = *ok;
    if (!extended) out.built.resize(kRecordsHeader);
  }
  held.reset();
  if (!extended) {
    if (auto ok = repoview::captureRecordsAhead(log, 0, log.end, out.built); !ok) return std::unexpected(ok.error());
  }
  sidecar::seal(out.built);
  out.source = extended ? RecordSource::extended : RecordSource::derived;
  if (store_dir >= 0 && key) repocache::storeMember(store_dir, kRecordsMember, out.built);
  return out;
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
