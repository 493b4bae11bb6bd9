// Places in the application's bitmap tree, the mirror of the object tree that holds previews
// and folder pictures.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/file_system.h"

#include "engine/update_job.h"

namespace engine {

// app_dir + "VELORIN/bitmap/".
std::string BitmapFolder(const UpdateJob& job);

// Where the removal phase looks for the producer's previews: the bitmap folder + "VELORIN/" for
// the table "GROUPS" (ASCII case ignored), else the bitmap folder + producer + "/".
std::string BitmapRoot(const UpdateJob& job);

// path with the extension of its file name replaced by ".bmp": from the file name's last dot
// on, or appended when the file name has no dot ("a.b.aco" gives "a.b.bmp").
std::string WithBmpExtension(std::string_view path);

// The folder part of path, up to and including its last '/'; "" when it has none.
std::string ParentFolder(std::string_view path);

// Every folder the run creates and every preview and picture it writes below the bitmap tree
// passes here first: the run changes nothing outside that tree, and a link inside it that
// leads elsewhere would otherwise take the write along. Throws platform::FsError (EACCES) for
// path when a file written there would land outside the bitmap folder: path's folder is placed
// as the file system will find it (existing components ignoring letter case with links followed,
// missing ones as they will be created, "." and ".." as the system takes them) and must lie in
// the bitmap folder's own real place. A folder that cannot be placed (a dangling link) is refused
// with the file system's failure. The file itself is not followed: a write replaces a link there.
void RequireInsideBitmapTree(platform::FileSystem& fs, const UpdateJob& job, const std::string& path);

// RequireInsideBitmapTree for the many writes of one phase of a run, with the same verdicts:
// each folder is placed once, and a folder not yet placed is walked on from the nearest folder
// above it that was. The places are kept for the phase: the tree is taken not to change under
// it but by the phase's own writes, which make folders and files and never links, and only
// where this check placed them (the folders of paths it passed, the files those paths name).
// So a folder that was missing when walked holds only names placed in it since, and a walk
// through it takes any other name as missing without looking.
class BitmapTreeCheck {
 public:
  BitmapTreeCheck(platform::FileSystem& fs, const UpdateJob& job);
  // The place of path's folder as it found it (ending with '/').
  const std::string& Require(const std::string& path);
  // The real place of the bitmap folder itself (ending with '/'), or nullptr when it cannot be
  // placed (and every Require fails).
  const std::string* TreePlace();

 private:
  struct Place {
    std::string real;                        // where the folder is, ending with '/'
    std::u16string key;                      // NameKey(real)
    std::optional<platform::FsError> failure;  // or why it cannot be placed
  };
  const Place& PlaceOf(const std::string& folder);

  platform::FileSystem& fs_;
  const UpdateJob& job_;
  std::unordered_map<std::string, Place> places_;       // by the folder as written
  std::unordered_map<std::string, std::string> known_;  // real places of folders walked through
  std::unordered_set<std::u16string> missing_;          // NameKeys of places missing when walked
  // By the NameKey of a place, the NameKeys of the names placed in it (folders and files).
  std::unordered_map<std::u16string, std::unordered_set<std::u16string>> placed_;
};

// Why a name read from the database cannot be used as a file or folder name, or nullopt when it
// can. A name holding '/', '\', ':', '*', '?' or NUL, or equal to "." or "..", could reach
// outside the folder it is looked for in, or match other files. noun names the name in the
// reason ("název souboru nesmí ...").
std::optional<std::string> UnsafeFileNameReason(std::string_view name, std::string_view noun = "název souboru");

}  // namespace engine
