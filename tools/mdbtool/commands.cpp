/*
 * Dispatches one mdbtool command line and prints database contents as JSON. Run answers a help
 * request first, then offers the arguments to the write commands, then to repair, and last looks
 * them up in the table of read commands. Those handlers open the file read-only and take their
 * arguments by position, relying on Run to have checked the count. Export appends its rows
 * straight to a string through RowJson and AppendValueJson, while schema builds a Json tree and
 * prints it indented.
 */
#include "tools/mdbtool/commands.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <ostream>
#include <sstream>

#include "tools/mdbtool/base64.h"
#include "tools/mdbtool/write_commands.h"
#include "tools/mdbtool/check_command.h"
#include "tools/mdbtool/repair_command.h"

namespace mdbtool {
namespace {

// A failure that is the user's to fix (usage, missing table); the message is printed as is.
struct UsageError {
  std::string message;
};

// JSON has no literal for NaN or the infinities, so they go out as quoted strings. Finite values
// take the shortest text that reads back as the same T: a float 0.1 prints as 0.1, where widening
// it to double first would print 0.10000000149011612.
template <typename T>
void AppendFloat(std::string& out, T v) {
  if (std::isnan(v)) {
    out += "\"NaN\"";
  } else if (std::isinf(v)) {
    out += v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  } else {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
}

// A uint8_t is widened on the way in, so the byte 65 prints as 65 and not as a character. The
// buffer holds any long long, which needs at most 20 characters with its sign.
void AppendInt(std::string& out, long long v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

std::unique_ptr<jet::Database> OpenReadOnly(const std::string& path) {
  return jet::Database::Open(path, /*read_only=*/true);
}

int Tables(const std::vector<std::string>& a, std::ostream& out) {
  auto db = OpenReadOnly(a[1]);
  std::string text;
  for (const std::string& name : db->TableNames()) text += name + "\n";
  out << text;
  return 0;
}

int Schema(const std::vector<std::string>& a, std::ostream& out) {
  auto db = OpenReadOnly(a[1]);
  auto table = db->OpenTable(a[2]);
  out << SchemaJson(*table).Pretty() << "\n";
  return 0;
}

int Export(const std::vector<std::string>& a, std::ostream& out) {
  auto db = OpenReadOnly(a[1]);
  auto table = db->OpenTable(a[2]);
  jet::Cursor cursor(*table);
  std::string buf;
  for (bool ok = cursor.First(); ok; ok = cursor.Next()) {
    buf += RowJson(*table, cursor.values());
    buf.push_back('\n');
    // Flushing past 65536 bytes keeps a large table from being held in memory whole. If a later
    // row throws, the lines flushed before it have already been written.
    if (buf.size() > (1u << 16)) {
      out << buf;
      buf.clear();
    }
  }
  out << buf;
  return 0;
}

struct Command {
  const char* name;
  const char* usage;
  // Counts what follows the command's name. Run insists on exactly this many, so a handler may
  // read a[1] up to a[arguments] unchecked.
  size_t arguments;
  std::function<int(const std::vector<std::string>&, std::ostream&)> run;
};

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"tables", "mdbtool tables DB", 1, Tables},
      {"schema", "mdbtool schema DB TABLE", 2, Schema},
      {"export", "mdbtool export DB TABLE", 2, Export},
      {"check", "mdbtool check DB", 1, CheckCommand},
  };
  return commands;
}

// Run's help lookup searches this text, so each command line must keep the two-space indent and
// the "mdbtool NAME " start.
void PrintUsage(std::ostream& err) {
  err << "usage:\n";
  for (const Command& c : Commands()) err << "  " << c.usage << "\n";
  PrintWriteUsage(err);
  err << "  mdbtool repair DB [--dry-run]\n";
}

}  // namespace

void AppendValueJson(std::string& out, const jet::ColumnDef& column, const jet::Value& v) {
  using jet::ColumnType;
  if (jet::IsNull(v)) {
    out += "null";
    return;
  }
  struct Visitor {
    std::string& out;
    const jet::ColumnDef& column;
    // Nulls have returned above, but std::visit compiles only if every alternative has an
    // overload.
    void operator()(std::monostate) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(uint8_t x) const { AppendInt(out, x); }
    void operator()(int16_t x) const { AppendInt(out, x); }
    void operator()(int32_t x) const { AppendInt(out, x); }
    void operator()(float x) const { AppendFloat(out, x); }
    void operator()(double x) const { AppendFloat(out, x); }
    // Quoted, so that a reader which turns JSON numbers into doubles cannot round the digits.
    void operator()(const jet::Money& m) const { AppendJsonString(out, jet::FormatMoney(m)); }
    void operator()(const jet::Numeric& n) const { AppendJsonString(out, jet::FormatNumeric(n)); }
    void operator()(const jet::DateTime& d) const { AppendJsonString(out, jet::FormatDateTime(d)); }
    void operator()(const std::string& s) const { AppendJsonString(out, s); }
    // A text value may begin with the same prefix, so a reader tells binary from text by the
    // column's type.
    void operator()(const jet::Binary& b) const { AppendJsonString(out, "b64:" + Base64Encode(b.bytes)); }
    void operator()(const jet::Guid& g) const { AppendJsonString(out, jet::FormatGuid(g)); }
  };
  std::visit(Visitor{out, column}, v);
}

// Values are matched to columns by position, so there must be one for each entry of columns(), in
// the same order.
std::string RowJson(const jet::Table& table, const std::vector<jet::Value>& values) {
  std::string out = "{";
  const auto& cols = table.columns();
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendJsonString(out, cols[i].name);
    out.push_back(':');
    AppendValueJson(out, cols[i], values[i]);
  }
  out.push_back('}');
  return out;
}

Json SchemaJson(const jet::Table& table) {
  const jet::TableDef& def = table.def();
  Json doc = Json::Object();
  doc.Add("name", Json::String(table.name()));
  doc.Add("rowCount", Json::Number(def.row_count));
  Json columns = Json::Array();
  for (const jet::ColumnDef& c : def.columns) {
    Json col = Json::Object();
    col.Add("name", Json::String(c.name));
    col.Add("type", Json::String(jet::ColumnTypeName(c.type)));
    // TEXT counts characters; Jet 4 stores two bytes a character.
    uint32_t length = c.length;
    // A stored length of 100 is reported as 50 for Jet 4 text; for other types and versions it
    // stands as stored.
    if (c.type == jet::ColumnType::kText && table.context().format->version == jet::JetVersion::kJet4) {
      length /= 2;
    }
    col.Add("length", Json::Number(length));
    if (c.type == jet::ColumnType::kNumeric) {
      col.Add("precision", Json::Number(c.precision));
      col.Add("scale", Json::Number(c.scale));
    } else if (c.type == jet::ColumnType::kMoney) {
      // The definition's own precision is not used for money: 19 and 4 are the digits of a 64-bit
      // integer counting ten-thousandths.
      col.Add("precision", Json::Number(19));
      col.Add("scale", Json::Number(4));
    }
    if (c.auto_number()) col.Add("autoNumber", Json::Bool(true));
    columns.Push(std::move(col));
  }
  doc.Add("columns", std::move(columns));
  Json indexes = Json::Array();
  for (const jet::IndexDef& ix : def.indexes) {
    Json index = Json::Object();
    index.Add("name", Json::String(ix.name));
    Json cols = Json::Array();
    for (const jet::IndexColumn& ic : def.IndexColumns(ix)) {
      Json col = Json::Object();
      // Index columns refer to table columns by number, so the name is looked up and not taken by
      // position.
      col.Add("name", Json::String(def.ColumnByNumber(ic.column_number)->name));
      col.Add("ascending", Json::Bool(ic.ascending));
      cols.Push(std::move(col));
    }
    index.Add("columns", std::move(cols));
    const uint8_t flags = def.IndexFlags(ix);
    // Flags are written only when set, so a reader must take a missing key as false; autoNumber
    // above works the same way.
    if (ix.primary_key()) index.Add("primaryKey", Json::Bool(true));
    if (flags & jet::kIndexUnique) index.Add("unique", Json::Bool(true));
    if (flags & jet::kIndexIgnoreNulls) index.Add("ignoreNulls", Json::Bool(true));
    if (flags & jet::kIndexRequired) index.Add("required", Json::Bool(true));
    if (ix.foreign_key()) index.Add("foreignKey", Json::Bool(true));
    indexes.Push(std::move(index));
  }
  doc.Add("indexes", std::move(indexes));
  return doc;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    PrintUsage(err);
    return 2;
  }
  // "mdbtool COMMAND --help": that command's usage line(s), on standard output.
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    // Searching the printed usage instead of Commands() covers the write commands and repair as
    // well.
    std::ostringstream all;
    PrintUsage(all);
    std::istringstream lines(all.str());
    bool found = false;
    for (std::string line; std::getline(lines, line);) {
      // The space after the name keeps it from matching a longer one: "export" would not match a
      // command "exports". The search goes on after a match, since a command may have several
      // usage lines.
      if (line.rfind("  mdbtool " + args[0] + " ", 0) == 0) {
        out << "usage: " << line.substr(2) << "\n";
        found = true;
      }
    }
    if (found) return 0;
  }
  // True means the command was taken and rc is its exit code; anything else goes on to repair and
  // the table.
  if (int rc = 0; RunWriteCommand(args, out, err, rc)) return rc;
  if (args[0] == "repair") return RepairCommand(args, out, err);
  for (const Command& c : Commands()) {
    if (args[0] != c.name) continue;
    // For export this wants 3 entries: the name, DB and TABLE.
    if (args.size() != c.arguments + 1) {
      err << "usage: " << c.usage << "\n";
      return 2;
    }
    try {
      return c.run(args, out);
    } catch (const UsageError& e) {
      // UsageError does not derive from std::exception, so it needs its own handler; both handlers
      // go on to return 2.
      err << "mdbtool: " << e.message << "\n";
    } catch (const std::exception& e) {
      err << "mdbtool: " << e.what() << "\n";
    }
    return 2;
  }
  err << "mdbtool: unknown command '" << args[0] << "'\n";
  PrintUsage(err);
  return 2;
}

}  // namespace mdbtool
