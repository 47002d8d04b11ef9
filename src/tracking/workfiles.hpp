// Deleting and renaming working files for the tracking verbs (rm --hard,
// clean, mv). Every path is repository-relative and reached beneath the
// checkout root without following a symbolic link in any component, at the
// moment of the change: a directory swapped for a link after a check
// cannot send a delete or a move outside the tree.
#pragma once

#include <string_view>

#include "base/io.hpp"

namespace yot::workfiles {

// Whether a failure to reach a path beneath the root means that nothing is
// there: the path or a directory on the way is missing, or a component on
// the way is a file or a link. Any other failure (permission, I/O) says
// nothing about the file.
bool absent(const io::Error& e);

// Deletes the file or link at `path` (a link itself, never its target).
// True when something was deleted; false when nothing is there, counting a
// directory on the way that is missing, a link or a file. A directory at
// `path` is not deleted and fails.
io::Result<bool> deleteFile(int root, std::string_view path);

// Removes the directory `path` when it is empty.
io::Result<void> removeEmptyDir(int root, std::string_view path);

// Renames `from` to `to`, both beneath the root, never replacing what
// stands at `to` (`exists` then). The directory that is to hold `to` must
// exist.
io::Result<void> renameNoReplace(int root, std::string_view from, std::string_view to);

// Whether the directory part of `path` (everything before its last "/")
// opens as a directory beneath the root; true for a path without "/".
bool parentExists(int root, std::string_view path);

}  // namespace yot::workfiles
