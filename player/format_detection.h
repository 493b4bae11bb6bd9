// Recognises an object file's format from its content, so that a catalogue's ".aco" or ".dat"
// file is read by the right loader whatever its name says.
//
// The loader library chooses by file extension first and its own content checks are loose for
// some formats (a binary STL or a glTF text can pass for OBJ) or missing (binary glTF under a
// foreign name), so the formats catalogues deliver are recognised here by their magic numbers,
// exact binary layouts and leading keywords. The answer is the extension the loader knows the
// format by, or empty when the content fits none of them; the loader's own detection then decides.
#pragma once

#include <string>
#include <string_view>

namespace player {

std::string DetectObjectFormat(std::string_view content);

// For formats whose header declares how many elements follow (PLY, OFF): the reason, in Czech,
// why content cannot hold what its header declares, or empty when it can. The loader library
// trusts such counts and can allocate or loop for minutes on a damaged header.
std::string CheckDeclaredCounts(std::string_view format, std::string_view content);

}  // namespace player
