// Reads an object file through the loader library into a Mesh: the format found by content
// (format_detection.h), every mesh placed by the node hierarchy with its node transforms applied,
// polygons split into triangles, each triangle coloured by its material's diffuse colour, or
// neutral grey where the material has none.
//
// Load throws PlayerError ("Nelze načíst objekt <path>: <reason>") for a missing file, one the
// loader cannot read (its reason is passed on), a scene without any surface (points and lines are left out), and coordinates that
// are not finite numbers, or a file on which the loader faults or runs past the time limit.
// Load reads each file in a process of its own (see scene_loader.cpp for why), through the
// system's file system.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "player/mesh.h"

namespace platform {
class FileSystem;
}

namespace player {

// How far the process reading one object file may grow beyond its size at the start.
inline constexpr uint64_t kReadingMemoryLimit = uint64_t{2} << 30;

class SceneLoader {
 public:
  // time_limit and memory_limit bound the child process that reads one file.
  explicit SceneLoader(platform::FileSystem& fs, std::chrono::milliseconds time_limit = std::chrono::seconds(60),
                       uint64_t memory_limit = kReadingMemoryLimit);
  ~SceneLoader();
  SceneLoader(const SceneLoader&) = delete;
  SceneLoader& operator=(const SceneLoader&) = delete;

  // Replaces mesh with the object in the file at path; on failure mesh is left empty. Returns the
  // format recognised by content (format_detection.h), "" for none. A binary STL is read by the
  // player's own reader (binary_stl.h), every other format by the library.
  std::string Load(const std::string& path, Mesh& mesh);
  // The same, read in this process: for a process that is itself a disposable worker.
  std::string LoadInThisProcess(const std::string& path, Mesh& mesh);
  // LoadInThisProcess with binary STL read by the library too: what the player's own reader is
  // held against.
  void LoadThroughLibrary(const std::string& path, Mesh& mesh);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Inside a catch block: the PlayerError message for the failure being handled while reading the
// file at path (bad_alloc as lack of memory, other exceptions with their message).
std::string DescribeLoadFailure(const std::string& path);
// The message for a reading process that did not report: killed at the time limit (limit named
// in seconds), ended by a signal, or ended without a readable report; status as waitpid gives it.
std::string LoadFailureOfChild(const std::string& path, bool timed_out, int status, std::chrono::milliseconds limit);

// The grey a triangle gets when its material names no diffuse colour.
inline constexpr Colour kNeutralGrey{0.75f, 0.75f, 0.75f};

}  // namespace player
