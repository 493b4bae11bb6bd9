/*
 * Folds, compares, matches and converts text, mostly through ICU. Functions that depend on the
 * user's locale read the environment again at each call and reduce the value to an ICU locale id,
 * so a changed variable takes effect at once. The only state kept between calls is a collator per
 * thread, rebuilt when that id changes. File-name equality, order and wildcards all go through one
 * upper-cased UTF-16 key, so they agree on which letters are the same. Charset conversions open a
 * converter for each call and pass through UTF-16.
 */
#include "platform/text.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace platform {

namespace {

char AsciiLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The first non-empty of the named environment variables, as POSIX setlocale() picks them.
std::string EnvLocale(const char* category) {
  // An empty variable counts as unset: with LC_ALL="" and LANG=cs_CZ.UTF-8, and the category not
  // set, LANG decides.
  for (const char* name : {"LC_ALL", category, "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

// "cs_CZ.UTF-8@euro" -> "cs_CZ"; "C", "POSIX", "C.UTF-8" -> "".
std::string ToIcuLocaleId(const std::string& posix) {
  std::string id = posix.substr(0, posix.find_first_of(".@"));
  if (id == "C" || id == "POSIX") return {};
  return id;
}

// Keeps one collator together with the locale id it was built for, because building one is far
// dearer than comparing two strings.
class CollatorCache {
 public:
  // The cache keeps ownership; the pointer holds only until a later Get() finds another locale id
  // and replaces the collator.
  icu::Collator* Get() {
    std::string id = UserCollationLocale();
    if (!collator_ || id != id_) {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::Collator> c(
          icu::Collator::createInstance(id.empty() ? icu::Locale::getRoot() : icu::Locale(id.c_str()), status));
      // A locale that gives no collator falls back to the root one. That is stored under the
      // requested id below, so the failed locale is not tried again at each comparison.
      if (U_FAILURE(status) || !c) {
        status = U_ZERO_ERROR;
        c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !c) throw std::runtime_error("Cannot create a text collator");
      }
      c->setStrength(icu::Collator::SECONDARY);
      // Both members change only after everything that can fail in ICU has succeeded, so a throw
      // above leaves the former collator and its id matched.
      collator_ = std::move(c);
      id_ = id;
    }
    return collator_.get();
  }

 private:
  std::unique_ptr<icu::Collator> collator_;
  std::string id_;
};

// Code points above U+FFFF need two units: U+10400 becomes D801 DC00.
void AppendUtf16(std::u16string& out, UChar32 c) {
  if (c <= 0xFFFF) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    out.push_back(static_cast<char16_t>(U16_LEAD(c)));
    out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
  }
}

// MatchKeys takes '.' literally, so without this test "*.*" would miss a name such as README.
bool IsStarStar(std::string_view p) { return p == "*" || p == "*.*"; }

// Greedy match that backtracks only to the latest '*'. With "A*C" and "ABCC", the star first takes
// nothing, then "B"; the C after it matches too early, with a C left over, so the star grows to
// "BC" and the last C ends both strings. Earlier stars need no second try, as the latest one can
// absorb whatever they could.
bool MatchKeys(const std::u16string& p, const std::u16string& s) {
  size_t pi = 0, si = 0, star = std::u16string::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == u'?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == u'*') {
      star = pi++;
      mark = si;
    } else if (star != std::u16string::npos) {
      // Lets the star swallow one more unit and tries the rest of the pattern again from there.
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  // The name is used up here, so what remains of the pattern may only be stars, which match
  // nothing.
  return pi == p.size();
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Gives null for a name ICU does not know; callers choose between a fallback and an exception.
Converter OpenConverter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  return c;
}

}  // namespace

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  // Also keeps b[i] in range, as the loop is bounded by the length of a alone.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLowerChar(a[i]) != AsciiLowerChar(b[i])) return false;
  }
  return true;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLowerChar(c);
  return out;
}

std::string UserCollationLocale() { return ToIcuLocaleId(EnvLocale("LC_COLLATE")); }
std::string UserCtypeLocale() { return ToIcuLocaleId(EnvLocale("LC_CTYPE")); }

// Zero does not mean identical bytes: "a" and "A" compare equal at this strength.
int CollateCompare(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  // One cache per thread, so a collator is never replaced while another thread compares with it,
  // and no lock is needed.
  thread_local CollatorCache cache;
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = cache.Get()->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (U_FAILURE(status)) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
}

// The mapping depends on the language, as with Turkish, where "I" becomes a dotless "ı", and the
// result can differ in length from the input.
std::string LocaleLower(std::string_view s) {
  std::string id = UserCtypeLocale();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(id.empty() ? icu::Locale::getRoot() : icu::Locale(id.c_str()));
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool FileNameEquals(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // ICU would turn every invalid byte into U+FFFD; such texts are compared by their bytes.
  if (!IsValidUtf8(a) || !IsValidUtf8(b)) return AsciiLower(a) == AsciiLower(b);
  return LocaleLower(a) == LocaleLower(b);
}

std::u16string NameKey(std::string_view name) {
  std::u16string key;
  key.reserve(name.size());
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  const auto len = static_cast<int32_t>(name.size());
  int32_t i = 0;
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    if (s[i] < 0x80) {  // ASCII, upper-cased as u_toupper does it
      const char16_t a = s[i++];
      key.push_back(a >= u'a' && a <= u'z' ? static_cast<char16_t>(a - u'a' + u'A') : a);
      continue;
    }
    U8_NEXT(s, i, len, c);
    if (c < 0) {
      // U8_NEXT may have stepped over several bytes of a broken sequence. Going back to the one
      // after start gives each bad byte its own unit: E2 82 followed by "A" yields DCE2, DC82,
      // "A".
      i = start + 1;
      // Byte E9 becomes DCE9. Valid UTF-8 never decodes to an unpaired surrogate, so these units
      // cannot collide with those of a properly encoded name.
      key.push_back(static_cast<char16_t>(0xDC00 + s[start]));
    } else {
      AppendUtf16(key, u_toupper(c));
    }
  }
  return key;
}

bool NameEquals(std::string_view a, std::string_view b) { return a == b || NameKey(a) == NameKey(b); }

// Names differing only in case are still ordered here although NameEquals calls them equal, so
// equality must not be inferred from this order.
bool NameLess(std::string_view a, std::string_view b) {
  std::u16string ka = NameKey(a), kb = NameKey(b);
  if (ka != kb) return ka < kb;
  return a < b;  // same name in other letter case (a case-sensitive disk): still one order
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (IsStarStar(pattern)) return true;
  return MatchKeys(NameKey(pattern), NameKey(name));
}

// Arguments are copied without being scanned, so a "%s" inside one stays as it is. A '%' before
// any other character, or at the end, is ordinary text. "%s of %s, 100%%" with the single argument
// "a" gives "a of , 100%".
std::string FormatMessage(std::string_view format, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(format.size() + 64);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        if (next < args.size()) out += args[next];
        ++next;
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t p = 0;
  const size_t n = line.size();
  // Reads 0 past the end, so the end and a NUL stop the loops alike and looking one character
  // ahead needs no check. The unsigned type keeps bytes from 0x80 up from passing for separators.
  auto at = [&](size_t i) -> unsigned char { return i < n ? static_cast<unsigned char>(line[i]) : 0; };
  for (;;) {
    for (;;) {
      while (at(p) != 0 && at(p) <= ' ') ++p;
      if (at(p) == '"' && at(p + 1) == '"') {
        p += 2;
      } else {
        break;
      }
    }
    std::string arg;
    // Quoted and plain pieces gather in the same arg: the text a "b c"d gives "a" and "b cd".
    while (at(p) > ' ') {
      if (at(p) == '"') {
        ++p;
        while (at(p) != 0 && at(p) != '"') arg += line[p++];
        if (at(p) == '"') ++p;
      } else {
        arg += line[p++];
      }
    }
    if (arg.empty()) break;
    args.push_back(std::move(arg));
  }
  return args;
}

bool IsValidUtf8(std::string_view s) {
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  const auto len = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT(b, i, len, c);
    if (c < 0) return false;
  }
  return true;
}

// Byte E8, for instance, is "č" and comes out as C4 8D.
std::string Windows1250ToUtf8(std::string_view s) {
  Converter conv = OpenConverter("windows-1250");
  if (!conv) throw std::runtime_error("The windows-1250 character set is not available");
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString u(s.data(), static_cast<int32_t>(s.size()), conv.get(), status);
  if (U_FAILURE(status)) throw std::runtime_error("Cannot decode windows-1250 text");
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // Works on whole pairs, so an odd last byte is left out. A byte order mark is not treated
  // specially and comes out as U+FEFF in UTF-8.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto b0 = static_cast<uint8_t>(bytes[i]), b1 = static_cast<uint8_t>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0)));
  }
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size();) {
    UChar32 c;
    U16_NEXT(units.data(), i, units.size(), c);
    // U16_NEXT has already joined proper pairs, so a surrogate seen here is unpaired. It must be
    // replaced before the unsafe append, which does not check its input.
    if (U_IS_SURROGATE(c)) c = 0xFFFD;
    char buf[4];
    int32_t len = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), len, c);
    out.append(buf, static_cast<size_t>(len));
  }
  return out;
}

std::string LocaleCharset() {
  std::string name = EnvLocale("LC_CTYPE");
  if (ToIcuLocaleId(name).empty()) return "UTF-8";
  // A separate locale object is queried so that the locale of the process stays untouched.
  locale_t loc = newlocale(LC_CTYPE_MASK, name.c_str(), locale_t(nullptr));
  if (loc == locale_t(nullptr)) return "UTF-8";
  // Copied into a string before freelocale, since the returned text may belong to the locale
  // object.
  std::string charset = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  // ANSI_X3.4-1968 is the C library's name for plain ASCII. Names ICU cannot open are turned away
  // too, so the result can be handed to Utf8ToCharset.
  if (charset.empty() || charset == "ANSI_X3.4-1968" || !OpenConverter(charset.c_str())) return "UTF-8";
  return charset;
}

std::string Utf8ToLocaleCharset(std::string_view utf8) { return Utf8ToCharset(utf8, LocaleCharset()); }

std::string Utf8ToCharset(std::string_view utf8, const std::string& charset) {
  Converter conv = OpenConverter(charset.c_str());
  if (!conv) throw std::runtime_error("Unknown character set: " + charset);
  UErrorCode status = U_ZERO_ERROR;
  // A UTF-8 target returns the bytes unchanged, invalid ones included, instead of passing them
  // through UTF-16.
  if (ucnv_compareNames(ucnv_getName(conv.get(), &status), "UTF-8") == 0) return std::string(utf8);
  status = U_ZERO_ERROR;
  ucnv_setSubstChars(conv.get(), "?", 1, &status);
  status = U_ZERO_ERROR;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // First pass only measures: with no buffer, ICU returns the length needed and reports an
  // overflow, which is expected here.
  int32_t need = u.extract(nullptr, 0, conv.get(), status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) throw std::runtime_error("Cannot convert text to " + charset);
  std::string out(static_cast<size_t>(need), '\0');
  ucnv_reset(conv.get());
  status = U_ZERO_ERROR;
  // The buffer has exactly the measured size, with no room for a terminator; ICU answers that with
  // a warning, not a failure.
  u.extract(out.data(), need, conv.get(), status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
    throw std::runtime_error("Cannot convert text to " + charset);
  }
  return out;
}

}  // namespace platform
