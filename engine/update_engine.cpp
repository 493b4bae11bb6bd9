/*
 * Binds the path helpers to the file system currently in force, so searches in a dry run see the
 * replica.
 */
#include "engine/update_engine.h"

#include "engine/path_helpers.h"

namespace engine {

std::string UpdateEngine::FindFileRecursive(const std::string& dir, const std::string& file_name) {
  return engine::FindFileRecursive(file_system(), dir, file_name, dir_list_);
}

bool UpdateEngine::IsDirEmpty(const std::string& dir) { return engine::IsDirEmpty(file_system(), dir); }

}  // namespace engine
