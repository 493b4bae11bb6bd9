// Places in the application's bitmap tree, the mirror of the object tree that holds previews
// and folder pictures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// Why a name read from the database cannot be used as a file or folder name, or nullopt when it
// can. A name holding '/', '\', ':', '*', '?' or NUL, or equal to "." or "..", could reach
// outside the folder it is looked for in, or match other files. noun names the name in the
// reason ("název souboru nesmí ...").
std::optional<std::string> UnsafeFileNameReason(std::string_view name, std::string_view noun = "název souboru");

}  // namespace engine
