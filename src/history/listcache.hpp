// The effective file list of the check-in listed last, kept beside the store
// so that listing it again does not rebuild its manifest.
//
// ".yot-cache/flist" holds one list: the files a checked read of the
// check-in's file list gave (its manifest, baseline and tree nodes read and
// name-checked through the repository), in name order. A check-in's name
// fixes that list, so the copy stays true while the log still holds what it
// held when the copy was written: the member records the log's state then
// and its shun fingerprint, and is used only while that state is a prefix
// of the log and the shun table is the same (a shun, a rewrite or another
// store makes it stale). Layout, integers little-endian:
//
//   "yotflist" | u16 version 1 | log key (28 bytes) | u32 shun fingerprint |
//   u8 digest length (20 or 32) | check-in digest | u64 file count |
//   files {u8 mode (0 regular, 1 executable, 2 symbolic link) |
//          u8 content name length | u32 file name length | content name |
//          file name} in the order of the file list's walk |
//   u32 CRC-32 of all before it.
//
// A member that is missing, damaged, stale or of another check-in is no
// list, and the next listing writes its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "artifact/artifact.hpp"
#include "base/io.hpp"
#include "model/repository.hpp"

namespace yot::history {

class ListedFiles {
 public:
  // The list kept for the check-in `rid`, when the member holds it and
  // still holds for the repository's log; nothing otherwise (and without
  // an open log).
  static std::optional<ListedFiles> load(repository::Repository& repo, repository::Repository::Rid rid);
  // Keeps `list`, just read through the checked reads, as the list of
  // `rid`, replacing the member; silent.
  static void store(repository::Repository& repo, repository::Repository::Rid rid,
                    const repository::Repository::FileList& list);

  // The files in name order, as the file list's walk gives them (each with
  // its name, content name and mode).
  class Walk {
   public:
    std::optional<artifact::FCard> next();

   private:
    friend class ListedFiles;
    std::string_view rest_;
  };
  Walk walk() const;
  uint64_t size() const { return count_; }

 private:
  io::Mapping bytes_;
  std::string_view files_;  // the file records
  uint64_t count_ = 0;
};

}  // namespace yot::history
