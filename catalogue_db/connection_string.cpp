/*
 * Writes the connection string for a database and reads such strings back into a data source and a
 * read-only flag. Reading takes two steps: SplitPairs cuts the text into unquoted key and value
 * pairs, then ParseConnectionString picks out the keys it uses and hands Mode to ModeIsReadOnly.
 * The quoting done when building has to match what SplitPairs undoes. Nothing is kept between
 * calls, and text that cannot be used raises DbError.
 */
#include "catalogue_db/connection_string.h"

#include <array>
#include <cctype>
#include <utility>
#include <vector>

#include "catalogue_db/db_error.h"
#include "platform/text.h"

namespace catalogue_db {
namespace {

constexpr char kEmptyQuoted[] = "\"\"";

// Returns a view into the caller's text, which must outlive it. The casts matter because isspace
// is undefined for negative char values.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Splits at ';' outside quotes into (key, value) pairs, values unquoted.
std::vector<std::pair<std::string, std::string>> SplitPairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t i = 0;
  while (i < text.size()) {
    // Whichever of '=' and ';' comes first decides: a ';' or neither means a piece without a
    // value, which is accepted only when blank, so "a=1;;b=2;" gives two pairs.
    const size_t eq = text.find_first_of("=;", i);
    if (eq == std::string_view::npos || text[eq] == ';') {
      const std::string_view piece = Trim(text.substr(i, eq == std::string_view::npos ? eq : eq - i));
      if (!piece.empty()) {
        throw DbError("Připojovací řetězec: '" + std::string(piece) + "' není dvojice klíč=hodnota");
      }
      // Going on would wrap npos + 1 to 0 and start again at the beginning.
      if (eq == std::string_view::npos) break;
      i = eq + 1;
      continue;
    }
    std::string key(Trim(text.substr(i, eq - i)));
    size_t j = eq + 1;
    while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    std::string value;
    // A quote counts only as the first character of the value; later in an unquoted value it is
    // plain text.
    if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
      const char quote = text[j++];
      bool closed = false;
      while (j < text.size()) {
        if (text[j] == quote) {
          // A doubled quote is one character of the value, so "a""b" yields a"b; a single one ends
          // it.
          if (j + 1 < text.size() && text[j + 1] == quote) {
            value += quote;
            j += 2;
            continue;
          }
          closed = true;
          ++j;
          break;
        }
        value += text[j++];
      }
      if (!closed) throw DbError("Připojovací řetězec: hodnotě '" + key + "' chybí uzavírací uvozovka");
      while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
      if (j < text.size() && text[j] != ';') {
        throw DbError("Připojovací řetězec: text za hodnotou '" + key + "' v uvozovkách");
      }
    } else {
      // An unquoted value runs to the next ';' and may itself hold '=': "Data Source=C:\a=b" gives
      // C:\a=b.
      const size_t end = text.find(';', j);
      value = std::string(Trim(text.substr(j, end == std::string_view::npos ? end : end - j)));
      j = end == std::string_view::npos ? text.size() : end;
    }
    pairs.emplace_back(std::move(key), std::move(value));
    i = j < text.size() ? j + 1 : j;
  }
  return pairs;
}

// Mode: names joined by '|', or the numeric connect-mode value.
bool ModeIsReadOnly(const std::string& mode) {
  // The flags gather over all parts, in any order: "Read|Share Deny None" is read-only,
  // "Read|Write" is not.
  bool read = false;
  bool write = false;
  std::string_view rest = mode;
  while (true) {
    const size_t bar = rest.find('|');
    const std::string_view part = Trim(rest.substr(0, bar));
    const std::string name = platform::AsciiLower(part);
    if (name == "read") {
      read = true;
    } else if (name == "write" || name == "readwrite") {
      write = true;
      read = read || name == "readwrite";
    } else if (name == "share deny none" || name == "share deny read" || name == "share deny write" ||
               name == "share exclusive" || name == "unknown" || name.empty()) {
    } else if (name.size() <= 9 && name.find_first_not_of("0123456789") == std::string::npos) {
      // At most nine digits get here, so stoul cannot overflow. Bit 1 is read and bit 2 write: "1"
      // is read-only, "3" is not.
      const unsigned long bits = std::stoul(name);
      read = read || (bits & 1u) != 0;
      write = write || (bits & 2u) != 0;
    } else {
      throw DbError("Připojovací řetězec: neznámý režim Mode '" + mode + "'");
    }
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  // A Mode naming neither, such as "Share Deny None", is not read-only.
  return read && !write;
}

}  // namespace

std::string BuildConnectionString(std::string_view data_source, bool read_only) {
  std::string source(data_source);
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  if (source.find(';') != std::string::npos ||
      (!source.empty() && (source.front() == '"' || source.front() == '\'' || blank(source.front()) || blank(source.back())))) {
    // Inner double quotes are doubled so that SplitPairs restores them: C:\a;b"c is written as
    // "C:\a;b""c".
    std::string quoted = "\"";
    for (char c : source) {
      quoted += c;
      if (c == '"') quoted += '"';
    }
    source = quoted + "\"";
  }
  // The size must follow the list: with fewer than 19 entries the rest would have null keys, which
  // the loop below cannot append.
  const std::array<std::pair<const char*, std::string>, 19> pairs = {{
      {"Provider", std::string(kJetProvider)},
      {"User ID", "Admin"},
      {"Data Source", source},
      {"Mode", read_only ? "Read" : "ReadWrite"},
      {"Extended Properties", kEmptyQuoted},
      {"Persist Security Info", "False"},
      {"Jet OLEDB:System database", kEmptyQuoted},
      {"Jet OLEDB:Registry Path", kEmptyQuoted},
      {"Jet OLEDB:Database Password", kEmptyQuoted},
      {"Jet OLEDB:Engine Type", "5"},
      {"Jet OLEDB:Database Locking Mode", "1"},
      {"Jet OLEDB:Global Partial Bulk Ops", "2"},
      {"Jet OLEDB:Global Bulk Transactions", "1"},
      {"Jet OLEDB:New Database Password", kEmptyQuoted},
      {"Jet OLEDB:Create System Database", "False"},
      {"Jet OLEDB:Encrypt Database", "False"},
      {"Jet OLEDB:Don't Copy Locale on Compact", "False"},
      {"Jet OLEDB:Compact Without Replica Repair", "False"},
      {"Jet OLEDB:SFP", "False"},
  }};
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += ';';
    out += key;
    out += '=';
    out += value;
  }
  return out;
}

ConnectionSettings ParseConnectionString(std::string_view text) {
  ConnectionSettings settings;
  bool have_provider = false;
  bool have_source = false;
  for (const auto& [key, value] : SplitPairs(text)) {
    if (platform::EqualsIgnoreAsciiCase(key, "Provider")) {
      if (!platform::EqualsIgnoreAsciiCase(value, kJetProvider)) {
        throw DbError("Připojovací řetězec: poskytovatel '" + value + "' není podporován; použijte " +
                      std::string(kJetProvider));
      }
      have_provider = true;
    } else if (platform::EqualsIgnoreAsciiCase(key, "Data Source")) {
      // When the key is repeated the last one wins, as with Mode; each Provider given must be the
      // supported one.
      settings.data_source = value;
      have_source = true;
    } else if (platform::EqualsIgnoreAsciiCase(key, "Mode")) {
      settings.read_only = ModeIsReadOnly(value);
    }
  }
  // Checked only after the loop, since the pairs may come in any order.
  if (!have_provider) throw DbError("Připojovací řetězec: chybí Provider; použijte " + std::string(kJetProvider));
  if (!have_source || settings.data_source.empty()) throw DbError("Připojovací řetězec: chybí Data Source");
  return settings;
}

}  // namespace catalogue_db
