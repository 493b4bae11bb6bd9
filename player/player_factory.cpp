/*
 * Chooses the player implementation: a non-empty program name gives the external player, anything
 * else the built-in one.
 */
#include <cstdlib>

#include "player/builtin_player.h"
#include "player/external_player.h"
#include "player/object_player.h"
#include "player/preview_pool.h"

namespace player {

// The default for players that do not override it; the caller must handle the null result.
std::unique_ptr<PreviewPool> ObjectPlayer::MakePool(unsigned, const std::string&) { return nullptr; }

std::unique_ptr<ObjectPlayer> MakeObjectPlayer(platform::FileSystem& fs,
                                               const std::optional<std::string>& external_program) {
  if (external_program && !external_program->empty())
    return std::make_unique<ExternalPlayer>(fs, *external_program);
  return std::make_unique<BuiltinPlayer>(fs);
}

std::unique_ptr<ObjectPlayer> CreateObjectPlayer(platform::FileSystem& fs) {
  // getenv returns null when the variable is unset, and a std::string must not be built from null.
  // A variable set to nothing passes on as an empty string, which MakeObjectPlayer treats like an
  // unset one.
  const char* program = std::getenv(kExternalPlayerVariable);
  return MakeObjectPlayer(fs, program != nullptr ? std::optional<std::string>(program) : std::nullopt);
}

}  // namespace player
