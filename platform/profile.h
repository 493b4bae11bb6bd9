// Reads profile (INI) files with the rules Windows applies to them:
//  - section and key names are compared ignoring letter case, blanks around them trimmed;
//  - only the first section of a name is searched, and its first line with the key wins;
//  - blanks around a value are trimmed, and a value wrapped in one pair of double or single
//    quotes loses them; a value ends at a NUL and is cut at 2047 characters;
//  - lines whose first non-blank character is ';' are comments, lines before any section and
//    lines without '=' carry no key;
//  - a missing file, section or key gives the caller's default.
// Encoding: UTF-16 with a byte-order mark, UTF-8 with or without one; a file that is not valid
// UTF-8 is read as Windows-1250, the code page the catalogue application writes on Czech Windows.
// Values come back as UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace platform {

class Profile {
 public:
  static constexpr size_t kMaxValueChars = 2047;

  Profile() = default;
  // Decodes and parses the bytes of a profile file. Never throws for any content.
  static Profile Parse(std::string_view bytes);
  // Reads path; a file that does not exist gives an empty profile. Other read failures throw
  // FsError.
  static Profile Load(FileSystem& fs, const std::string& path);

  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  std::string Get(std::string_view section, std::string_view key, std::string_view def = {}) const {
    auto v = Find(section, key);
    return v ? *v : std::string(def);
  }

 private:
  struct Entry {
    std::string key, value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  std::vector<Section> sections_;
};

// The text of a profile file as UTF-8, by the encoding rules above.
std::string DecodeProfileText(std::string_view bytes);

}  // namespace platform
