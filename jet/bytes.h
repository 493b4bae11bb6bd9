// Little-endian field access over a byte range that is checked before every read: a field that
// would reach past the range throws JetError naming the page and the field, never reads past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "jet/error.h"

namespace jet {

using ByteSpan = std::span<const uint8_t>;

// A bounded view of bytes that belong to one page (page is used in error messages only).
class Bytes {
 public:
  Bytes() = default;
  Bytes(ByteSpan data, uint32_t page) : data_(data), page_(page) {}

  size_t size() const { return data_.size(); }
  const uint8_t* data() const { return data_.data(); }
  ByteSpan span() const { return data_; }
  uint32_t page() const { return page_; }

  uint8_t U8(size_t off, const char* what) const {
    Check(off, 1, what);
    return data_[off];
  }
  uint16_t U16(size_t off, const char* what) const {
    Check(off, 2, what);
    return static_cast<uint16_t>(data_[off] | (data_[off + 1] << 8));
  }
  uint32_t U32(size_t off, const char* what) const {
    Check(off, 4, what);
    return static_cast<uint32_t>(data_[off]) | (static_cast<uint32_t>(data_[off + 1]) << 8) |
           (static_cast<uint32_t>(data_[off + 2]) << 16) |
           (static_cast<uint32_t>(data_[off + 3]) << 24);
  }
  // The sub-range [off, off + n).
  Bytes Sub(size_t off, size_t n, const char* what) const {
    Check(off, n, what);
    return Bytes(data_.subspan(off, n), page_);
  }
  bool Fits(size_t off, size_t n) const { return off <= data_.size() && n <= data_.size() - off; }

 private:
  void Check(size_t off, size_t n, const char* what) const {
    if (!Fits(off, n)) ThrowPageError(page_, std::string(what) + " out of range");
  }

  ByteSpan data_;
  uint32_t page_ = 0;
};

inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint64_t LoadU64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadU32(p)) | (static_cast<uint64_t>(LoadU32(p + 4)) << 32);
}
inline void StoreU64(uint8_t* p, uint64_t v) {
  StoreU32(p, static_cast<uint32_t>(v));
  StoreU32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace jet
