/*
 * Tries the text as a file, then as a folder, then as a command line, using existence tests the
 * caller supplies.
 */
#include "ui/file_name_rule.h"

#include <vector>

#include "platform/path_map.h"
#include "platform/text.h"

namespace ui {

std::string FieldFileName(const std::string& text, const PathTest& file_exists, const PathTest& dir_exists) {
  if (!text.empty() && file_exists(text)) return text;
  if (!text.empty() && dir_exists(text)) {
    const char separator = platform::PathMapper::IsWindowsForm(text) ? '\\' : '/';
    return text + separator;
  }
  // Empty text also arrives here, as both tests skip it.
  const std::vector<std::string> args = platform::SplitCommandLine(text);
  return args.empty() ? std::string() : args.front();
}

}  // namespace ui
