// The Windows meanings of an entry's DOS attributes (the "user.DOSATTRIB" extended attribute
// Samba and Wine keep) and what Windows refuses to delete or replace. The public calls are
// declared in posix_file_system.h; these are the pieces PosixFileSystem's calls share.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace platform::posix {

constexpr uint32_t kDosReadOnly = 0x1;
constexpr uint32_t kDosHidden = 0x2;
constexpr uint32_t kDosSystem = 0x4;

inline constexpr char kDosAttributeName[] = "user.DOSATTRIB";

// The DOS attributes stored for path as they are stored (Wine's text or Samba's record); empty
// for none, or where the file system keeps no extended attributes.
std::string DosAttributeValue(const std::string& path);

// The DOS attributes stored for the entry at path itself, a link's own rather than its target's,
// as they are stored.
std::string OwnDosAttributeValue(const std::string& path);

// The attribute bits of a stored value (OwnDosAttributeValue); 0 for none.
uint32_t ParseDosAttributes(const std::string& value);

// WindowsDeleteRefusal for the entry whose lstat is lst. own_value, when given, gets the
// OwnDosAttributeValue read for it (none is read when the mode alone refuses).
int DeleteRefusalOf(const std::string& path, const struct stat& lst, std::string* own_value = nullptr);

// WindowsReplaceRefusal for the entry whose lstat is lst, own_value as for DeleteRefusalOf.
int ReplaceRefusalOf(const std::string& path, const struct stat& lst, std::string* own_value = nullptr);

// An existing entry that a copy, write or move is to replace, each of its facts read once: what
// Windows says to replacing it (WindowsReplaceRefusal), and the permissions and DOS attributes
// that the new file keeps (for a link, its target's).
struct Replaced {
  int refusal = 0;          // 0 when it may be replaced, else the errno to fail with
  bool found = false;       // st and attributes hold the entry (links followed)
  struct stat st {};
  std::string attributes;   // as stored
};

// lst, when its st_mode is not 0, is the entry's lstat, already made.
Replaced InspectReplaced(const std::string& path, const struct stat& lst);

void SetDosAttributeValue(int fd, const std::string& value, const std::string& shown_path);

}  // namespace platform::posix
