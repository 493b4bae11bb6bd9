// Helpers for the mdbtool tests: running it in-process, writable copies of databases, and what
// the independent reader (mdbtools' mdb-json / mdb-export) reads from a file.
#pragma once

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/files.h"
#include "tools/mdbtool/base64.h"
#include "tools/mdbtool/commands.h"
#include "tools/mdbtool/json.h"

namespace testing_support {

// Standard output of a shell command ("" and ok=false when it could not run or failed).
inline std::string RunCommand(const std::string& command, bool* ok = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    if (ok) *ok = false;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (ok) *ok = rc == 0;
  return out;
}

inline bool HaveMdbTools() {
  bool ok = false;
  RunCommand("command -v mdb-json >/dev/null 2>&1", &ok);
  return ok;
}

// The rows mdb-json reads from the table: one object a row, null columns left out.
inline std::vector<mdbtool::Json> IndependentRows(const std::string& db, const std::string& table) {
  bool ok = false;
  const std::string text =
      RunCommand("mdb-json -T '%Y-%m-%dT%H:%M:%S' '" + db + "' '" + table + "' 2>/dev/null", &ok);
  std::vector<mdbtool::Json> rows;
  if (!ok) return rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) rows.push_back(mdbtool::ParseJson(line));
  }
  return rows;
}

}  // namespace testing_support

namespace testing_support {

// What an in-process mdbtool run returned and printed.
struct MdbtoolResult {
  int rc;
  std::string out, err;
};

inline MdbtoolResult RunMdbtool(const std::vector<std::string>& args) {
  std::ostringstream o, e;
  const int rc = mdbtool::Run(args, o, e);
  return {rc, o.str(), e.str()};
}

// Runs mdbtool in-process; returns its exit code, with what it printed.
inline int Mdbtool(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr) {
  MdbtoolResult r = RunMdbtool(args);
  if (out) *out = std::move(r.out);
  if (err) *err = std::move(r.err);
  return r.rc;
}

inline std::vector<mdbtool::Json> JsonLines(const std::string& text) {
  std::vector<mdbtool::Json> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) rows.push_back(mdbtool::ParseJson(line));
  }
  return rows;
}

// Differences between what `mdbtool export` and mdb-json read from the table, one line each
// (empty: the same rows and values). The two print values differently; each column's type says
// how to compare: text exactly, numbers by value, decimals by their digits, dates to the second,
// binary data by its bytes. What mdbtools cannot print is not compared: dates outside 1900 to
// 2099, empty text and binary data (printed as null), doubles beyond its 16 digits; it prints
// a GUID's hex digits without the dash before the last group.
inline std::vector<std::string> CompareWithIndependentReader(const std::string& db, const std::string& table) {
  std::vector<std::string> diffs;
  std::string schema_text, ours_text;
  if (Mdbtool({"schema", db, table}, &schema_text) != 0 || Mdbtool({"export", db, table}, &ours_text) != 0) {
    return {"mdbtool cannot read " + table};
  }
  const mdbtool::Json schema = mdbtool::ParseJson(schema_text);
  const std::vector<mdbtool::Json> ours = JsonLines(ours_text);
  const std::vector<mdbtool::Json> theirs = IndependentRows(db, table);
  if (ours.size() != theirs.size()) {
    return {"rows: mdbtool " + std::to_string(ours.size()) + ", mdb-json " + std::to_string(theirs.size())};
  }
  for (size_t r = 0; r < ours.size(); ++r) {
    for (const mdbtool::Json& col : schema.Find("columns")->array()) {
      const std::string& name = col.Find("name")->string();
      const std::string& type = col.Find("type")->string();
      const mdbtool::Json* a = ours[r].Find(name);
      const mdbtool::Json* b = theirs[r].Find(name);
      const std::string where = table + " row " + std::to_string(r) + " column " + name + ": ";
      if (a == nullptr || a->is_null()) {
        if (b != nullptr && type != "BOOLEAN") diffs.push_back(where + "null here, " + b->Dump() + " there");
        continue;
      }
      const bool empty = a->kind() == mdbtool::Json::Kind::kString && (a->string().empty() || a->string() == "b64:");
      if (b == nullptr && empty) continue;
      if (b == nullptr) {
        diffs.push_back(where + a->Dump() + " here, null there");
        continue;
      }
      bool same = true;
      if (type == "TEXT" || type == "MEMO") {
        same = b->kind() == mdbtool::Json::Kind::kString && a->string() == b->string();
      } else if (type == "BOOLEAN") {
        same = b->kind() == mdbtool::Json::Kind::kNumber && (b->number() != 0) == a->boolean();
      } else if (type == "BYTE" || type == "INT" || type == "LONG") {
        same = b->kind() == mdbtool::Json::Kind::kNumber && a->number_text() == b->number_text();
      } else if (type == "FLOAT" || type == "DOUBLE") {
        if (a->kind() == mdbtool::Json::Kind::kString) continue;  // NaN and infinities: no JSON form there
        const double x = a->number(), y = b->number();
        const double tolerance = type == "FLOAT" ? 1e-6 : 1e-15;
        same = b->kind() == mdbtool::Json::Kind::kNumber &&
               (std::fabs(x - y) <= tolerance * std::fabs(x) || (std::isinf(y) && std::fabs(x) > 1.7976931348623e308));
      } else if (type == "MONEY" || type == "NUMERIC") {
        same = b->kind() == mdbtool::Json::Kind::kNumber && a->string() == b->number_text();
      } else if (type == "SHORT_DATE_TIME") {
        if (a->string() < "1900" || a->string() >= "2100") continue;
        same = b->kind() == mdbtool::Json::Kind::kString && a->string().substr(0, 19) == b->string();
      } else if (type == "OLE" || type == "BINARY") {
        const mdbtool::Json* bin = b->Find("$binary");
        same = bin != nullptr && "b64:" + bin->string() == a->string();
      } else if (type == "GUID") {
        const mdbtool::Json* bin = b->Find("$binary");
        const auto text = bin ? mdbtool::Base64Decode(bin->string()) : std::nullopt;
        auto digits = [](const std::string& g) {
          std::string d;
          for (char ch : g) {
            if (ch != '-') d += ch;
          }
          return d;
        };
        same = text && digits(std::string(text->begin(), text->end())) == digits(a->string());
      }
      if (!same) diffs.push_back(where + a->Dump().substr(0, 80) + " here, " + b->Dump().substr(0, 80) + " there");
    }
  }
  return diffs;
}

}  // namespace testing_support
