/*
 * Turns the raw first page of a file into its version and text settings. The version is read
 * first, from bytes outside the masked region, because it selects the offsets and mask length used
 * afterwards. The mask is then removed from a private copy, so the caller's page stays as stored.
 */
#include "jet/header.h"

#include <array>
#include <cstring>
#include <vector>

#include "jet/bytes.h"
#include "jet/error.h"

namespace jet {
namespace {

constexpr char kJetMagic[] = "Standard Jet DB";
constexpr char kAceMagic[] = "Standard ACE DB";
constexpr size_t kMagicOffset = 4;
constexpr size_t kMagicLength = 15;  // without the terminating NUL

// The key stream is RC4 run over this four-byte key.
std::array<uint8_t, 128> MaskStream() {
  static constexpr uint8_t kKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
  std::array<uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) s[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (size_t i = 0; i < 256; ++i) {
    // The uint8_t casts give the modulo 256 that RC4 needs, so the indexes stay inside s.
    j = static_cast<uint8_t>(j + s[i] + kKey[i % 4]);
    std::swap(s[i], s[j]);
  }
  std::array<uint8_t, 128> out{};
  uint8_t a = 0, b = 0;
  for (auto& o : out) {
    a = static_cast<uint8_t>(a + 1);
    b = static_cast<uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    o = s[static_cast<uint8_t>(s[a] + s[b])];
  }
  return out;
}

}  // namespace

JetVersion DetectVersion(std::span<const uint8_t> bytes) {
  // The size test runs first so that the magic (bytes 4 to 18) and the version byte at 0x14 can be
  // read. An ACE file passes here to get its own error below.
  if (bytes.size() < 0x20 || bytes[0] != 0x00 ||
      (std::memcmp(bytes.data() + kMagicOffset, kJetMagic, kMagicLength) != 0 &&
       std::memcmp(bytes.data() + kMagicOffset, kAceMagic, kMagicLength) != 0)) {
    throw JetError(ErrorKind::kNotADatabase, "not a Jet database");
  }
  const bool ace = std::memcmp(bytes.data() + kMagicOffset, kAceMagic, kMagicLength) == 0;
  const uint8_t v = bytes[0x14];
  // Version byte 0 is Jet 3 and 1 is Jet 4; 2 and above are refused even with the Jet magic.
  if (ace || v >= 2) {
    throw JetError(ErrorKind::kUnsupportedFormat,
                   "an Access 2007 or later database (.accdb), which this engine does not read");
  }
  return v == 0 ? JetVersion::kJet3 : JetVersion::kJet4;
}

void ApplyHeaderMask(JetVersion version, std::span<uint8_t> page0) {
  static const std::array<uint8_t, 128> stream = MaskStream();
  const Format& f = FormatFor(version);
  if (page0.size() < f.header_mask_offset + f.header_mask_length) {
    throw JetError(ErrorKind::kNotADatabase, "not a Jet database (header too short)");
  }
  // Jet 3 uses only the first 126 stream bytes, covering 0x18 to 0x95.
  for (uint32_t i = 0; i < f.header_mask_length; ++i) page0[f.header_mask_offset + i] ^= stream[i];
}

DatabaseHeader ParseHeader(std::span<const uint8_t> page0) {
  DatabaseHeader h;
  h.version = DetectVersion(page0);
  const Format& f = FormatFor(h.version);
  if (page0.size() < f.page_size) throw JetError(ErrorKind::kNotADatabase, "not a Jet database (file shorter than one page)");
  std::vector<uint8_t> plain(page0.begin(), page0.begin() + f.page_size);
  ApplyHeaderMask(h.version, plain);
  Bytes b(plain, 0);
  h.code_page = b.U16(f.header_code_page_offset, "header code page");
  h.sort_order = b.U16(f.header_sort_order_offset, "header sort order");
  // Offset 0 marks a version without this field, and sort_version then keeps its 0.
  if (f.header_sort_version_offset != 0) {
    h.sort_version = b.U16(f.header_sort_version_offset, "header sort order version");
  }
  return h;
}

}  // namespace jet
