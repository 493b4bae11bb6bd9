// Path helpers of the update run, on host paths ('/' separators).
//
// The catalogue keeps object files below object_dir, previews in a mirror tree below the bitmap
// folder, and rows that name an object by its bare file name: these helpers find a file by name
// anywhere below a root, translate a path below one root to the same relative path, and test
// folders for emptiness. All file access goes through the FileSystem given.
#pragma once

#include <string>
#include <string_view>

#include "engine/dir_list.h"
#include "platform/file_system.h"

namespace engine {

// s without its last character when that is a '/'; only one is removed ("a//" gives "a/").
std::string StripTrailingSeparator(std::string_view s);

// The path of target relative to the folder base. Empty base: target unchanged. base is first
// given a trailing '/' and every "//" in it halved; when base and target (trailing '/' removed)
// are equal ignoring ASCII case the result is empty. Otherwise: when the drive parts ("X:",
// "//server/share", or none) differ, target unchanged; else the common leading folders
// (compared as file names) are dropped, one "../" is written for each remaining folder of base,
// then target's remaining folders and its file name, in target's own letter case.
std::string RelativeToBase(std::string_view base, std::string_view target);

// Depth-first search below dir (ending with '/') for a file named file_name, letter case
// ignored, the name taken literally; hidden and system entries are ignored. A file directly in a
// folder wins over its subfolders; subfolders are tried in listing order. Returns dir + the
// path as spelled on disk, or "" when there is none. After a hit, dirs holds the folder of the
// file and every folder between it and dir; dir itself only when the file lies directly in it.
// Folders that cannot be listed count as holding nothing; a link back into a folder being
// searched is not followed again.
//
// A search whose hits are deleted keeps inside a tree with limits: a link (the starting folder
// included) whose target lies outside the folder links_within is not followed, and with
// record_linked false, folders reached through a link are not added to dirs, so that whatever
// removes the folders of dirs never reaches through a link.
struct SearchLimits {
  std::string links_within;    // a folder; empty: every link is followed
  bool record_linked = true;
  bool root_through_link = false;  // dir itself was reached through a link
};
std::string FindFileRecursive(platform::FileSystem& fs, const std::string& dir, const std::string& file_name,
                              DirList& dirs, const SearchLimits& limits = {});

// True when dir holds no entry other than hidden and system ones, and when it cannot be listed.
bool IsDirEmpty(platform::FileSystem& fs, const std::string& dir);

}  // namespace engine
