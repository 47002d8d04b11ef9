// The verifier's readers of the import map and the refs file. Both are read
// back from the bytes that lie in the staging directory, never from what
// the importer holds in memory.
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "base/digest.hpp"
#include "base/textutil.hpp"
#include "foreign/git/git_import_verify.hpp"

namespace yot::git::git_import_verify {

namespace {

using nlohmann::json;

// Collects nothing but the identity of the first parse error, so that a
// line the reader refused can be named without exceptions. Only run on a
// line that has already failed to parse.
class ParseErrorName final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    id = ex.id;
    return false;
  }

  int id = 0;
};

// The reader's own name for why `line` does not parse: the name of the
// exception it would raise, "json.exception.parse_error." and its number
// (101 for a syntax error, invalid UTF-8 in a string among them). Neither a
// position nor any byte of the line goes into it.
std::string parseFailureName(std::string_view line) {
  ParseErrorName sax;
  json::sax_parse(line, &sax);
  return "json.exception.parse_error." + std::to_string(sax.id);
}

// A JSON integer that fits a signed 64-bit integer: the reader keeps a
// number without fraction or exponent as a signed or unsigned integer when
// it fits one, and as a float otherwise.
std::optional<int64_t> jsonInt64(const json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<json::number_unsigned_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<json::number_integer_t>();
  return std::nullopt;
}

// A member's value as an integer, when present and one.
std::optional<int64_t> memberInt64(const json& object, std::string_view member) {
  const auto it = object.find(member);
  if (it == object.end()) return std::nullopt;
  return jsonInt64(*it);
}

}  // namespace

Result<void> Verifier::readMap() {
  // A commit record a witnessed commit, in a map the importer wrote.
  map_commits.reserve(input.witness.commits.size());
  textutil::Lines lines(input.map);
  while (const auto next = lines.next()) {
    const std::string_view line = *next;
    if (line.empty()) continue;

    // The parsed value lives for this line only.
    const json record = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (record.is_discarded()) return fail(Clause::map_unreadable, "a record does not parse: " + parseFailureName(line));
    if (!record.is_object()) return fail(Clause::map_unreadable, "a record is not an object");
    const auto kind_it = record.find("kind");
    if (kind_it == record.end() || !kind_it->is_string())
      return fail(Clause::map_unreadable, "a record carries no kind");
    const std::string& kind = kind_it->get_ref<const std::string&>();

    // Reads the text member `member` into `into`.
    const auto take = [&](std::string_view& into, std::string_view member) -> Result<void> {
      auto text = mapString(record, member);
      if (!text) return std::unexpected(text.error());
      into = arena.copy(*text);
      return {};
    };
    if (kind == "commit") {
      MapCommit c;
      if (auto r = take(c.oid, "oid"); !r) return r;
      if (auto r = take(c.yot, "yot"); !r) return r;
      auto author = mapIdentity(record, "author");
      if (!author) return std::unexpected(author.error());
      c.author = std::move(*author);
      auto committer = mapIdentity(record, "committer");
      if (!committer) return std::unexpected(committer.error());
      c.committer = std::move(*committer);
      if (auto r = take(c.tree_digest, "tree_digest"); !r) return r;
      if (auto r = take(c.provenance_digest, "provenance_digest"); !r) return r;
      map_commits.push_back(std::move(c));
      map_commit_index[map_commits.back().oid] = map_commits.size() - 1;
    } else if (kind == "summary") {
      std::string_view summary;
      if (auto r = take(summary, "provenance_digest"); !r) return r;
      map_summary_digest = summary;
    } else if (kind == "ref" || kind == "tag") {
      const bool tag = kind == "tag";
      MapMapping m;
      if (auto r = take(m.canonical, "canonical"); !r) return r;
      if (auto r = take(m.target, tag ? "target_yot" : "yot"); !r) return r;
      auto& list = tag ? map_tags : map_refs;
      auto& index = tag ? map_tag_index : map_ref_index;
      list.push_back(std::move(m));
      index[list.back().canonical] = list.size() - 1;
    }
    // Any other kind, blob records among them, is accepted unread.
  }
  // Everything the later checks compare has been copied out of the map.
  if (input.map_storage) std::string().swap(*input.map_storage);
  return {};
}

// A text is a JSON string, or, for bytes that are not UTF-8, the object
// {"bytes":"HEX"} with nothing else in it and the bytes in lower-case
// hexadecimal, as the map writer renders them. Either way the text is the
// bytes it stands for.
Result<std::string> Verifier::mapString(const nlohmann::json& object, std::string_view member) {
  const auto it = object.find(member);
  if (it != object.end()) {
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object() && it->size() == 1) {
      const auto hex = it->find("bytes");
      if (hex != it->end() && hex->is_string()) {
        auto bytes = digest::fromHex(hex->get_ref<const std::string&>(), {digest::HexCase::lower, {}});
        if (bytes) return std::move(*bytes);
      }
    }
  }
  return fail(Clause::map_unreadable, "a record carries no '" + std::string(member) + "'");
}

Result<MapIdentity> Verifier::mapIdentity(const nlohmann::json& object, std::string_view member) {
  const std::string quoted = "'" + std::string(member) + "'";
  const auto it = object.find(member);
  if (it == object.end() || !it->is_object()) return fail(Clause::map_unreadable, quoted + " is not an identity");
  MapIdentity id;
  auto name = mapString(*it, "name");
  if (!name) return std::unexpected(name.error());
  id.name = arena.copy(*name);
  auto email = mapString(*it, "email");
  if (!email) return std::unexpected(email.error());
  id.email = arena.copy(*email);
  const auto timestamp = memberInt64(*it, "timestamp");
  if (!timestamp) return fail(Clause::map_unreadable, quoted + " carries no timestamp");
  id.timestamp = *timestamp;
  const auto zone = memberInt64(*it, "timezone_offset_minutes");
  if (!zone) return fail(Clause::map_unreadable, quoted + " carries no timezone offset");
  id.timezone_offset_minutes = *zone;
  return id;
}

Result<void> Verifier::parseRefs() {
  const std::string_view refs = input.refs;
  if (!refs.starts_with(input.refs_header))
    return fail(Clause::ref_target_mismatch, "refs does not open with its version header");
  textutil::Lines rows(refs.substr(input.refs_header.size()));
  while (const auto next = rows.next()) {
    const std::string_view row = *next;
    if (row.empty()) continue;
    // The target is what follows the last blank; everything before it,
    // any other blank included, is the canonical name.
    const size_t blank = row.rfind(' ');
    if (blank == std::string_view::npos)
      return fail(Clause::ref_target_mismatch, "refs row '" + std::string(row) + "' has no target");
    ref_rows.push_back(RefRow{row.substr(0, blank), row.substr(blank + 1)});
    ref_row_index[ref_rows.back().canonical] = ref_rows.size() - 1;
  }
  return {};
}

const RefRow* Verifier::findRow(std::string_view canonical) const {
  const auto it = ref_row_index.find(canonical);
  return it == ref_row_index.end() ? nullptr : &ref_rows[it->second];
}

const MapMapping* Verifier::findMapping(std::string_view canonical, bool annotated) const {
  const auto& index = annotated ? map_tag_index : map_ref_index;
  const auto& list = annotated ? map_tags : map_refs;
  const auto it = index.find(canonical);
  return it == index.end() ? nullptr : &list[it->second];
}

const MapCommit* Verifier::mapCommitOf(const git_import_impl::WitnessCommit& commit) const {
  if (!commit.oid) return nullptr;
  const auto it = map_commit_index.find(*commit.oid);
  return it == map_commit_index.end() ? nullptr : &map_commits[it->second];
}

bool Verifier::witnessedRef(std::string_view canonical) const {
  return witness_ref_index.contains(canonical);
}

}  // namespace yot::git::git_import_verify
