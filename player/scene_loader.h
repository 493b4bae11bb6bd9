// Reads an object file through the loader library into a Mesh: the format found by content
// (format_detection.h), every mesh placed by the node hierarchy with its node transforms applied,
// polygons split into triangles, each triangle coloured by its material's diffuse colour, or
// neutral grey where the material has none.
//
// Load throws PlayerError ("Nelze načíst objekt <path>: <reason>") for a missing file, one the
// loader cannot read (its reason is passed on), a scene without any surface (points and lines are left out), and coordinates that
// are not finite numbers, or a file on which the loader faults or runs past the time limit.
// Each file is read in a child process (see scene_loader.cpp for why).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "player/mesh.h"

namespace platform {
class FileSystem;
}

namespace player {

class SceneLoader {
 public:
  explicit SceneLoader(platform::FileSystem& fs,
                       std::chrono::milliseconds time_limit = std::chrono::seconds(60));
  ~SceneLoader();
  SceneLoader(const SceneLoader&) = delete;
  SceneLoader& operator=(const SceneLoader&) = delete;

  // Replaces mesh with the object in the file at path; on failure mesh is left empty.
  void Load(const std::string& path, Mesh& mesh);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The grey a triangle gets when its material names no diffuse colour.
inline constexpr Colour kNeutralGrey{0.75f, 0.75f, 0.75f};

}  // namespace player
