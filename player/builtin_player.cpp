/*
 * Loads one object into mesh_, then draws it as a BMP or measures its bounding box. The three
 * public calls share that mesh, and path_ tells whether it is valid, so a load must succeed before
 * drawing or measuring. MakePreview does all the steps in one call, and the pool's workers run it
 * through the function registered at the end.
 */
#include "player/builtin_player.h"

#include "platform/file_system.h"
#include "platform/text.h"
#include "player/bmp.h"
#include "player/player_messages.h"

namespace player {

BuiltinPlayer::BuiltinPlayer(platform::FileSystem& fs, std::chrono::milliseconds time_limit)
    : fs_(fs), time_limit_(time_limit), loader_(fs, time_limit) {}

void BuiltinPlayer::LoadObjectFile(const std::string& path) {
  // path_ is set again only after the load returns, so one that throws leaves no current object
  // and RequireObject rejects whatever mesh_ then holds.
  path_.clear();
  format_.clear();
  format_ = loader_.Load(path, mesh_);
  path_ = path;
}

void BuiltinPlayer::RequireObject() const {
  if (path_.empty()) throw PlayerError(messages::kNoObject);
}

std::string BuiltinPlayer::Draw(int32_t width, int32_t height) {
  RequireObject();
  if (width < 1 || height < 1 || width > Rasterizer::kMaxSize || height > Rasterizer::kMaxSize)
    throw PlayerError(platform::Format(
        messages::kRenderFailed, path_,
        platform::Format(messages::kUnsupportedSize, std::to_string(width), std::to_string(height))));
  if (mesh_.triangles.empty()) throw PlayerError(platform::Format(messages::kRenderFailed, path_, messages::kNothingToDraw));
  return EncodeBmp24(rasterizer_.Render(mesh_, width, height));
}

void BuiltinPlayer::RenderToBitmap(int32_t, int16_t, int32_t width, int32_t height, const std::string& output_path) {
  // Draw finishes before StorePreview is entered, so a failed drawing stores nothing.
  StorePreview(fs_, output_path, Draw(width, height));
}

void BuiltinPlayer::GetObjectExtents(int16_t, float& x, float& y, float& z) {
  RequireObject();
  // The size of the bounding box, not a position: x from -2 to 3 gives 5.
  x = mesh_.max.x - mesh_.min.x;
  y = mesh_.max.y - mesh_.min.y;
  z = mesh_.max.z - mesh_.min.z;
}

Preview BuiltinPlayer::MakePreview(const std::string& path) {
  path_.clear();
  format_.clear();
  format_ = loader_.LoadInThisProcess(path, mesh_);
  path_ = path;
  Preview p;
  p.bmp = Draw(64, 64);
  GetObjectExtents(0, p.x, p.y, p.z);
  return p;
}

namespace {

// Shared by kPreviewWork and MakePool, so that the work asked for is the work registered.
constexpr const char* kWorkName = "previews";

// A serving worker's player: MakePreview for each object, reading through the system's file
// system (the names' letter case ignored as everywhere).
const WorkModeOf kPreviewWork(kWorkName, [](std::chrono::milliseconds time_limit) -> PreviewPool::Work {
  // Built on the first call, with that call's time limit, and kept for the life of the process, so
  // the returned function can use it without a capture.
  static BuiltinPlayer player(platform::DefaultFileSystem(), time_limit);
  return [](const std::string& path) { return player.MakePreview(path); };
});

}  // namespace

std::unique_ptr<PreviewPool> BuiltinPlayer::MakePool(unsigned workers, const std::string& picture_dir) {
  return PreviewPool::Serving(kWorkName, {.workers = workers,
                                          .time_limit = time_limit_,
                                          .memory_limit = kReadingMemoryLimit,
                                          .picture_dir = picture_dir});
}

}  // namespace player
