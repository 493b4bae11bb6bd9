#include "engine/update_engine.h"
#include "platform/text.h"

namespace engine {

bool UpdateEngine::ObjectDirIsNoTree() {
  if (platform::PathMapper::OnUnmappedDrive(job_.object_dir)) return true;
  try {
    return fs_.RealPath(job_.object_dir) == "/";
  } catch (const platform::FsError&) {
    return false;  // a folder that does not exist fails the next check
  }
}

bool UpdateEngine::CheckInputs(Prompt& prompt) {
  if (!ReadSettings(prompt)) return false;
  // In this order, stopping at the first failure; the caller's texts are named as typed. A path
  // on a drive that nothing maps also says what would map it.
  auto fail = [&](const char* message, const std::string& shown, const std::string& host) {
    std::string text = platform::Format(message, shown);
    if (const std::string hint = platform::PathMapper::UnmappedDriveHint(host); !hint.empty()) text += " (" + hint + ")";
    prompt.ShowMessage(text);
    return false;
  };
  const std::string new_db = HostPath(job_.new_db_path);
  if (!fs_.FileExists(new_db)) return fail("Cesta k souboru s novou databází není platná: %s", job_.new_db_path, new_db);
  const std::string app_exe = HostPath(job_.app_exe_path);
  if (!fs_.FileExists(app_exe)) return fail("Cesta k souboru VELORIN.exe není platná: %s", job_.app_exe_path, app_exe);
  if (!fs_.FileExists(job_.data_file)) {
    return fail("Soubor s databází VELORIN nelze nalézt: %s", job_.data_file, job_.data_file);
  }
  // The root of a drive is no object tree on Windows either, and here the root is the whole
  // machine: searching it would walk every mounted disk and /proc. A drive nothing maps is
  // nowhere. Both are named as the settings file gives them.
  if (ObjectDirIsNoTree()) {
    return fail("Složku s objekty VELORIN nelze nalézt: %s", job_.object_dir_setting, job_.object_dir);
  }
  if (!fs_.DirExists(job_.object_dir)) {
    return fail("Složku s objekty VELORIN nelze nalézt: %s", job_.object_dir, job_.object_dir);
  }
  if (!fs_.DirExists(job_.texture_dir)) {
    return fail("Složku s texturami VELORIN nelze nalézt: %s", job_.texture_dir, job_.texture_dir);
  }
  return true;
}

}  // namespace engine
