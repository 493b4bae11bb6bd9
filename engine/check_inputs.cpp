#include "engine/update_engine.h"
#include "platform/text.h"

namespace engine {

bool UpdateEngine::CheckInputs(Prompt& prompt) {
  if (!ReadSettings(prompt)) return false;
  // In this order, stopping at the first failure; the caller's texts are named as typed.
  auto fail = [&](const char* message, const std::string& path) {
    prompt.ShowMessage(platform::Format(message, path));
    return false;
  };
  if (!fs_.FileExists(HostPath(job_.new_db_path))) {
    return fail("Cesta k souboru s novou databází není platná: %s", job_.new_db_path);
  }
  if (!fs_.FileExists(HostPath(job_.app_exe_path))) {
    return fail("Cesta k souboru VELORIN.exe není platná: %s", job_.app_exe_path);
  }
  if (!fs_.FileExists(job_.data_file)) return fail("Soubor s databází VELORIN nelze nalézt: %s", job_.data_file);
  if (!fs_.DirExists(job_.object_dir)) return fail("Složku s objekty VELORIN nelze nalézt: %s", job_.object_dir);
  if (!fs_.DirExists(job_.texture_dir)) return fail("Složku s texturami VELORIN nelze nalézt: %s", job_.texture_dir);
  return true;
}

}  // namespace engine
