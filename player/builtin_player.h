// The player built into the tool: reads the object file through the loader library
// (scene_loader.h), draws it with the project's rasteriser (rasterizer.h) and writes the picture
// as a 24-bit BMP (bmp.h) through platform::FileSystem.
#pragma once

#include <string>

#include "player/mesh.h"
#include "player/object_player.h"
#include "player/preview_pool.h"
#include "player/rasterizer.h"
#include "player/scene_loader.h"

namespace player {

class BuiltinPlayer : public ObjectPlayer {
 public:
  // time_limit bounds the reading of one object file.
  explicit BuiltinPlayer(platform::FileSystem& fs,
                         std::chrono::milliseconds time_limit = std::chrono::seconds(60));

  void LoadObjectFile(const std::string& path) override;
  // Throws when no object is loaded, the size is outside 1..Rasterizer::kMaxSize, the object has
  // no surface to draw, or the file cannot be written.
  void RenderToBitmap(int32_t kind, int16_t options, int32_t width, int32_t height,
                      const std::string& output_path) override;
  void GetObjectExtents(int16_t which, float& x, float& y, float& z) override;
  // Serving workers (this program started again), each reading, drawing and measuring one
  // object after another in its own process under the same time limit, and a memory limit of
  // kReadingMemoryLimit; they read the objects through the system's file system.
  std::unique_ptr<PreviewPool> MakePool(unsigned workers, const std::string& picture_dir) override;

  // The whole work for one object in this process: the preview of the object in path and its
  // extents. Throws PlayerError as the three calls above do.
  Preview MakePreview(const std::string& path);

  // The format the current object's content was recognised as (format_detection.h); "" for none
  // or when no object is loaded.
  const std::string& format() const { return format_; }

 private:
  void RequireObject() const;
  std::string Draw(int32_t width, int32_t height);

  platform::FileSystem& fs_;
  std::chrono::milliseconds time_limit_;
  SceneLoader loader_;
  Rasterizer rasterizer_;
  Mesh mesh_;
  std::string path_;  // the current object's file; empty when none is loaded
  std::string format_;
};

}  // namespace player
