// The helpers of the import transaction: the drop set of the pack and the
// flush of a directory.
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

Result<void> syncDirectory(int dir) {
  auto self = io::openAt(dir, ".", io::directory);
  if (!self) return std::unexpected(Error::DirectorySyncFailed);
  if (!io::fsync(self->get())) return std::unexpected(Error::DirectorySyncFailed);
  if (!self->close()) return std::unexpected(Error::DirectorySyncFailed);
  return {};
}

}  // namespace yot::git::git_import_cli
