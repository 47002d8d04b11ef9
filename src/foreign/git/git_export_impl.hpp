// The export's own reading of the source history: which check-ins a run
// sends and in what order (the plan), how one check-in becomes fast-import
// events (the translator), and how a branch name becomes a Git ref.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foreign/git/git_fast_export.hpp"
#include "foreign/git/git_fast_import.hpp"
#include "model/repository.hpp"

namespace yot::git::git_export_impl {

namespace fe = git_fast_export;
using Rid = repository::Repository::Rid;

// The one ref every exported commit line names. Branch refs are moved only
// after the state that vouches for them is written, all at once.
inline constexpr std::string_view kPendingRef = "refs/yot-export/pending";

enum class Error : uint8_t {
  EnumerationFailed,
  ParentUnmapped,
  ParentUnreadable,
  ForbiddenPath,
  BlobUnreadable,
  OutOfMemory,
};
std::string_view errorName(Error e);

// The detail of the last translation failure: the check-in and, where the
// error has one, a path or a name (kept to 512 bytes).
struct Fault {
  std::string hash;
  std::string path;
  void setHash(std::string_view h) { hash.assign(h.substr(0, 64)); }
  void setPath(std::string_view p) { path.assign(p.substr(0, 512)); }
};

// Whether a check-in was exported by an earlier run.
using AlreadyExported = std::function<bool(std::string_view name)>;

// Every check-in not yet exported, each after all of its parents, the
// oldest ready one first.
std::vector<Rid> plan(const repostate::RepoState& state, const AlreadyExported& exported);

// "refs/heads/" and the branch name made into a name git accepts.
std::string refForBranch(std::string_view branch);

// A file name that can be a Git path: no empty, "." or ".." segment and no
// ".git" segment in any letter case.
bool validatePathForGit(std::string_view path);

// The identity name written for a login: bytes below 0x20, 0x7F, "<" and
// ">" become "_", blanks at both ends go, "unknown" when nothing is left.
std::string identityName(std::string_view login);
// The local part of the e-mail address: that name with blanks as "_" too.
std::string emailLocalPart(std::string_view name);
// Whether a domain can follow "@" in a fast-import identity.
bool validEmailDomain(std::string_view domain);

struct TranslatedCommit {
  std::vector<fe::Event> events;  // blobs in creation order, then the commit
  uint64_t mark = 0;
  // Blobs too large to hold: their event's data is empty, and the bytes,
  // checked once as the commit was translated, are read again in pieces as
  // the record is written (`writeEventOf`).
  struct InPieces {
    size_t event = 0;
    std::string hash;
    uint64_t length = 0;
    std::string path;
  };
  std::vector<InPieces> in_pieces;
};

class Translator {
 public:
  explicit Translator(std::string email_domain) : email_domain_(std::move(email_domain)) {}

  // A check-in exported earlier, known by its Git object id.
  void seedExported(std::string_view hash, std::string_view oid);
  // Where check-ins exported earlier are looked up when neither this run
  // nor a seed names them: the object id, or none. It is asked only for the
  // check-ins a run needs, so a long history need not be seeded whole.
  using EarlierOid = std::function<std::optional<std::string_view>(std::string_view hash)>;
  void setEarlier(EarlierOid earlier) { earlier_ = std::move(earlier); }
  std::expected<TranslatedCommit, Error> translateCommit(repository::Repository& repo, Rid rid);

  // The commit a check-in became: a mark of this run or an earlier run's
  // object id; none when it is neither.
  const fe::ObjectRef* commitRef(std::string_view hash) const;
  const Fault& fault() const { return fault_; }
  // Blobs longer than this go in pieces rather than whole.
  void setWholeBlobLimit(uint64_t bytes) { whole_blob_limit_ = bytes; }

  // Writes event `i` of `t` as `writer` does, the data of a blob sent in
  // pieces read from the store on the way. The writer's error; or none when
  // such a blob no longer reads back as it was checked (BlobUnreadable, the
  // fault naming it).
  std::expected<void, std::optional<git_fast_import::Error>> writeEventOf(repository::Repository& repo,
                                                                          git_fast_import::Writer& writer,
                                                                          git_fast_import::Out& out,
                                                                          const TranslatedCommit& t, size_t i);

 private:
  std::expected<void, Error> modifyFor(repository::Repository& repo, TranslatedCommit& out,
                                       std::vector<fe::FileCommand>& commands, const artifact::FCard& card);
  std::expected<void, Error> diffInto(repository::Repository& repo, TranslatedCommit& out,
                                      std::vector<fe::FileCommand>& commands,
                                      const repository::Repository::FileList& parent,
                                      const repository::Repository::FileList& current);

  std::string email_domain_;
  uint64_t whole_blob_limit_ = uint64_t{1} << 20;
  // Deltas' bases, and the last check-in's files: in plan order a commit
  // mostly follows its parent, whose list then need not be read again.
  logstore::PlaintextCache cache_{64ull << 20, 4096};
  std::optional<Rid> last_rid_;
  std::optional<repository::Repository::FileList> last_files_;
  uint64_t next_mark_ = 1;
  std::unordered_map<std::string, uint64_t> blob_marks_;
  // Filled as check-ins are translated or seeded, and with what `earlier_`
  // answers when asked.
  mutable std::unordered_map<std::string, fe::ObjectRef> commit_refs_;
  EarlierOid earlier_;
  Fault fault_;
};

}  // namespace yot::git::git_export_impl
