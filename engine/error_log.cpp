/*
 * Builds the log text in memory, converting it once as a whole.
 */
#include "engine/error_log.h"

#include "platform/text.h"

namespace engine {

std::string ErrorLog::FileText() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return platform::Utf8ToLocaleCharset(text);
}

// An empty log is still written, as empty text.
void ErrorLog::Save(platform::FileSystem& fs, const std::string& path) const { fs.WriteFile(path, FileText()); }

}  // namespace engine
