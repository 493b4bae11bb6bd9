// The object player: loads one 3D object file at a time, draws its preview picture and measures it.
//
// The update run calls, for every imported row and in this order:
//   LoadObjectFile(path);  RenderToBitmap(2, 0, 64, 64, preview);  GetObjectExtents(0, x, y, z);
// The run passes 2 and 0 as RenderToBitmap's kind and options and 0 as GetObjectExtents' which;
// the players select nothing by them and accept any value.
// Extents are the sizes of the object's axis-aligned bounding box along x (width), y (depth) and
// z (height), in the file's own units.
//
// Every failure throws PlayerError, whose message (Czech, like the tool's other texts) names the
// file and the reason. One player object is made per run and reused for every row.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {
class FileSystem;
}

namespace player {

class PreviewPool;

class PlayerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // A failure of the file system beneath (a preview that could not be written): its errno.
  PlayerError(const std::string& message, int error_code) : std::runtime_error(message), error_code_(error_code) {}
  int error_code() const { return error_code_; }

 private:
  int error_code_ = 0;
};

class ObjectPlayer {
 public:
  virtual ~ObjectPlayer() = default;

  // Makes the object in the file at path the current object; the previous one is dropped even
  // when loading fails.
  virtual void LoadObjectFile(const std::string& path) = 0;

  // Writes a width x height picture of the current object as a 24-bit BMP at output_path,
  // replacing any file there; a failure leaves the old file as it was.
  virtual void RenderToBitmap(int32_t kind, int16_t options, int32_t width, int32_t height,
                              const std::string& output_path) = 0;

  // The current object's extents.
  virtual void GetObjectExtents(int16_t which, float& x, float& y, float& z) = 0;

  // A pool (preview_pool.h) that makes this player's 64 x 64 previews and extents in up to
  // `workers` processes at once, each object's result the same as the three calls above would
  // give, the pictures left in picture_dir when not empty (PreviewPool::Options); nullptr when
  // the player cannot work that way (the run then calls it row by row).
  virtual std::unique_ptr<PreviewPool> MakePool(unsigned workers, const std::string& picture_dir);
};

// The environment variable that names an external player program.
inline constexpr const char* kExternalPlayerVariable = "UPDATE_DATABASE_PLAYER";

// The external player when external_program is set and not empty, else the built-in one.
std::unique_ptr<ObjectPlayer> MakeObjectPlayer(platform::FileSystem& fs,
                                               const std::optional<std::string>& external_program);

// MakeObjectPlayer with the program named by UPDATE_DATABASE_PLAYER, if any.
std::unique_ptr<ObjectPlayer> CreateObjectPlayer(platform::FileSystem& fs);

}  // namespace player
