// Text keys under the General sort order.
//
// An ascending text key is
//   7f  primary weights  01  secondary weights  [01  01  kana group]  [01  unprintables]  00
// where the groups in brackets appear only when something later needs them (an empty kana
// group is written as nothing between its separators). Letter case contributes nothing.
// - Primary: each character's weight bytes in order; one character may be weighed as
//   several letters (ß as "ss").
// - Secondary: the places each weighted character fills, 02 where there is no accent. That
//   is one place for most characters, even most of those weighed as several letters (ß, æ,
//   œ, ĳ, ﬁ), and more for a few (Ǆ: two); the table holds the count. Combining marks add
//   to the last place written (modulo 256), or take a place of their own at the start.
//   Trailing 02 are dropped.
// - Unprintables (apostrophe, hyphens, controls) write no primary weight but an entry: the
//   offset 8000 + 7 + 4 * (secondary places of the weighted characters before them)
//   big-endian, 06, weight.
// - Kana put the constant group ff 02 80 ff 80 after an empty third group.
// The weights per character come from index_key_text_table.cpp; how they combine was read
// off the keys Access stores for values of up to 1000 characters. Combinations whose bytes
// were never seen (an accent or unprintable after a character of unknown places, kana
// beside unprintables, ...) are refused rather than guessed.
#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>

#include "jet/index_key.h"
#include "jet/text.h"

namespace jet {

namespace {

using index_key_detail::TextWeightKind;
using index_key_detail::TextWeightRange;

constexpr std::uint8_t kPlaceholder = 0x02;
constexpr std::uint8_t kSeparator = 0x01;
constexpr std::uint8_t kTerminator = 0x00;

struct Weight {
  TextWeightKind kind = TextWeightKind::kIgnored;
  std::uint8_t primary_len = 0;
  std::array<std::uint8_t, 4> primary{};
  std::uint8_t places = 0;
  std::uint8_t secondary_len = 0;
  std::array<std::uint8_t, 2> secondary{};
  std::uint8_t unprintable = 0;
};

// The weight of one UTF-16 unit, or nullopt when the table does not know it.
std::optional<Weight> LookupInTable(char16_t unit) {
  const auto ranges = index_key_detail::TextWeightRanges();
  auto it = std::upper_bound(ranges.begin(), ranges.end(), unit,
                             [](char16_t u, const TextWeightRange& r) { return u < r.first; });
  if (it == ranges.begin()) return std::nullopt;
  const TextWeightRange& r = *(it - 1);
  if (unit > r.last) return std::nullopt;
  const unsigned offset = r.step ? static_cast<unsigned>(unit - r.first) : 0;

  Weight w;
  w.kind = r.kind;
  w.primary_len = r.primary_len;
  for (unsigned i = 0; i < r.primary_len; ++i)
    w.primary[i] = static_cast<std::uint8_t>(r.primary >> (8 * (r.primary_len - 1 - i)));
  w.places = r.places;
  w.secondary_len = r.secondary_len;
  for (unsigned i = 0; i < r.secondary_len; ++i)
    w.secondary[i] = static_cast<std::uint8_t>(r.secondary >> (8 * (r.secondary_len - 1 - i)));
  w.unprintable = static_cast<std::uint8_t>(r.unprintable + (r.kind == TextWeightKind::kUnprintable ? offset : 0));
  if (offset != 0 && r.kind != TextWeightKind::kUnprintable) {
    // A counting range of two-byte weights: second bytes run 02..ff, then the lead goes up.
    const unsigned index = static_cast<unsigned>(w.primary[1] - 2) + offset;
    w.primary[0] = static_cast<std::uint8_t>(w.primary[0] + index / 254);
    w.primary[1] = static_cast<std::uint8_t>(2 + index % 254);
  }
  return w;
}

// Latin text (Czech included) stays below U+0180: those weights are looked up once.
std::optional<Weight> Lookup(char16_t unit) {
  static constexpr char16_t kCached = 0x180;
  static const auto cache = [] {
    std::array<std::optional<Weight>, kCached> c{};
    for (char16_t u = 0; u < kCached; ++u) c[u] = LookupInTable(u);
    return c;
  }();
  return unit < kCached ? cache[unit] : LookupInTable(unit);
}

// The value as it appears in messages: UTF-8, controls and lone surrogates as U+XXXX, cut
// after 60 units.
std::string Printable(std::u16string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < 60; ++i) {
    char32_t c = text[i];
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
        text[i + 1] < 0xe000) {
      c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
      ++i;
    }
    if (c < 0x20 || c == 0x7f || (c >= 0xd800 && c < 0xe000)) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "<U+%04X>", static_cast<unsigned>(c));
      out += buf;
    } else {
      jet::AppendUtf8(out, c);
    }
  }
  if (text.size() > 60) out += "...";
  return out + "\"";
}

[[noreturn]] void Refuse(std::u16string_view text, std::size_t pos, const std::string& why) {
  const char16_t unit = text[pos];
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(unit));
  std::string shown;
  if (unit >= 0x20 && unit != 0x7f && (unit < 0xd800 || unit >= 0xe000)) {
    shown = " '";
    jet::AppendUtf8(shown, unit);
    shown += "'";
  }
  throw IndexKeyError("cannot build the index key of the text " + Printable(text) +
                          ": character " + code + shown + " at position " +
                          std::to_string(pos + 1) + " " + why,
                      static_cast<long>(unit));
}

char16_t ToUnit(char32_t c) { return static_cast<char16_t>(c); }

[[noreturn]] void BadUtf8(const char* why, std::size_t byte) {
  throw IndexKeyError("cannot build the index key of a text that is not valid UTF-8 (" +
                          std::string(why) + " at byte " + std::to_string(byte + 1) + ")",
                      -1);
}

void Utf8ToUtf16(std::string_view s, std::u16string& out) {
  out.clear();
  std::size_t i = 0;
  auto bad = [&i](const char* why) { BadUtf8(why, i); };
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t c = 0;
    if (b0 < 0x80) {
      len = 1, c = b0;
    } else if (b0 >= 0xc2 && b0 < 0xe0) {
      len = 2, c = b0 & 0x1f;
    } else if (b0 >= 0xe0 && b0 < 0xf0) {
      len = 3, c = b0 & 0x0f;
    } else if (b0 >= 0xf0 && b0 < 0xf5) {
      len = 4, c = b0 & 0x07;
    } else {
      bad("invalid lead byte");
    }
    if (i + len > s.size()) bad("truncated sequence");
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xc0) != 0x80) bad("invalid continuation byte");
      c = (c << 6) | (b & 0x3f);
    }
    if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10ffff)))
      bad("overlong or out-of-range sequence");
    if (c >= 0xd800 && c < 0xe000) bad("encoded surrogate");
    if (c >= 0x10000) {
      c -= 0x10000;
      out += ToUnit(0xd800 + (c >> 10));
      out += ToUnit(0xdc00 + (c & 0x3ff));
    } else {
      out += ToUnit(c);
    }
    i += len;
  }
}

bool IsHighSurrogate(char16_t u) { return u >= 0xd800 && u < 0xdc00; }
bool IsLowSurrogate(char16_t u) { return u >= 0xdc00 && u < 0xe000; }

void AppendTextKeyUtf16(IndexKeyBytes& out, std::u16string_view value, KeyOrder order) {
  std::u16string_view text = value.substr(0, std::min(value.size(), kTextKeyMaxUnits));
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);

  // Scratch space kept between calls: index maintenance keys many values in a row.
  thread_local std::vector<std::uint8_t> primary, secondary, unprintables;
  primary.clear();
  secondary.clear();
  unprintables.clear();
  std::size_t places = 0;   // secondary places of the weighted characters so far
  std::size_t counted = 0;  // characters that wrote something
  // A character after which the secondary places are not known: one weighed as several
  // letters whose places have not been observed, or a mark at the start whose weight (if
  // any) is too small to show in its own key. Any accent after it would land at an unknown
  // place. Only the first kind also leaves the offset of a later unprintable unknown.
  std::optional<std::size_t> unknown_places;
  std::optional<std::size_t> unknown_offset;
  std::optional<std::size_t> first_kana;
  std::optional<std::size_t> small_kana;
  std::optional<std::size_t> first_unprintable;

  auto check_places_known = [&](std::size_t pos) {
    if (unknown_places)
      Refuse(text, pos,
             "carries an accent after the character at position " +
                 std::to_string(*unknown_places + 1) +
                 ", whose accent places have not been observed");
  };

  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (IsHighSurrogate(u) && (i + 1 >= text.size() || !IsLowSurrogate(text[i + 1])))
      Refuse(text, i, "is a high surrogate without its low half");
    if (IsLowSurrogate(u) && (i == 0 || !IsHighSurrogate(text[i - 1])))
      Refuse(text, i, "is a low surrogate without its high half");
    const std::optional<Weight> found = Lookup(u);
    if (!found) Refuse(text, i, "has no known weight in the General sort order");
    const Weight& w = *found;
    switch (w.kind) {
      case TextWeightKind::kIgnored:
        break;
      case TextWeightKind::kContextual:
        Refuse(text, i,
               "takes its weight from the characters around it, which is not supported");
      case TextWeightKind::kUnknownMark:
        // Its weight, if it has one, is below 03: on its own at the start it is trimmed
        // away unless an accent follows; after a letter it would change that letter's.
        if (!secondary.empty())
          Refuse(text, i, "is a combining mark whose weight has not been observed");
        if (!unknown_places) unknown_places = i;
        break;
      case TextWeightKind::kKana:
      case TextWeightKind::kSmallKana:
        if (!first_kana) first_kana = i;
        if (w.kind == TextWeightKind::kSmallKana && !small_kana) small_kana = i;
        [[fallthrough]];
      case TextWeightKind::kWeighted: {
        primary.insert(primary.end(), w.primary.begin(), w.primary.begin() + w.primary_len);
        const std::size_t own = w.places ? w.places : 1;
        for (std::size_t k = 0; k < own; ++k) {
          const std::uint8_t s = k < w.secondary_len ? w.secondary[k] : kPlaceholder;
          if (s != kPlaceholder) check_places_known(i);
          secondary.push_back(s);
        }
        if (w.places == 0) {
          if (!unknown_places) unknown_places = i;
          if (!unknown_offset) unknown_offset = i;
        }
        places += own;
        ++counted;
        break;
      }
      case TextWeightKind::kModifier: {
        const std::uint8_t add = w.secondary[0];
        check_places_known(i);
        if (secondary.empty()) {
          // Written on its own it takes a place; a small one falls into the trimmed range
          // and shows only if an accent follows, at a place not observed.
          if (add <= kPlaceholder) {
            unknown_places = i;
          } else {
            secondary.push_back(add);
          }
        } else {
          // Past one byte the sum wraps around (7c + 95 is stored as 11). A sum that wraps to
          // a separator or a placeholder has not been seen.
          const auto sum = static_cast<std::uint8_t>(secondary.back() + add);
          if (sum <= kPlaceholder)
            Refuse(text, i, "adds up with the marks before it to a weight that has not been observed");
          secondary.back() = sum;
        }
        ++counted;
        break;
      }
      case TextWeightKind::kUnprintable: {
        if (!first_unprintable) first_unprintable = i;
        if (unknown_offset)
          Refuse(text, i,
                 "follows the character at position " + std::to_string(*unknown_offset + 1) +
                     ", whose secondary places (which its offset counts) have not been observed");
        // 255 units of at most four places keep the offset two bytes long; its low byte is
        // 3 modulo 4, never 00 or 01.
        const std::size_t offset = 0x8000 + 7 + 4 * places;
        unprintables.push_back(static_cast<std::uint8_t>(offset >> 8));
        unprintables.push_back(static_cast<std::uint8_t>(offset & 0xff));
        unprintables.push_back(0x06);
        unprintables.push_back(w.unprintable);
        ++counted;
        break;
      }
    }
  }
  if (small_kana && counted > 1)
    Refuse(text, *small_kana, "is a small kana beside other characters, which has not been observed");
  if (first_kana && first_unprintable)
    Refuse(text, std::max(*first_kana, *first_unprintable),
           "mixes kana and unprintable characters, which has not been observed");

  while (!secondary.empty() && secondary.back() == kPlaceholder) secondary.pop_back();

  // Room for every group and separator below, so the key is not reallocated on the way.
  out.reserve(out.size() + primary.size() + secondary.size() + unprintables.size() + 16);
  const std::size_t start = out.size();
  out.push_back(0x7f);
  out.insert(out.end(), primary.begin(), primary.end());
  out.push_back(kSeparator);
  out.insert(out.end(), secondary.begin(), secondary.end());
  if (first_kana || !unprintables.empty()) {
    out.push_back(kSeparator);  // the third group, always empty
    out.push_back(kSeparator);
    if (first_kana) {
      if (small_kana) out.push_back(0xa0);
      static constexpr std::uint8_t kKanaGroup[] = {0xff, 0x02, 0x80, 0xff, 0x80};
      out.insert(out.end(), std::begin(kKanaGroup), std::end(kKanaGroup));
    }
    if (!unprintables.empty()) {
      out.push_back(kSeparator);
      out.insert(out.end(), unprintables.begin(), unprintables.end());
    }
  }
  out.push_back(kTerminator);

  if (order == KeyOrder::kDescending) {
    out[start] = 0x80;
    for (std::size_t k = start + 1; k < out.size(); ++k)
      out[k] = static_cast<std::uint8_t>(~out[k]);
    // Access follows the complemented terminator with one more 00.
    out.push_back(kTerminator);
  }
}

}  // namespace

IndexKeyBuilder& IndexKeyBuilder::AddText(std::u16string_view utf16, KeyOrder order) {
  AppendTextKeyUtf16(bytes_, utf16, order);
  return *this;
}

IndexKeyBuilder& IndexKeyBuilder::AddText(std::string_view utf8, KeyOrder order) {
  thread_local std::u16string utf16;
  Utf8ToUtf16(utf8, utf16);
  AppendTextKeyUtf16(bytes_, utf16, order);
  return *this;
}

IndexKeyBytes TextIndexKey(std::string_view utf8, KeyOrder order) {
  return IndexKeyBuilder().AddText(utf8, order).Take();
}

IndexKeyBytes TextIndexKey(std::u16string_view utf16, KeyOrder order) {
  return IndexKeyBuilder().AddText(utf16, order).Take();
}

}  // namespace jet
