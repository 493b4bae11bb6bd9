// Binary STL files read straight into a Mesh, without the loader library: the commonest format of
// large catalogue objects, where the library's copies of the file and of every vertex (normals and
// faces besides) cost several times the mesh itself.
//
// The mesh is the one the library's reading gives (scene_loader.h): every facet's three corners in
// file order, the facets without area left out, each one coloured by the file's single material
// (white, or the default colour of a "COLOR=" header when no facet carries a colour of its own).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "player/mesh.h"

namespace platform {
class RandomAccessFile;
}

namespace player {

// The bytes of a file's start ReadBinaryStl's check needs.
inline constexpr size_t kBinaryStlHead = 89;

// True when a file of size bytes starting with head (its first kBinaryStlHead bytes, or all of a
// shorter file) is a binary STL this reader takes: at least one facet, exactly as many bytes as
// the facet count says, and none that content detection takes for another format.
bool IsPlainBinaryStl(std::string_view head, uint64_t size);

// Replaces mesh with the object in file (of size bytes, IsPlainBinaryStl). Throws PlayerError
// naming path for coordinates that are not finite numbers and for a file without any facet of
// some area.
void ReadBinaryStl(platform::RandomAccessFile& file, uint64_t size, const std::string& path, Mesh& mesh);

}  // namespace player
