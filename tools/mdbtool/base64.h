// Base64 (RFC 4648, with padding), as mdbtool writes binary values after "b64:".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mdbtool {

std::string Base64Encode(const std::vector<uint8_t>& bytes);
// nullopt for text that is not base64.
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text);

}  // namespace mdbtool
