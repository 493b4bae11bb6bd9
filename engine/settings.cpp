#include <optional>

#include "engine/path_helpers.h"
#include "engine/update_engine.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace engine {

namespace {

// The folder part of a host path up to and including its last '/', or a bare drive "X:" of a
// path on an unmapped drive; empty when there is none.
std::string FolderPart(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) return path.substr(0, slash + 1);
  if (path.size() >= 2 && path[1] == ':' && platform::PathMapper::IsWindowsForm(path)) return path.substr(0, 2);
  return {};
}

}  // namespace

bool UpdateEngine::ReadSettings(Prompt& prompt) {
  job_.app_dir = FolderPart(HostPath(job_.app_exe_path));
  const std::string settings_path = SettingsPath();
  if (!fs_.FileExists(settings_path)) {
    std::string text = platform::Format("Nelze nalézt soubor VELORIN.ini: %s", settings_path);
    // 'C:\...\VELORIN.exe' with no drive map: the user learns what would map it.
    if (const std::string hint = platform::PathMapper::UnmappedDriveHint(settings_path); !hint.empty()) {
      text += " (" + hint + ")";
    }
    prompt.ShowMessage(text);
    return false;
  }
  // The settings name drives of the application's own Windows. With no drive map given, a Wine
  // prefix around the application (given as a host path) supplies them.
  std::optional<platform::PathMapper> prefix;
  if (paths_.drives().empty()) prefix = platform::PathMapper::FromWinePrefix(job_.app_dir);
  const platform::PathMapper& settings_paths = prefix ? *prefix : paths_;
  try {
    const platform::Profile ini = platform::Profile::Load(fs_, settings_path);
    const std::string object_dir = ini.Get("Paths", "ObjectDir");
    job_.object_dir = StripTrailingSeparator(settings_paths.ToHost(object_dir)) + "/";
    job_.object_dir_setting = object_dir;
    job_.texture_dir = settings_paths.ToHost(ini.Get("Paths", "TextureDir"));
    job_.data_file = settings_paths.ToHost(ini.Get("General", "DataFile"));
    if (!fs_.FileExists(job_.data_file)) job_.data_file = job_.app_dir + kDefaultDataFile;
  } catch (const std::exception&) {
    // The catalogue application's own file: a damaged one is no reason to stop here, the
    // checks that follow name whatever path is then missing.
  }
  return true;
}

}  // namespace engine
