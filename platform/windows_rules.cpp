/*
 * Turns the DOS attributes stored with an entry into an errno that refuses its deletion or
 * replacement, or 0 for no refusal. The raw value is read from the extended attribute, parsed to
 * bits and tested against the read-only, hidden and system flags; the replace check runs the
 * delete check first and reuses the value that one read. InspectReplaced adds the stat and raw
 * value a new file is to keep, and SetDosAttributeValue writes such a value through an open
 * descriptor.
 */
#include "platform/windows_rules.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/posix_file_system.h"
#include "platform/posix_io.h"

namespace platform {

namespace posix {

std::string DosAttributeValue(const std::string& path) {
  char buf[256];
  // A value longer than the buffer makes the call fail with ERANGE, so it reads as empty, like
  // every other error.
  const ssize_t n = getxattr(path.c_str(), kDosAttributeName, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string OwnDosAttributeValue(const std::string& path) {
  char buf[256];
  const ssize_t n = lgetxattr(path.c_str(), kDosAttributeName, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

uint32_t ParseDosAttributes(const std::string& value) {
  const char* buf = value.data();
  const size_t len = value.size();
  uint32_t attrib = 0;
  if (len >= 2 && buf[0] == '0' && (buf[1] == 'x' || buf[1] == 'X')) {
    // Wine, and older Samba: the attributes as hexadecimal text.
    std::string text(buf + 2, len - 2);
    attrib = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
  } else if (len >= 8) {
    // Samba's binary record: uint16 version, uint16 union level, then 32-bit little-endian
    // fields; version 1 holds the attributes first, later versions after a flags word.
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(buf[at]) | static_cast<uint8_t>(buf[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    uint32_t version = u16(0);
    // A version 1 record has its attributes at offset 4, so 8 bytes are enough; version 3 has them
    // at offset 8 and needs 12, and a shorter one gives 0.
    size_t at = version == 1 ? 4 : 8;
    if (version >= 1 && version <= 5 && len >= at + 4) attrib = u32(at);
  }
  return attrib;
}

int DeleteRefusalOf(const std::string& path, const struct stat& lst, std::string* own_value) {
  // Only a regular file's mode can refuse: at 0444 nobody may write, so EACCES comes back with
  // own_value untouched.
  if (S_ISREG(lst.st_mode) && (lst.st_mode & 0222) == 0) return EACCES;
  std::string value = OwnDosAttributeValue(path);
  const bool read_only = (ParseDosAttributes(value) & kDosReadOnly) != 0;
  if (own_value) *own_value = std::move(value);
  return read_only ? EACCES : 0;
}

int ReplaceRefusalOf(const std::string& path, const struct stat& lst, std::string* own_value) {
  std::string value;
  if (int err = DeleteRefusalOf(path, lst, &value)) return err;
  const bool hidden_or_system = (ParseDosAttributes(value) & (kDosHidden | kDosSystem)) != 0;
  if (own_value) *own_value = std::move(value);
  return hidden_or_system ? EACCES : 0;
}

Replaced InspectReplaced(const std::string& path, const struct stat& lst) {
  Replaced r;
  struct stat own = lst;
  // A real entry's mode has its type bits set, so 0 can stand for an lstat not yet made.
  if (own.st_mode == 0 && lstat(path.c_str(), &own) != 0) return r;  // gone: no refusal, nothing kept
  std::string value;
  r.refusal = ReplaceRefusalOf(path, own, &value);
  if (r.refusal != 0) return r;
  // The refusal above judged a link by its own attributes; what is kept comes from its target, and
  // found stays false when StatFollow fails.
  if (!S_ISLNK(own.st_mode)) {
    r.found = true;
    r.st = own;
    r.attributes = std::move(value);
  } else if (StatFollow(path, r.st)) {
    r.found = true;
    r.attributes = DosAttributeValue(path);
  }
  return r;
}

void SetDosAttributeValue(int fd, const std::string& value, const std::string& shown_path) {
  if (value.empty()) return;
  // Flags of 0 create the attribute or overwrite it. ENOTSUP is let pass, so the file simply goes
  // without.
  if (fsetxattr(fd, kDosAttributeName, value.data(), value.size(), 0) != 0 && errno != ENOTSUP) {
    Fail(errno, shown_path);
  }
}

}  // namespace posix

using namespace posix;

uint32_t DosAttributes(const std::string& path) { return ParseDosAttributes(OwnDosAttributeValue(path)); }

bool HasHiddenOrSystemAttribute(const std::string& path) {
  return (DosAttributes(path) & (kDosHidden | kDosSystem)) != 0;
}

int WindowsDeleteRefusal(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return DeleteRefusalOf(path, st);
}

int WindowsReplaceRefusal(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return ReplaceRefusalOf(path, st);
}

}  // namespace platform
