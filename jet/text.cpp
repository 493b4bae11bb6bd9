/*
 * Converts text between UTF-8 and the stored forms, with UTF-16 code units as the middle step.
 * Decoding the Jet 4 forms gathers units and hands them to AppendUnits; encoding runs DecodeUtf8,
 * which validates the text and passes units to a sink that stores or counts them. Code-page text
 * skips the units and goes through a table straight to AppendUtf8. The shortcuts for ASCII give
 * the same result as the general paths, and no state is kept between calls.
 */
#include "jet/text.h"

#include <algorithm>

#include "jet/code_pages.h"
#include "jet/error.h"

namespace jet {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Decodes UCS-2 units with surrogate pairs combined.
void AppendUnits(std::string& out, const uint16_t* units, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Units D83D DE00 give 0x10000 + 0xF400 + 0x200 = U+1F600.
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Only the unpaired unit is replaced; the unit after it is decoded on its own.
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
}

// Decodes s, handing each UTF-16 code unit to unit; throws for invalid UTF-8.
template <typename Sink>
void DecodeUtf8(std::string_view s, Sink&& unit) {
  size_t i = 0;
  auto bad = [] { throw JetError("text is not valid UTF-8"); };
  while (i < s.size()) {
    const auto c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      unit(static_cast<uint16_t>(c));
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t len = 1;
    if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    else { bad(); }
    // Checked before the continuation bytes are read, so a sequence cut off at the end throws
    // instead of reading past s.
    if (i + len > s.size()) bad();
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<uint8_t>(s[i + k]);
      if ((cc & 0xC0) != 0x80) bad();
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin refuses overlong forms: C0 80 yields 0 from two bytes, below 0x80. Encoded surrogates
    // are refused too, so surrogate units reach the sink only as the pairs made below.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) bad();
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600: the top ten bits, 0x3D, give D83D and the low ten, 0x200, give
      // DE00.
      cp -= 0x10000;
      unit(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      unit(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      unit(static_cast<uint16_t>(cp));
    }
    i += len;
  }
}

// The sink writes by index without a bounds check, relying on the buffer's size: sequences of one
// to three bytes give one unit, those of four give two.
std::vector<uint16_t> Utf8ToUnits(std::string_view s) {
  // Never more units than bytes.
  std::vector<uint16_t> units(s.size());
  size_t n = 0;
  DecodeUtf8(s, [&](uint16_t u) { units[n++] = u; });
  units.resize(n);
  return units;
}

}  // namespace

// The code point is not checked here, so callers must pass no surrogate and nothing above
// U+10FFFF. U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Ucs2ToUtf8(ByteSpan b) {
  std::string out;
  out.reserve(b.size() / 2);
  bool ascii = b.size() % 2 == 0;
  // An odd length has already cleared the flag, so b[i + 1] stays in range.
  for (size_t i = 0; ascii && i < b.size(); i += 2) ascii = b[i] < 0x80 && b[i + 1] == 0;
  if (ascii) {
    // Every unit below 0x80: each is one byte of the text.
    for (size_t i = 0; i < b.size(); i += 2) out.push_back(static_cast<char>(b[i]));
    return out;
  }
  std::vector<uint16_t> units(b.size() / 2);
  for (size_t i = 0; i < units.size(); ++i) units[i] = LoadU16(b.data() + 2 * i);
  AppendUnits(out, units.data(), units.size());
  if (b.size() % 2 != 0) AppendUtf8(out, kReplacement);
  return out;
}

std::string DecodeJet4Text(ByteSpan b) {
  if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xFE) return Ucs2ToUtf8(b);
  // Compressed ASCII, the usual kind, without a switch to two-byte units: its bytes are the text.
  if (std::all_of(b.begin() + 2, b.end(), [](uint8_t c) { return c != 0 && c < 0x80; })) {
    return std::string(b.begin() + 2, b.end());
  }
  std::vector<uint16_t> units;
  units.reserve(b.size());
  bool compressed = true;
  size_t i = 2;
  while (i < b.size()) {
    // Tested before either mode reads a character, so a zero byte where a unit would start always
    // switches. FF FE 41 00 AC 20 00 42 reads as U+0041, U+20AC, U+0042.
    if (b[i] == 0x00) {
      compressed = !compressed;
      ++i;
    } else if (compressed) {
      units.push_back(b[i]);
      ++i;
    } else if (i + 1 < b.size()) {
      units.push_back(LoadU16(b.data() + i));
      i += 2;
    } else {
      units.push_back(static_cast<uint16_t>(kReplacement));
      ++i;
    }
  }
  std::string out;
  out.reserve(units.size());
  // Converted only once all units are gathered, so a surrogate pair is joined even if mode
  // switches stood between its halves.
  AppendUnits(out, units.data(), units.size());
  return out;
}

// Uses the same lookup as DecodeCodePageText, so true means that function will not throw for the
// code page.
bool IsSupportedCodePage(uint16_t code_page) { return CodePageUpperHalf(code_page) != nullptr; }

std::string DecodeCodePageText(ByteSpan b, uint16_t code_page) {
  const uint16_t* upper = CodePageUpperHalf(code_page);
  if (upper == nullptr) {
    throw JetError("text in code page " + std::to_string(code_page) +
                   ", which this engine cannot convert");
  }
  std::string out;
  out.reserve(b.size());
  for (uint8_t c : b) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else AppendUtf8(out, upper[c - 0x80]);
  }
  return out;
}

size_t Utf8Units(std::string_view utf8) {
  size_t n = 0;
  DecodeUtf8(utf8, [&](uint16_t) { ++n; });
  return n;
}

std::vector<uint8_t> Utf8ToUcs2(std::string_view utf8) {
  const std::vector<uint16_t> units = Utf8ToUnits(utf8);
  std::vector<uint8_t> out(units.size() * 2);
  for (size_t i = 0; i < units.size(); ++i) StoreU16(out.data() + 2 * i, units[i]);
  return out;
}

std::vector<uint8_t> EncodeJet4Text(std::string_view utf8, bool compress) {
  // ASCII text, the usual kind, is its own units: each takes one byte compressed, and the
  // compressed form (its marker, then the bytes) is kept when shorter, unless a unit's low byte
  // is zero (a NUL), as below.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
    const size_t n = utf8.size();
    // The mark costs two bytes, so compression pays from three characters on: two would take four
    // bytes either way.
    if (compress && n + 2 < 2 * n && utf8.find('\0') == std::string_view::npos) {
      std::vector<uint8_t> out;
      out.reserve(n + 2);
      out.push_back(0xFF);
      out.push_back(0xFE);
      out.insert(out.end(), utf8.begin(), utf8.end());
      return out;
    }
    std::vector<uint8_t> out;
    out.reserve(2 * n);
    for (char c : utf8) {
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(0);
    }
    return out;
  }
  const std::vector<uint16_t> units = Utf8ToUnits(utf8);
  auto plain = [&units] {
    std::vector<uint8_t> out(units.size() * 2);
    for (size_t i = 0; i < units.size(); ++i) StoreU16(out.data() + 2 * i, units[i]);
    return out;
  };
  if (!compress) return plain();
  // The compressed form's size first: it is kept only when shorter.
  size_t size = 2;
  bool compressed = true;
  for (uint16_t u : units) {
    // U+0100 would be stored as 00 01, and the decoder would take its first byte for a switch.
    if ((u & 0xFF) == 0) return plain();
    const bool one_byte = u < 0x100;
    if (one_byte != compressed) {
      ++size;
      compressed = one_byte;
    }
    size += one_byte ? 1 : 2;
  }
  // Four ASCII letters and U+20AC take 2 + 4 + 1 + 2 = 9 bytes against 10, so they are compressed;
  // with three letters it is 8 against 8 and the text stays plain.
  if (size >= units.size() * 2) return plain();
  std::vector<uint8_t> out;
  out.reserve(size);
  out.push_back(0xFF);
  out.push_back(0xFE);
  // The decoder starts in one-byte mode, so this pass must too, and it must switch exactly where
  // the sizing pass counted a switch.
  compressed = true;
  for (uint16_t u : units) {
    const bool one_byte = u < 0x100;
    if (one_byte != compressed) {
      out.push_back(0x00);
      compressed = one_byte;
    }
    out.push_back(static_cast<uint8_t>(u));
    if (!one_byte) out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

}  // namespace jet
