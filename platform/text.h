// Text operations the tool relies on, all on UTF-8 std::string.
//
// Three comparisons, each used in its own places and never interchanged:
//  - EqualsIgnoreAsciiCase: byte for byte, only A-Z/a-z folded. Producers, table names, and
//    the equality test of RelativeToBase.
//  - Collation (CollateCompare/CollateEquals): the user's locale through ICU at secondary
//    strength, so letter case is ignored and accents are kept. The sorted lists.
//  - FileNameEquals: both sides lower-cased under the user's locale, then compared exactly.
//    The relative-path computation.
// File-system name matching (what NTFS does when it looks a name up) is separate again:
// NameKey upper-cases code point by code point, locale-independent, as the volume's upcase
// table does, and orders by UTF-16 code units.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);
std::string AsciiLower(std::string_view s);

// The locale the user chose for collation, as an ICU locale id ("cs_CZ"); "" (ICU's root
// collation) for the C/POSIX locale or when nothing is set. Taken from LC_ALL, LC_COLLATE, LANG.
std::string UserCollationLocale();
// The same for character classification and case mapping (LC_ALL, LC_CTYPE, LANG).
std::string UserCtypeLocale();

// <0, 0, >0 under the user's locale collation at secondary strength.
int CollateCompare(std::string_view a, std::string_view b);
inline bool CollateEquals(std::string_view a, std::string_view b) { return CollateCompare(a, b) == 0; }

// Lower-cases under the user's locale (full case mapping).
std::string LocaleLower(std::string_view s);
bool FileNameEquals(std::string_view a, std::string_view b);

// File-system name key: per code point simple upper-casing, as UTF-16. Invalid UTF-8 bytes map
// to distinct lone surrogates, so names that are not UTF-8 still compare and sort stably.
std::u16string NameKey(std::string_view name);
// Case-insensitive equality and order of file names as NTFS applies them.
bool NameEquals(std::string_view a, std::string_view b);
bool NameLess(std::string_view a, std::string_view b);
// Wildcard match ('*' any run, '?' one character), letter case ignored; "*.*" matches every
// name, with or without a dot, as on Windows.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Fills each "%s" of format with the next argument, in order; "%%" gives "%". A "%s" without
// an argument left is replaced by nothing; surplus arguments are ignored.
std::string FormatMessage(std::string_view format, const std::vector<std::string>& args);
template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatMessage(format, std::vector<std::string>{std::string(args)...});
}

// Splits a command line as the Windows run-time library splits it: characters 1..32 separate;
// '"' opens a stretch running to the next '"' (or the end) in which separators are kept; quotes
// are dropped and quoted and unquoted pieces join; no escapes; a "" pair at the start of an
// argument is skipped. Reading stops at the end of the text, at a NUL, or at the first empty
// argument (only a lone '"' at the very end gives one), so no result is ever empty.
std::vector<std::string> SplitCommandLine(std::string_view line);

// Character sets.
bool IsValidUtf8(std::string_view s);
std::string Windows1250ToUtf8(std::string_view s);
// UTF-16 (little- or big-endian by the flag) to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool big_endian);
// The character set of the user's locale (LC_ALL, LC_CTYPE, LANG), as the C library names it;
// "UTF-8" when the locale is C/POSIX, names no charset, or is not installed.
std::string LocaleCharset();
// UTF-8 to the user's locale charset; characters it cannot hold become '?'.
std::string Utf8ToLocaleCharset(std::string_view utf8);
std::string Utf8ToCharset(std::string_view utf8, const std::string& charset);

}  // namespace platform
