#include "player/builtin_player.h"

#include "platform/file_system.h"
#include "platform/text.h"
#include "player/bmp.h"

namespace player {

BuiltinPlayer::BuiltinPlayer(platform::FileSystem& fs, std::chrono::milliseconds time_limit)
    : fs_(fs), loader_(fs, time_limit) {}

void BuiltinPlayer::LoadObjectFile(const std::string& path) {
  path_.clear();
  loader_.Load(path, mesh_);
  path_ = path;
}

void BuiltinPlayer::RequireObject() const {
  if (path_.empty()) throw PlayerError("Není načten žádný objekt");
}

void BuiltinPlayer::RenderToBitmap(int32_t, int16_t, int32_t width, int32_t height, const std::string& output_path) {
  RequireObject();
  if (width < 1 || height < 1 || width > Rasterizer::kMaxSize || height > Rasterizer::kMaxSize)
    throw PlayerError(platform::Format("Nelze vykreslit objekt %s: nepodporovaná velikost obrázku %sx%s", path_,
                                       std::to_string(width), std::to_string(height)));
  if (mesh_.triangles.empty())
    throw PlayerError(platform::Format("Nelze vykreslit objekt %s: objekt nemá žádné plochy", path_));
  const std::string bmp = EncodeBmp24(rasterizer_.Render(mesh_, width, height));
  try {
    fs_.WriteFile(output_path, bmp);
  } catch (const std::exception& e) {
    throw PlayerError(platform::Format("Nelze zapsat náhled %s: %s", output_path, e.what()));
  }
}

void BuiltinPlayer::GetObjectExtents(int16_t, float& x, float& y, float& z) {
  RequireObject();
  x = mesh_.max.x - mesh_.min.x;
  y = mesh_.max.y - mesh_.min.y;
  z = mesh_.max.z - mesh_.min.z;
}

}  // namespace player
