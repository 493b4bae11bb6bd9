#include "jet/names.h"

#include "jet/text.h"

namespace jet {
namespace {

uint32_t FoldCodePoint(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;
  if (c < 0x100 || c > 0x17F) return c;
  // Latin Extended-A pairs capital and small letters, capital first, except in the runs
  // U+0139-U+0148 and U+0179-U+017E, which start one later; U+0178 is the capital of U+00FF.
  if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
  if (c == 0x178) return 0xFF;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
  return (c % 2 == 0) ? c + 1 : c;
}

}  // namespace

std::string FoldName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    // Only two-byte sequences can hold a letter that folds outside ASCII.
    if (b >= 0xC2 && b <= 0xC5 && i + 1 < s.size() && (static_cast<uint8_t>(s[i + 1]) & 0xC0) == 0x80) {
      const uint32_t cp = (static_cast<uint32_t>(b & 0x1F) << 6) | (static_cast<uint8_t>(s[i + 1]) & 0x3F);
      AppendUtf8(out, FoldCodePoint(cp));
      i += 2;
    } else {
      out.push_back(b < 0x80 ? static_cast<char>(FoldCodePoint(b)) : s[i]);
      ++i;
    }
  }
  return out;
}

bool NamesEqual(std::string_view a, std::string_view b) { return a == b || FoldName(a) == FoldName(b); }

}  // namespace jet
