// Git refs during ingestion: the canonical names, the two-step update
// (prepare copies and reserves, publish cannot fail), resets and annotated
// tags.
#include "foreign/git/git_import_impl.hpp"

namespace yot::git::git_import_impl {

Result<std::string> canonicalRef(std::string_view ref) {
  struct Prefix {
    std::string_view git, ours;
  };
  static constexpr Prefix kPrefixes[] = {
      {"refs/heads/", "sym-heads/"}, {"refs/tags/", "sym-tags/"}, {"refs/", "sym-refs/"}};
  const Prefix* hit = nullptr;
  for (const auto& p : kPrefixes)
    if (ref.starts_with(p.git)) {
      hit = &p;
      break;
    }
  if (!hit) return std::unexpected(Error::InvalidRef);
  std::string out(hit->ours);
  const std::string_view rest = ref.substr(hit->git.size());
  bool any = false;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view c = rest.substr(start, end - start);
    start = end + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") return std::unexpected(Error::InvalidRef);
    if (any) out += '/';
    out += c;
    any = true;
  }
  if (!any) return std::unexpected(Error::InvalidRef);
  return out;
}

Result<PendingRef> Importer::prepareRef(std::string_view source, std::optional<std::string_view> target,
                                        RefOrigin origin) {
  std::optional<std::string> target_copy;
  if (target) target_copy.emplace(*target);
  if (auto it = ref_index.find(std::string(source)); it != ref_index.end())
    return PendingRef{PendingRef::Existing{it->second, std::move(target_copy), origin}};
  reserveOneMore(ref_states);
  reserveOneMore(ref_index);
  reserveOneMore(canonical_ref_index);
  auto canonical = canonicalRef(source);
  if (!canonical) return std::unexpected(canonical.error());
  PendingRef::New n;
  n.state = RefState{std::string(source), *canonical, std::move(target_copy), origin};
  std::unordered_map<std::string, size_t> index_src;
  index_src.emplace(n.state.source, 0);
  n.index_node = index_src.extract(n.state.source);
  if (!canonical_ref_index.contains(*canonical)) {
    std::unordered_map<std::string, CanonicalRefState> canon_src;
    canon_src.emplace(*canonical, CanonicalRefState{});
    n.canonical_node = canon_src.extract(*canonical);
  }
  return PendingRef{std::move(n)};
}

void PendingRef::publish(Importer& imp) noexcept {
  if (auto* e = std::get_if<Existing>(&value)) {
    RefState& s = imp.ref_states[e->index];
    CanonicalRefState& c = imp.canonical_ref_index.find(s.canonical)->second;
    if (!s.target && e->target) ++c.active_count;
    if (s.target && !e->target) --c.active_count;
    s.target = std::move(e->target);
    s.origin = e->origin;
    return;
  }
  auto& n = std::get<New>(value);
  const bool targeted = n.state.target.has_value();
  const size_t index = imp.ref_states.size();
  n.index_node.mapped() = index;
  if (n.canonical_node) {
    n.canonical_node.mapped().active_count = targeted ? 1 : 0;
    imp.canonical_ref_index.insert(std::move(n.canonical_node));
  } else if (targeted) {
    ++imp.canonical_ref_index.find(n.state.canonical)->second.active_count;
  }
  imp.ref_states.push_back(std::move(n.state));
  imp.ref_index.insert(std::move(n.index_node));
}

Result<void> Importer::setRef(std::string_view source, std::optional<std::string_view> target, RefOrigin origin) {
  auto pending = prepareRef(source, target, origin);
  if (!pending) return std::unexpected(pending.error());
  pending->publish(*this);
  return {};
}

Result<void> Importer::ingestReset(const gfe::Reset& reset) {
  if (reset.ref.size() < 5 || !reset.ref.starts_with("refs/")) {
    ++work.skipped_foreign_refs;
    return {};
  }
  std::optional<std::string> target;
  if (reset.target) {
    auto t = resolveCommit(*reset.target);
    if (!t) return std::unexpected(t.error());
    target = std::move(*t);
  }
  return setRef(reset.ref, target, RefOrigin::reset);
}

Result<void> Importer::ingestTag(const gfe::Tag& tag) {
  if (tag.mark && marks.contains(*tag.mark)) return std::unexpected(Error::DuplicateMark);
  // Git streams a tag of a blob with the blob's mark (a tag of a tree it
  // leaves out with a warning): nothing a check-in can carry, so the tag
  // is skipped and counted rather than failing the import.
  const bool names_blob = [&] {
    if (tag.target.isMark()) {
      auto it = marks.find(tag.target.markValue());
      if (it != marks.end()) return it->second.index() == 0;
      return skipped_tag_marks.contains(tag.target.markValue());
    }
    auto oid = canonicalOid(tag.target.oidText());
    if (!oid) return false;
    auto it = oids.find(*oid);
    return it != oids.end() && it->second.kind == ObjectKind::blob;
  }();
  if (names_blob) {
    if (tag.mark) skipped_tag_marks.insert(*tag.mark);
    ++work.skipped_non_commit_tags;
    ++work.tags;
    return {};
  }
  if (tag.mark) reserveOneMore(marks);
  auto target = resolveCommit(tag.target);
  if (!target) return std::unexpected(target.error());
  const std::string source = "refs/tags/" + tag.name;
  reserveOneMore(tags);
  ImportedTag record{source, tag.name, tag.original_oid, *target, OwnedIdentity::of(tag.tagger), tag.message};
  std::unordered_map<uint64_t, MarkState> mark_src;
  decltype(mark_src)::node_type mark_node;
  if (tag.mark) {
    mark_src.emplace(*tag.mark, MarkState(std::in_place_index<2>, *target));
    mark_node = mark_src.extract(*tag.mark);
  }
  auto pending = prepareRef(source, *target, RefOrigin::annotated_tag);
  if (!pending) return std::unexpected(pending.error());
  tags.push_back(std::move(record));
  pending->publish(*this);
  if (mark_node) marks.insert(std::move(mark_node));
  ++work.tags;
  return {};
}

}  // namespace yot::git::git_import_impl
