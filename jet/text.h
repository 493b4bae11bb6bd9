// Text as the database stores it, to and from UTF-8.
//
// Jet 4 stores UCS-2 (little endian), or a compressed form for columns marked for it: the bytes
// FF FE, then runs of characters below U+0100 stored as one byte each, switched to and from
// two-byte characters by a 0x00 byte. Jet 3 stores 8-bit text in a Windows code page.
// Malformed text (an odd byte, an unpaired surrogate) decodes to U+FFFD rather than failing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jet/bytes.h"

namespace jet {

std::string Ucs2ToUtf8(ByteSpan ucs2);
// Either Jet 4 form, told apart by the FF FE mark.
std::string DecodeJet4Text(ByteSpan bytes);
// 8-bit text; throws JetError for a code page this engine has no table for.
std::string DecodeCodePageText(ByteSpan bytes, uint16_t code_page);
bool IsSupportedCodePage(uint16_t code_page);

// UTF-8 to UCS-2 (characters beyond U+FFFF as surrogate pairs). Throws JetError for invalid
// UTF-8.
std::vector<uint8_t> Utf8ToUcs2(std::string_view utf8);
// How many UTF-16 code units utf8 takes; throws as Utf8ToUcs2 does for invalid UTF-8.
size_t Utf8Units(std::string_view utf8);
// The Jet 4 form to store: compressed when allowed and shorter, else UCS-2. A text holding a
// character whose low byte is 0 cannot be compressed (that byte switches modes).
std::vector<uint8_t> EncodeJet4Text(std::string_view utf8, bool compress);

// Appends code point cp as UTF-8.
void AppendUtf8(std::string& out, uint32_t cp);

}  // namespace jet
