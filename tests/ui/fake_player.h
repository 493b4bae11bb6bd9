// An object player that draws nothing, for windows whose runs never reach the import.
#pragma once

#include <memory>

#include "player/object_player.h"

namespace testing_support {

class NullPlayer : public player::ObjectPlayer {
 public:
  void LoadObjectFile(const std::string&) override {}
  void RenderToBitmap(int32_t, int16_t, int32_t, int32_t, const std::string&) override {}
  void GetObjectExtents(int16_t, float& x, float& y, float& z) override { x = y = z = 0; }
};

inline std::unique_ptr<player::ObjectPlayer> MakeNullPlayer() { return std::make_unique<NullPlayer>(); }

}  // namespace testing_support
