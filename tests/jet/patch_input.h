// The patch form of fuzz inputs: 4-byte records, a 24-bit little-endian offset (modulo the
// base's size) and a byte XOR-ed in at that offset. Shared by the fuzz target and the test that
// replays its findings.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace testing_support {

inline bool LooksLikeWholeFile(const std::string& input) {
  return input.size() >= 8 && std::memcmp(input.data(), "\0\x01\0\0Stan", 8) == 0;
}

inline std::string ApplyPatches(std::string base, const std::string& patches) {
  if (base.empty()) return base;
  for (size_t i = 0; i + 4 <= patches.size(); i += 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(patches.data() + i);
    const size_t at = (p[0] | p[1] << 8 | p[2] << 16) % base.size();
    base[at] = static_cast<char>(base[at] ^ p[3]);
  }
  return base;
}

// The fuzz targets' base file: the one JET_FUZZ_BASE names, nullopt when it is unset.
inline std::optional<std::string> FuzzBaseFromEnvironment() {
  const char* path = std::getenv("JET_FUZZ_BASE");
  if (path == nullptr) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fuzz input as the file it stands for: a whole file as it is, else patches to base (when
// there is one).
inline std::string FuzzedFile(const std::string* base, const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  if (base != nullptr && !LooksLikeWholeFile(input)) input = ApplyPatches(*base, input);
  return input;
}

}  // namespace testing_support
