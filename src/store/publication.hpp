// Staged publication of a newly built repository: an importer builds the
// store, the checkout file and its instrumentation in a staging directory
// beside the destination, and the result appears under the destination name
// only after verification, by one rename that never replaces an existing
// entry. Every step checks by inode that the staging directory is still the
// one that was made.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/io.hpp"

namespace yot::publication {

enum class Error : uint8_t {
  NoTemporaryName,
  StagingEntryReplaced,
  PublicationStageOutOfOrder,
  UnpublishableStagingEntry,
  IncompletePublication,
  PublicationNotVerified,
  PublicationRawGenerationPresent,
  InjectedPublicationFailure,
  PublishedDestinationReplaced,
  AlreadyExists,  // the destination name is taken
  Storage,        // any other file-system failure
  // Published and complete, but the parent directory was not synced.
  DurabilityUncertain,
};

// The error's own name ("PublicationStageOutOfOrder", ...).
std::string_view errorName(Error e);

template <typename T>
using Result = std::expected<T, Error>;

inline constexpr std::string_view kStagingPrefix = ".yot-tmp-import-";
inline constexpr std::string_view kRawName = ".yot-import-raw";
inline constexpr std::string_view kStoreName = ".yot";
inline constexpr std::string_view kCheckoutName = ".yot-checkout";
inline constexpr std::string_view kMapName = ".yot-import-map.jsonl";
inline constexpr std::string_view kRefsName = "refs";

struct PublicationHooks {
  enum class FailurePoint : uint8_t {
    create_store = 0,
    before_flush_store,
    after_flush_store,
    before_sync_store,
    after_sync_store,
    before_close_store,
    after_close_store,
    before_flush_map,
    after_flush_map,
    before_sync_map,
    after_sync_map,
    before_close_map,
    after_close_map,
    create_packed_store,
    before_pack,
    after_pack,
    before_sync_packed_store,
    after_sync_packed_store,
    before_close_packed_store,
    after_close_packed_store,
    capture_drop_set,
    before_discard_raw_generation,
    after_discard_raw_generation,
    before_sync_temporary_directory,
    after_sync_temporary_directory,
    before_rename_no_replace,
    after_rename_no_replace,
    verify_raw_store,
    verify_store,
    verify_map,
    sync_parent_after_publish,
    flush_store,
    sync_store,
    close_store,
    flush_map,
    sync_map,
    close_map,
    sync_temporary_directory,
    rename_no_replace,  // 38
  };

  // Told each point whose check passed.
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void notify(FailurePoint point) = 0;
  };
  // Called just before the publishing rename; may replace the staging entry.
  class StagingObserver {
   public:
    virtual ~StagingObserver() = default;
    virtual void replace(int parent_dir, const std::string& staging_name) = 0;
  };

  Observer* observer = nullptr;
  StagingObserver* staging_observer = nullptr;
  std::optional<FailurePoint> fail_at;

  // InjectedPublicationFailure when `fail_at` is the point or the generic
  // point that a "before" point answers to; otherwise the observer is told.
  Result<void> check(FailurePoint point) const;
  void observeStaging(int parent_dir, const std::string& staging_name) const;
};

// The generic point a "before" point also answers to, if any.
std::optional<PublicationHooks::FailurePoint> genericPointOf(PublicationHooks::FailurePoint p);

class PublicationBundle {
 public:
  enum class Stage : uint8_t {
    writing_raw = 0,
    raw_frozen = 1,
    packing = 2,
    packed_frozen = 3,
    verified = 4,
    published = 5,
  };

  // Makes a fresh staging directory (mode 0700) inside `dest_dir`.
  static Result<PublicationBundle> create(int dest_dir);

  PublicationBundle(PublicationBundle&&) noexcept = default;
  PublicationBundle& operator=(PublicationBundle&&) noexcept = default;
  // Releases the handles only; an unpublished staging directory stays until
  // `abort` removes it.
  ~PublicationBundle() = default;

  // Moves to `next`, which must be the stage right after the current one.
  Result<void> advance(Stage next);
  // Creates ".yot-import-raw" (writing_raw only) or ".yot" (packing only) in
  // staging, open for reading and writing.
  Result<io::Fd> createRawGeneration();
  Result<io::Fd> createPackedGeneration();
  Result<io::Fd> openVerifiedStaging();
  Result<void> discardRawGeneration();
  Result<void> discardInstrumentation();
  Result<void> verifyStagingManifest();
  // Renames the verified staging directory to `dest_name` in the parent
  // without replacing anything, then syncs the parent. Where the file system
  // refuses the no-replace rename as unsupported, `dest_name` is made as an
  // empty directory (which fails when anything stands there) and the
  // staging directory is renamed over it. Every failure before the parent
  // sync leaves `dest_name` absent (a failed check after the rename removes
  // what was published); a failure of the sync is DurabilityUncertain, with
  // the destination in place and complete.
  Result<void> publish(const std::string& dest_name, const PublicationHooks& hooks);
  // Removes an unpublished staging directory that is still ours.
  void abort();

  Stage stage() const { return stage_; }
  bool owned() const { return owned_; }
  const std::string& temporaryName() const { return temporary_name_; }
  // The file-system failure behind the last Storage or AlreadyExists of
  // `publish`, for the words of a refused rename.
  const std::optional<io::Error>& publishFailure() const { return publish_failure_; }
  void setPublishInstrumentation(bool v) { publish_instrumentation_ = v; }

 private:
  PublicationBundle() = default;
  Result<io::Fd> createIn(Stage required, std::string_view name);
  Result<void> renameIntoPlace(const std::string& dest_name);

  uint64_t temporary_inode_ = 0;
  std::string temporary_name_;
  io::Fd parent_;
  io::Fd temporary_;
  bool owned_ = false;
  Stage stage_ = Stage::writing_raw;
  bool raw_present_ = false;
  bool publish_instrumentation_ = false;
  std::optional<io::Error> publish_failure_;
};

// Removes a staging directory by name, only when it is a directory with the
// expected inode. Failures are not reported.
void cleanupCreatedStaging(int parent_dir, const std::string& name,
                           std::optional<uint64_t> expected_inode);

}  // namespace yot::publication
