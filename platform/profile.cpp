/*
 * Turns the bytes of a profile file into a list of sections held in memory and answers lookups
 * from it. Load hands the file's content to Parse, which decodes it to UTF-8 first and then walks
 * it line by line, appending sections and entries in file order. Find scans that list from the
 * front, so the order in the file decides which of several equal names is found.
 */
#include "platform/profile.h"

#include <cstdint>

#include "platform/text.h"

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The first n code points of valid UTF-8 text.
std::string_view CutChars(std::string_view s, size_t n) {
  size_t i = 0, chars = 0;
  while (i < s.size() && chars < n) {
    auto c = static_cast<uint8_t>(s[i]);
    // The lead byte gives the length of the whole sequence, so a cut falls between characters and
    // never inside one.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  return s.substr(0, std::min(i, s.size()));
}

}  // namespace

std::string DecodeProfileText(std::string_view bytes) {
  auto starts = [&](std::string_view bom) { return bytes.substr(0, bom.size()) == bom; };
  if (starts("\xFF\xFE")) return Utf16ToUtf8(bytes.substr(2), false);
  if (starts("\xFE\xFF")) return Utf16ToUtf8(bytes.substr(2), true);
  // Left in place, the mark would stand before a '[' on the first line and that section header
  // would be missed.
  if (starts("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Windows1250ToUtf8(bytes);
}

Profile Profile::Parse(std::string_view bytes) {
  Profile p;
  const std::string text = DecodeProfileText(bytes);
  std::string_view rest(text);
  Section* current = nullptr;
  while (!rest.empty()) {
    // A CR LF pair ends the line at the CR and leaves an empty line before the LF, which is
    // skipped below.
    size_t eol = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      p.sections_.push_back(Section{std::string(name), {}});
      // Taken afresh after each push_back, which may move the sections and leave an earlier
      // pointer dangling.
      current = &p.sections_.back();
      continue;
    }
    size_t eq = line.find('=');
    if (!current || eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    if (size_t nul = value.find('\0'); nul != std::string_view::npos) value = Trim(value.substr(0, nul));
    // Trimming is already done, so blanks inside the quotes survive. A value that is one lone
    // quote keeps it.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    current->entries.push_back(Entry{std::string(key), std::string(CutChars(value, kMaxValueChars))});
  }
  return p;
}

Profile Profile::Load(FileSystem& fs, const std::string& path) {
  if (!fs.FileExists(path)) return Profile();
  return Parse(fs.ReadFile(path));
}

std::optional<std::string> Profile::Find(std::string_view section, std::string_view key) const {
  const std::string wanted_section(Trim(section));
  const std::string wanted_key(Trim(key));
  for (const Section& s : sections_) {
    if (!NameEquals(s.name, wanted_section)) continue;
    for (const Entry& e : s.entries) {
      if (NameEquals(e.key, wanted_key)) return e.value;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace platform
