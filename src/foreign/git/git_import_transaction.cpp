// The helpers of the import transaction: the drop set of the pack, the
// flush of a directory and the ref-collision sentence.
#include <algorithm>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "foreign/git/git_import_cli.hpp"
#include "foreign/git/git_import_impl.hpp"

namespace yot::git::git_import_cli {

Result<MirrorDropSet> MirrorDropSet::capture(const git_import_impl::Importer& importer) {
  MirrorDropSet drops;
  drops.names = importer.mirrorDropNames();
  std::sort(drops.names.begin(), drops.names.end(),
            [](const std::string& a, const std::string& b) { return artifact::compareBytes(a, b) < 0; });
  constexpr digest::HexRules rules{digest::HexCase::either, digest::kNameLengths};
  drops.digests.reserve(drops.names.size());
  for (const std::string& name : drops.names) {
    std::array<uint8_t, 32> raw{};
    if (!digest::fromHexInto(name, rules, raw)) return std::unexpected(Error::MirrorDropNameMalformed);
    drops.digests.push_back(raw);
    drops.set.add(std::string_view(reinterpret_cast<const char*>(raw.data()), name.size() / 2));
  }
  return drops;
}

void LimitDiagnostic::retain(const git_import_impl::RefCollision& c) {
  constexpr std::string_view kEllipsis = "\u2026";
  const std::string_view parts[] = {"import-git: '", "' and '", "' both name 'refs/",
                                    "'; rename one in the source repository, or exclude it, and re-run\n"};
  const std::string_view names[] = {c.first_source, c.second_source, c.canonical};
  size_t fixed = 0;
  for (auto p : parts) fixed += p.size();
  // The room each name gets: the largest cap at which the names, those cut
  // with their ellipsis, fit beside the sentence.
  auto needed = [&](size_t cap) {
    size_t n = fixed;
    for (auto name : names) n += name.size() <= cap ? name.size() : cap + kEllipsis.size();
    return n;
  };
  size_t cap = 0;
  for (auto name : names) cap = std::max(cap, name.size());
  while (cap > 0 && needed(cap) > kCapacity) --cap;
  std::string text(parts[0]);
  for (size_t i = 0; i < 3; ++i) {
    std::string_view name = names[i];
    if (name.size() > cap) {
      size_t cut = cap;
      while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
      text.append(name.substr(0, cut)).append(kEllipsis);
    } else {
      text.append(name);
    }
    text.append(parts[i + 1]);
  }
  // Always fits: the sentence alone is far below the capacity.
  set(text, {});
}

Result<void> syncDirectory(int dir) {
  auto self = io::openAt(dir, ".", io::directory);
  if (!self) return std::unexpected(Error::DirectorySyncFailed);
  if (!io::fsync(self->get())) return std::unexpected(Error::DirectorySyncFailed);
  if (!self->close()) return std::unexpected(Error::DirectorySyncFailed);
  return {};
}

}  // namespace yot::git::git_import_cli
