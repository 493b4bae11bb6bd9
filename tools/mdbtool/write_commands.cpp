/*
 * Carries out create, insert and delete: RunWriteCommand picks one by args[0] and turns a thrown
 * std::exception into a message and exit code 2. JSON values take one path, ValueFromJson, which
 * chooses a parser by column type; the rows of create, the lines of insert and the VALUE of delete
 * all pass through it. Create fills a new database and saves it as its last step. Insert and
 * delete open an existing file, check it, refuse system tables and write inside one transaction
 * whose Commit comes last, so an exception before it leaves the changes uncommitted.
 */
#include "tools/mdbtool/write_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "jet/create.h"
#include "jet/database.h"
#include "jet/table_writer.h"
#include "jet/transaction.h"
#include "jet/value_convert.h"
#include "platform/file_system.h"
#include "tools/mdbtool/base64.h"

namespace mdbtool {
namespace {

// Being [[noreturn]], it lets Real and ValueFromJson end in a call of it without a return value.
// The message names only the column; Insert adds the line number and Create the table and row.
[[noreturn]] void Bad(const jet::ColumnDef& c, const std::string& what) {
  throw std::runtime_error("column '" + c.name + "' (" + jet::ColumnTypeName(c.type) + "): " + what);
}

// The reference returned points into j, so it is good only as long as j lives.
const std::string& Text(const jet::ColumnDef& c, const Json& j, const char* expected) {
  if (j.kind() != Json::Kind::kString) Bad(c, std::string("expected ") + expected);
  return j.string();
}

// "-12.3400" as an exact decimal (at most 38 digits).
jet::Numeric ParseDecimal(const jet::ColumnDef& c, const std::string& s) {
  // The digits are gathered as one integer and the point only sets the scale: "-12.3400" becomes
  // negative, magnitude 123400, scale 4. Trailing zeros therefore count towards the scale.
  jet::Numeric n;
  n.precision = 28;
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) n.negative = s[i++] == '-';
  bool digits = false, point = false;
  int scale = 0, count = 0;
  for (; i < s.size(); ++i) {
    const char ch = s[i];
    if (ch == '.' && !point) {
      point = true;
      continue;
    }
    // A second point ends up here too, because the branch above takes only the first.
    if (ch < '0' || ch > '9') Bad(c, "'" + s + "' is not a decimal number");
    digits = true;
    // Leading zeros do not count as digits: "007.50" has a count of 3 and a scale of 2. A zero
    // after the first other digit does count.
    if (count > 0 || ch != '0') ++count;
    if (count > 38) Bad(c, "'" + s + "' has too many digits");
    if (point) ++scale;
    uint64_t carry = static_cast<uint64_t>(ch - '0');
    // Multiplies the whole magnitude by 10 and adds the digit, least significant word first; what
    // overflows 32 bits is carried into the next word. The 38 digit limit keeps the number below
    // 2^128.
    for (uint32_t& w : n.magnitude) {
      const uint64_t v = static_cast<uint64_t>(w) * 10 + carry;
      w = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
  }
  // Catches the texts with no digit at all: an empty one, a sign alone, a point alone.
  if (!digits) Bad(c, "'" + s + "' is not a decimal number");
  if (scale > 28) Bad(c, "'" + s + "' has more than 28 digits after the point");
  n.scale = static_cast<uint8_t>(scale);
  return n;
}

// Days from 1970-01-01 to a date of the Gregorian calendar, negative before it. Years are counted
// from March, so the leap day is the last day of its year and needs no special case.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February belong to the year before: 1970-01-01 is worked out as year 1969, with
  // day of year 306 counted from 1 March.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Division in C++ rounds towards zero, so negative years
  // are shifted by 399 first to round down; yoe then stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 the era is 4 and
  // doe is 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

jet::DateTime ParseDate(const jet::ColumnDef& c, const std::string& s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, ms = 0;
  char tail = 0;
  // The final %c tells whether anything follows the seconds: 6 items mean the text ended there, 7
  // that a character came after. Only a point is accepted as that character, so a trailing "Z" is
  // refused.
  const int n = std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &se, &tail);
  if (n == 7 && tail == '.') {
    const size_t dot = s.find('.');
    std::string frac = s.substr(dot + 1);
    if (frac.empty() || frac.size() > 3 || frac.find_first_not_of("0123456789") != std::string::npos) {
      Bad(c, "'" + s + "' is not a date yyyy-MM-ddTHH:mm:ss[.fff]");
    }
    while (frac.size() < 3) frac += '0';
    // The fraction was padded on the right to three digits, so ".5" is 500 ms and ".05" is 50 ms.
    ms = std::stoi(frac);
  } else if (n != 6) {
    Bad(c, "'" + s + "' is not a date yyyy-MM-ddTHH:mm:ss[.fff]");
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59 || y < 100) {
    Bad(c, "'" + s + "' is not a valid date");
  }
  // Day 0 of the stored date is 1899-12-30, which lies 25569 days before 1970-01-01. The time is
  // added below as a fraction of a day, 06:00 being 0.25.
  const int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) + 25569;
  const double time = (h * 3600000.0 + mi * 60000.0 + se * 1000.0 + ms) / 86400000.0;
  // Before 1899-12-30 the time of day still counts forwards: -1.25 is 1899-12-29 06:00.
  return jet::DateTime{days < 0 ? static_cast<double>(days) - time : static_cast<double>(days) + time};
}

jet::Guid ParseGuid(const jet::ColumnDef& c, const std::string& s) {
  // Braces and dashes are dropped wherever they stand, so the bare 32 digits are accepted as well.
  // What is left must be exactly 32 hexadecimal digits, which also keeps std::stoi below from
  // failing.
  std::string hex;
  for (char ch : s) {
    if (ch != '{' && ch != '}' && ch != '-') hex += ch;
  }
  if (hex.size() != 32 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    Bad(c, "'" + s + "' is not a GUID {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
  }
  uint8_t b[16];
  for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * static_cast<size_t>(i), 2), nullptr, 16));
  jet::Guid g;
  // The first three groups (4, 2 and 2 bytes) are stored with their lowest byte first, the last
  // eight bytes as written. A text starting 00112233-4455 is stored as 33 22 11 00 55 44.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) g.bytes[static_cast<size_t>(kOrder[i])] = b[i];
  return g;
}

// JSON has no numbers for NaN and the infinities, so these three come as strings, spelled exactly
// so. Any other string is refused, even one that holds digits.
double Real(const jet::ColumnDef& c, const Json& j) {
  if (j.kind() == Json::Kind::kNumber) return std::strtod(j.number_text().c_str(), nullptr);
  if (j.kind() == Json::Kind::kString) {
    if (j.string() == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (j.string() == "Infinity") return std::numeric_limits<double>::infinity();
    if (j.string() == "-Infinity") return -std::numeric_limits<double>::infinity();
  }
  Bad(c, "expected a number");
}

}  // namespace

jet::Value ValueFromJson(const jet::ColumnDef& c, const Json& j) {
  using jet::ColumnType;
  // Null is settled before the type is looked at, so the parsers below never see it;
  // ConvertForColumn decides what null means for the column.
  if (j.is_null()) return jet::ConvertForColumn(c, std::monostate{});
  switch (c.type) {
    case ColumnType::kText:
    case ColumnType::kMemo:
      return jet::ConvertForColumn(c, Text(c, j, "a string"));
    case ColumnType::kBoolean:
      if (j.kind() != Json::Kind::kBool) Bad(c, "expected true or false");
      return j.boolean();
    case ColumnType::kByte:
    case ColumnType::kInt:
    case ColumnType::kLong: {
      if (j.kind() != Json::Kind::kNumber) Bad(c, "expected a number");
      const std::string& t = j.number_text();
      int64_t v = 0;
      // A whole number is read as int64 without passing through a double, which is exact only up
      // to 2^53. The end pointer must be the end of the text: "1.5" and "1e3" stop early, and
      // they, like numbers beyond int64, go on as doubles.
      const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return jet::ConvertInt64ForColumn(c, v);
      return jet::ConvertForColumn(c, Real(c, j));
    }
    case ColumnType::kFloat:
    case ColumnType::kDouble:
      return jet::ConvertForColumn(c, Real(c, j));
    case ColumnType::kMoney:
    case ColumnType::kNumeric: {
      // A decimal may be a JSON number or a string. Its text is parsed digit by digit, so 0.1
      // stays exactly 0.1.
      const std::string t = j.kind() == Json::Kind::kNumber ? j.number_text() : Text(c, j, "a decimal string");
      // ParseDecimal knows no exponent, so a number such as 1.5e3 goes through a double. A string
      // with an "e" is refused there, since Real takes no digits from strings.
      if (t.find_first_of("eE") != std::string::npos) return jet::ConvertForColumn(c, Real(c, j));
      return jet::ConvertForColumn(c, ParseDecimal(c, t));
    }
    case ColumnType::kDateTime:
      return jet::ConvertForColumn(c, ParseDate(c, Text(c, j, "a date string")));
    case ColumnType::kOle:
    case ColumnType::kBinary: {
      const std::string& t = Text(c, j, "\"b64:...\"");
      // rfind with position 0 tests only the start of the text. The prefix is required, so a plain
      // string is not mistaken for base64.
      if (t.rfind("b64:", 0) != 0) Bad(c, "expected \"b64:\" and base64");
      auto bytes = Base64Decode(std::string_view(t).substr(4));
      if (!bytes) Bad(c, "the text after \"b64:\" is not base64");
      return jet::ConvertForColumn(c, jet::Binary{std::move(*bytes)});
    }
    case ColumnType::kGuid:
      return jet::ConvertForColumn(c, ParseGuid(c, Text(c, j, "a GUID string")));
  }
  // Reached by a type code that has no case above.
  Bad(c, "unsupported column type");
}

namespace {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The reverse of ColumnTypeName: tries the codes 0 to 31 until one has this name. The match is
// exact, including case, and the names are those Bad prints.
jet::ColumnType TypeByName(const std::string& name) {
  for (int code = 0; code < 0x20; ++code) {
    const auto t = static_cast<jet::ColumnType>(code);
    const char* n = jet::ColumnTypeName(t);
    if (n != nullptr && name == n) return t;
  }
  throw UsageError("unknown column type '" + name + "'");
}

// For members that must be there. A value that is not an object is reported as lacking the member;
// where says which part of the definition is at fault.
const Json& Member(const Json& obj, const char* name, const std::string& where) {
  const Json* m = obj.kind() == Json::Kind::kObject ? obj.Find(name) : nullptr;
  if (m == nullptr) throw UsageError(where + " lacks \"" + name + "\"");
  return *m;
}

// A member that is absent or not a boolean counts as false, so "required": 1 does not set the
// flag.
bool Flag(const Json& obj, const char* name) {
  const Json* m = obj.Find(name);
  return m != nullptr && m->kind() == Json::Kind::kBool && m->boolean();
}

// Turns one entry of "tables" into the spec CreateTable takes. The "rows" member is not looked at
// here; Create reads it once the table exists.
jet::TableSpec TableSpecFromJson(const Json& t) {
  jet::TableSpec table_spec;
  const Json& name = Member(t, "name", "a table");
  if (name.kind() != Json::Kind::kString) throw UsageError("a table's \"name\" is not a string");
  table_spec.name = name.string();
  const std::string where = "table '" + table_spec.name + "'";
  for (const Json& c : Member(t, "columns", where).array()) {
    jet::ColumnSpec col;
    col.name = Member(c, "name", where + ": a column").string();
    col.type = TypeByName(Member(c, "type", where + ": column '" + col.name + "'").string());
    // A length on a type other than text or binary is ignored. The range is checked on the double,
    // before the cast to uint16_t could change an oversized number.
    if (const Json* len = c.Find("length"); len != nullptr && len->kind() == Json::Kind::kNumber &&
                                            (col.type == jet::ColumnType::kText || col.type == jet::ColumnType::kBinary)) {
      if (len->number() < 1 || len->number() > 255) {
        throw UsageError(where + ": column '" + col.name + "' length must be 1 to 255");
      }
      col.length = static_cast<uint16_t>(len->number());
    }
    if (const Json* p = c.Find("precision"); p != nullptr && col.type == jet::ColumnType::kNumeric) {
      col.precision = static_cast<uint8_t>(p->number());
    }
    if (const Json* s = c.Find("scale"); s != nullptr && col.type == jet::ColumnType::kNumeric) {
      col.scale = static_cast<uint8_t>(s->number());
    }
    col.auto_number = Flag(c, "autoNumber");
    col.required = Flag(c, "required");
    table_spec.columns.push_back(col);
  }
  if (const Json* indexes = t.Find("indexes"); indexes != nullptr) {
    for (const Json& ix : indexes->array()) {
      jet::IndexSpec is;
      is.name = Member(ix, "name", where + ": an index").string();
      for (const Json& c : Member(ix, "columns", where + ": index '" + is.name + "'").array()) {
        jet::IndexColumnSpec ic;
        // An index column is either a bare name or an object with "name" and optionally
        // "ascending"; without the latter the default of IndexColumnSpec stands.
        if (c.kind() == Json::Kind::kString) {
          ic.column = c.string();
        } else {
          ic.column = Member(c, "name", where + ": index '" + is.name + "' column").string();
          if (const Json* a = c.Find("ascending"); a != nullptr && a->kind() == Json::Kind::kBool) ic.ascending = a->boolean();
        }
        is.columns.push_back(ic);
      }
      is.primary_key = Flag(ix, "primaryKey");
      is.unique = Flag(ix, "unique");
      is.ignore_nulls = Flag(ix, "ignoreNulls");
      is.required = Flag(ix, "required");
      table_spec.indexes.push_back(is);
    }
  }
  return table_spec;
}

// A row read straight from its line, no object built on the way.
std::vector<jet::Value> RowFromJsonText(const jet::Table& table, std::string_view line) {
  // One value for each column, in the table's order; the order of the members in the line does not
  // matter. Insert takes this way for its lines, Create the one below for rows already parsed.
  std::vector<jet::Value> values(table.columns().size());
  const bool object = ParseJsonMembers(line, [&](const std::string& name, const Json& v) {
    const int i = table.FindColumn(name);
    if (i < 0) throw std::runtime_error("table '" + table.name() + "' has no column '" + name + "'");
    // Each value is converted as soon as its member is read, so the first bad member ends the row.
    values[static_cast<size_t>(i)] = ValueFromJson(table.columns()[static_cast<size_t>(i)], v);
  });
  if (!object) throw std::runtime_error("a row is not a JSON object");
  return values;
}

std::vector<jet::Value> RowFromJson(const jet::Table& table, const Json& row) {
  if (row.kind() != Json::Kind::kObject) throw std::runtime_error("a row is not a JSON object");
  std::vector<jet::Value> values(table.columns().size());
  for (const auto& [name, v] : row.members()) {
    const int i = table.FindColumn(name);
    if (i < 0) throw std::runtime_error("table '" + table.name() + "' has no column '" + name + "'");
    values[static_cast<size_t>(i)] = ValueFromJson(table.columns()[static_cast<size_t>(i)], v);
  }
  // Columns left out stay null: booleans then store false, autonumbers the next number.
  return values;
}

// Unlike Insert, the first bad row ends the whole command.
int Create(const std::vector<std::string>& a, std::ostream& out) {
  bool force = false;
  std::vector<std::string> pos;
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "--force") force = true;
    else pos.push_back(a[i]);
  }
  if (pos.size() != 2) throw UsageError("usage: mdbtool create DEFINITION.json OUT.mdb [--force]");
  platform::FileSystem& fs = platform::DefaultFileSystem();
  // Checked before the definition is read or the database made, so a refusal costs nothing. A
  // directory of that name counts as existing too.
  if (!force && (fs.FileExists(pos[1]) || fs.DirExists(pos[1]))) {
    throw UsageError(pos[1] + " already exists (--force replaces it)");
  }
  const Json def = ParseJson(fs.ReadFile(pos[0]));
  auto db = jet::CreateDatabase(pos[1]);
  size_t rows = 0;
  for (const Json& t : Member(def, "tables", "the definition").array()) {
    const jet::TableSpec table_spec = TableSpecFromJson(t);
    jet::CreateTable(*db, table_spec);
    const Json* data = t.Find("rows");
    // A table without "rows" is created empty.
    if (data == nullptr) continue;
    auto table = db->OpenTable(table_spec.name);
    jet::TableWriter w(*db, *table);
    size_t n = 0;
    for (const Json& row : data->array()) {
      ++n;
      try {
        w.Append(RowFromJson(*table, row));
      } catch (const std::exception& e) {
        // Rows are counted from 1 within their table, so the number points at the entry in the
        // definition.
        throw std::runtime_error("table '" + table_spec.name + "' row " + std::to_string(n) + ": " + e.what());
      }
    }
    rows += n;
  }
  // Saved only after every table and row has been accepted; an exception above leaves the function
  // before this call.
  jet::SaveDatabase(*db, pos[1], fs);
  out << "created " << pos[1] << " (" << db->TableNames().size() << " tables, " << rows << " rows)\n";
  return 0;
}

// The lines of an input read a block at a time, so an input of any size costs little memory: a
// file, or a stream (standard input as "-", a pipe such as /dev/stdin), read to its end.
class LineReader {
 public:
  explicit LineReader(const std::string& path) : path_(path) {
    if (path == "-") {
      fd_ = STDIN_FILENO;
      return;
    }
    // A pipe is opened once and read as a stream: opened twice, what its writer wrote in between
    // would be lost.
    struct stat st;
    // Only what exists and is neither a regular file nor a directory is read as a stream. A
    // missing path or a directory falls through to OpenFile, which reports it.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) throw platform::FsError::FromErrno(errno, path);
      owned_ = true;
      return;
    }
    file_ = platform::DefaultFileSystem().OpenFile(path, platform::OpenMode::kRead);
    size_ = file_->Size();
  }
  ~LineReader() {
    // Only a descriptor opened here is closed; standard input is left open. Copies are forbidden
    // because two readers would close the same descriptor.
    if (owned_) ::close(fd_);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool Next(std::string& line) {
    line.clear();
    for (;;) {
      if (at_ == buf_.size() && !Fill()) return !line.empty();
      const size_t nl = buf_.find('\n', at_);
      if (nl == std::string::npos) {
        // The line runs on into the next block: keep this part and go round again, so a line may
        // be longer than a block. The newline is not part of the result, but a "\r" before it is.
        line.append(buf_, at_, std::string::npos);
        at_ = buf_.size();
        continue;
      }
      line.append(buf_, at_, nl - at_);
      at_ = nl + 1;
      return true;
    }
  }

 private:
  // The next block; false at the end of the input. A failure to read is an error, never an end.
  bool Fill() {
    at_ = 0;
    if (file_) {
      if (offset_ >= size_) return false;
      // The last block may be shorter than the others. The size was taken at opening, so what is
      // appended to the file later is not read.
      buf_.resize(static_cast<size_t>(std::min<uint64_t>(kBlock, size_ - offset_)));
      file_->ReadAt(offset_, buf_.data(), buf_.size());
      offset_ += buf_.size();
      return true;
    }
    buf_.resize(kBlock);
    for (;;) {
      // A pipe may give fewer bytes than asked for, which is not its end; only 0 is. A read
      // interrupted by a signal is tried again.
      const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw platform::FsError::FromErrno(errno, path_);
      buf_.resize(static_cast<size_t>(n));
      return n > 0;
    }
  }

  static constexpr size_t kBlock = 1 << 20;
  std::string path_;
  std::unique_ptr<platform::RandomAccessFile> file_;
  uint64_t size_ = 0;
  uint64_t offset_ = 0;
  int fd_ = -1;
  bool owned_ = false;
  std::string buf_;
  size_t at_ = 0;
};

// The user table of that name; a system table (the catalogue, Access's own) is refused: its rows
// are the structure of the file, which these commands do not keep in step.
std::unique_ptr<jet::Table> OpenUserTable(jet::Database& db, const std::string& name) {
  auto table = db.OpenTable(name);
  for (const jet::CatalogueEntry& e : db.Catalogue()) {
    // Compares with the name the opened table reports, not with the one typed. The type is checked
    // as well, so an object of another kind with the same name does not count.
    if (e.name == table->name() && e.type == jet::kObjectTypeTable && !e.is_user_table()) {
      throw jet::JetError("table '" + table->name() + "' is a system table; insert and delete do not write it");
    }
  }
  return table;
}

int Insert(const std::vector<std::string>& a, std::ostream& out, std::ostream& err) {
  if (a.size() != 4) throw UsageError("usage: mdbtool insert DB TABLE ROWS.jsonl");
  // Opened before the database, so a missing rows file is reported without touching it.
  LineReader in(a[3]);
  auto db = jet::Database::Open(a[1], /*read_only=*/false);
  // A file whose catalogue or maps cannot be read is refused as damaged, not with the first
  // page error the table's lookup would meet.
  db->RequireSoundForWriting();
  auto table = OpenUserTable(*db, a[2]);
  // Everything the writer relies on is checked first (the table's rows and indexes included),
  // so a damaged table is refused before anything is written.
  jet::TableWriter w(*db, *table);
  w.Load();
  // The whole batch is one transaction: after a crash all of its rows are there or none.
  jet::Transaction tx(*db);
  std::string line;
  size_t number = 0, stored = 0, refused = 0;
  while (in.Next(line)) {
    // Blank lines are counted though skipped, so the number in a message is the line's number in
    // the file.
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      w.Append(RowFromJsonText(*table, line));
      ++stored;
    } catch (const platform::FsError&) {
      throw;  // the disk refused: the transaction is rolled back
    } catch (const std::exception& e) {
      // A row refused for its values is refused alone; a failure that ended the transaction
      // ends the batch.
      if (!db->pager().in_transaction()) throw;
      err << "mdbtool: line " << number << ": " << e.what() << "\n";
      ++refused;
    }
  }
  tx.Commit();
  out << stored << " rows inserted";
  if (refused > 0) out << ", " << refused << " refused";
  out << "\n";
  // Exit code 1 means that the other rows were committed all the same.
  return refused > 0 ? 1 : 0;
}

int Delete(const std::vector<std::string>& a, std::ostream& out) {
  if (a.size() != 5) throw UsageError("usage: mdbtool delete DB TABLE COLUMN VALUE");
  auto db = jet::Database::Open(a[1], /*read_only=*/false);
  // A file whose catalogue or maps cannot be read is refused as damaged, not with the first
  // page error the table's lookup would meet.
  db->RequireSoundForWriting();
  auto table = OpenUserTable(*db, a[2]);
  // The first check covered the catalogue and maps; this one takes in the table itself, before its
  // rows are read.
  db->RequireSoundForWriting(table->name());
  const int column = table->FindColumn(a[3]);
  if (column < 0) throw UsageError("table '" + table->name() + "' has no column '" + a[3] + "'");
  Json json;
  try {
    json = ParseJson(a[4]);
  } catch (const JsonError&) {
    throw UsageError("VALUE must be a JSON value, e.g. 2, '\"Acme\"' or null");
  }
  const jet::ColumnDef& col = table->columns()[static_cast<size_t>(column)];
  // The same conversion as for inserted rows, so the comparison below is between values in the
  // column's own form.
  const jet::Value target = ValueFromJson(col, json);
  // The matching rows are noted first and deleted later, so the cursor is gone before the table
  // changes under it.
  std::vector<jet::RowId> rows;
  {
    jet::Cursor c(*table);
    for (bool ok = c.First(); ok; ok = c.Next()) {
      if (c.value(static_cast<size_t>(column)) == target) rows.push_back(c.row_id());
    }
  }
  jet::TableWriter w(*db, *table);
  // One transaction: a refusal at any row leaves the file as it was.
  jet::Transaction tx(*db);
  for (const jet::RowId& id : rows) w.Delete(id);
  tx.Commit();
  // No match is no error: it prints 0 and returns 0.
  out << rows.size() << "\n";
  return 0;
}

}  // namespace

void PrintWriteUsage(std::ostream& err) {
  err << "  mdbtool create DEFINITION.json OUT.mdb [--force]\n"
      << "  mdbtool insert DB TABLE ROWS.jsonl\n"
      << "  mdbtool delete DB TABLE COLUMN VALUE\n";
}

bool RunWriteCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, int& rc) {
  // For another command rc is left untouched, and false tells the caller that nothing was done.
  if (args.empty() || (args[0] != "create" && args[0] != "insert" && args[0] != "delete")) return false;
  try {
    if (args[0] == "create") rc = Create(args, out);
    else if (args[0] == "insert") rc = Insert(args, out, err);
    else rc = Delete(args, out);
  } catch (const std::exception& e) {
    err << "mdbtool: " << e.what() << "\n";
    rc = 2;
  }
  return true;
}

}  // namespace mdbtool
