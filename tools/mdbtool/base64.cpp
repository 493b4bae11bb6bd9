/*
 * Converts bytes to padded Base64 text and back, moving three bytes or four characters at a time
 * through one 24-bit number. Digit is the inverse of kAlphabet, so the two have to change
 * together. A wrong length, a foreign character such as a line break, or misplaced padding makes
 * the decoder return nullopt, not a partial result.
 */
#include "tools/mdbtool/base64.h"

namespace mdbtool {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Base64Encode(const std::vector<uint8_t>& b) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need 8 characters.
  out.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    const uint32_t v = static_cast<uint32_t>(b[i]) << 16 | static_cast<uint32_t>(b[i + 1]) << 8 | b[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One byte left fills two digits, the low four bits being zero: 0x4D gives 19 and 16, so "TQ==".
  if (i + 1 == b.size()) {
    const uint32_t v = static_cast<uint32_t>(b[i]) << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (i + 2 == b.size()) {
    const uint32_t v = static_cast<uint32_t>(b[i]) << 16 | static_cast<uint32_t>(b[i + 1]) << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::optional<std::vector<uint8_t>> Base64Decode(std::string_view t) {
  // Empty text passes and decodes to an empty vector.
  if (t.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(t.size() / 4 * 3);
  for (size_t i = 0; i < t.size(); i += 4) {
    const bool last = i + 4 == t.size();
    int d[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = t[i + static_cast<size_t>(k)];
      // Padding counts only in the last two places of the last group; elsewhere '=' reaches Digit
      // and is refused.
      if (c == '=' && last && k >= 2) {
        d[k] = 0;
        ++pad;
      } else {
        // Refuses a digit after padding, as in "ab=c".
        if (pad > 0) return std::nullopt;
        d[k] = Digit(c);
        if (d[k] < 0) return std::nullopt;
      }
    }
    const uint32_t v = static_cast<uint32_t>(d[0] << 18 | d[1] << 12 | d[2] << 6 | d[3]);
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

}  // namespace mdbtool
