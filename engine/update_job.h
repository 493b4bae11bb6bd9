// The inputs of one update run and the paths derived from them.
//
// The caller (command line or main window) sets app_exe_path, new_db_path, operation,
// table_name and producer, exactly as given: Windows-form texts stay as typed. ReadSettings
// derives the other four as host paths (Windows-form settings values mapped, '/' separators);
// app_dir and object_dir end with '/'. Every ReadSettings overwrites the derived fields; the
// job otherwise keeps its values between runs of the same window.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

// Operation codes. Any value other than kUpdateProducer runs as kNewProducer.
inline constexpr uint8_t kNewProducer = 0;
inline constexpr uint8_t kUpdateProducer = 1;

struct UpdateJob {
  std::string app_exe_path;  // the catalogue application's executable (VELORIN.exe)
  std::string app_dir;       // its folder, with the trailing '/'; empty for a bare file name
  std::string new_db_path;   // the delivered (source) database
  std::string data_file;     // the application's own (target) database
  uint8_t operation = kNewProducer;
  std::string table_name;    // "GROUPS" (ASCII case ignored) is the folder-group table
  std::string producer;      // matched against "VYROBCE" ignoring ASCII case
  std::string object_dir;    // root of the object tree, always ending with '/'
  std::string object_dir_setting;  // [Paths] ObjectDir as the settings file gives it
  std::string texture_dir;   // as the settings give it (mapped); only checked

  bool IsUpdateProducer() const { return operation == kUpdateProducer; }
};

}  // namespace engine
