/*
 * Creates the folders and files of a small application below a TempDir and returns their paths.
 * The settings file comes last because it names the object folder, texture folder and database.
 */
#include "tests/common/catalogue_layout.h"

#include <filesystem>

namespace testing_support {

CatalogueLayout CatalogueLayout::Make(const TempDir& root, const std::string& data_file_content) {
  CatalogueLayout l;
  // The ending slash is part of the string and reaches the settings file as written; texture_dir
  // has none.
  l.object_dir = root / "objects/";
  l.texture_dir = root / "textures";
  std::filesystem::create_directories(l.object_dir);
  std::filesystem::create_directories(l.texture_dir);
  l.app_exe = root.Write("app/VELORIN.exe", "");
  l.app_dir = root / "app/";
  l.bitmap_dir = root / "app/VELORIN/bitmap/";
  std::filesystem::create_directories(l.bitmap_dir);
  l.data_file = root.Write("app/VELORIN/Data/Veru.mdb", data_file_content.empty() ? "mdb" : data_file_content);
  root.Write("app/VELORIN/VELORIN.ini", "[Paths]\r\nObjectDir=" + l.object_dir + "\r\nTextureDir=" + l.texture_dir +
                                            "\r\n[General]\r\nDataFile=" + l.data_file + "\r\n");
  return l;
}

}  // namespace testing_support
