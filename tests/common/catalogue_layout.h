// A catalogue application laid out in a test folder: VELORIN.exe, its settings file, its
// database, its bitmap tree, an object folder and a texture folder, all named by host paths.
// The window tests and the run tests start from it.
#pragma once

#include <string>

#include "tests/common/temp_dir.h"

namespace testing_support {

struct CatalogueLayout {
  std::string app_exe;      // <root>/app/VELORIN.exe
  std::string app_dir;      // <root>/app/
  std::string data_file;    // <root>/app/VELORIN/Data/Veru.mdb
  std::string bitmap_dir;   // <root>/app/VELORIN/bitmap/
  std::string object_dir;   // <root>/objects/
  std::string texture_dir;  // <root>/textures

  // data_file_content: the bytes of the application's database (a placeholder when empty).
  static CatalogueLayout Make(const TempDir& root, const std::string& data_file_content = "");
};

}  // namespace testing_support
