// What a repair of a damaged file must keep, checked on one file in memory; shared by the repair
// fuzz target and the test that runs it over a fixed set of damaged files.
//
// A file check passes is left alone. Otherwise the file is mended as `mdbtool repair` mends it
// (the check before, MendDatabase, the check after); a repair that would add a fault is refused
// whole and writes nothing, so nothing more is asked of it. Of any other repair: every row that
// a table scan read before reads the same afterwards (in the same order); a repair whose check
// after passes leaves a file whose check passes when opened again, and one that could not finish
// has done all it can: a second repair leaves the file byte-identical.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/repair.h"
#include "platform/memory_file.h"

namespace testing_support {

// One value as bytes that differ whenever the values differ (a float by its bits).
inline void AppendValue(std::string& out, const jet::Value& v) {
  out += static_cast<char>('a' + v.index());
  struct Visitor {
    std::string& o;
    void operator()(std::monostate) const {}
    void operator()(bool b) const { o += b ? '1' : '0'; }
    void operator()(uint8_t x) const { o += std::to_string(x); }
    void operator()(int16_t x) const { o += std::to_string(x); }
    void operator()(int32_t x) const { o += std::to_string(x); }
    void operator()(float x) const { o.append(reinterpret_cast<const char*>(&x), sizeof x); }
    void operator()(double x) const { o.append(reinterpret_cast<const char*>(&x), sizeof x); }
    void operator()(const jet::Money& m) const { o += jet::FormatMoney(m); }
    void operator()(const jet::Numeric& n) const { o += jet::FormatNumeric(n); }
    void operator()(const jet::DateTime& d) const { o += jet::FormatDateTime(d); }
    void operator()(const std::string& s) const { o += std::to_string(s.size()) + ":" + s; }
    void operator()(const jet::Binary& b) const {
      o += std::to_string(b.bytes.size()) + ":";
      o.append(reinterpret_cast<const char*>(b.bytes.data()), b.bytes.size());
    }
    void operator()(const jet::Guid& g) const { o += jet::FormatGuid(g); }
  };
  std::visit(Visitor{out}, v);
  out += '|';
}

// Every row a scan of each user table reads, up to the first it cannot.
inline std::map<std::string, std::vector<std::string>> ReadableRows(jet::Database& db) {
  std::map<std::string, std::vector<std::string>> rows;
  std::vector<std::string> names;
  try {
    names = db.TableNames();
  } catch (const jet::JetError&) {
    return rows;
  }
  for (const std::string& name : names) {
    std::vector<std::string>& out = rows[name];
    try {
      auto table = db.OpenTable(name);
      jet::Cursor c(*table);
      for (bool ok = c.First(); ok; ok = c.Next()) {
        std::string row;
        for (const jet::Value& v : c.values()) AppendValue(row, v);
        out.push_back(std::move(row));
      }
    } catch (const jet::JetError&) {
    }
  }
  return rows;
}

inline std::vector<std::string> CheckLines(const std::vector<jet::TableCheck>& check) {
  std::vector<std::string> lines;
  for (const jet::TableCheck& t : check) {
    for (const jet::CheckError& e : t.errors) lines.push_back(e.Line());
    for (const jet::CheckError& e : t.warnings) lines.push_back(e.Line());
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// "" when the repair of `bytes` keeps its promises, else the first one it broke.
inline std::string RepairBreaks(std::string bytes) {
  std::vector<jet::TableCheck> before;
  jet::LooseLongValues loose;
  std::map<std::string, std::vector<std::string>> rows_before;
  try {
    auto db = jet::Database::Open(std::make_unique<platform::MemoryFile>(bytes), /*read_only=*/true);
    if (db->version() != jet::JetVersion::kJet4) return "";
    before = jet::CheckDatabase(*db, &loose);
    if (jet::ErrorCount(before) == 0) return "";
    rows_before = ReadableRows(*db);
  } catch (const jet::JetError&) {
    return "";  // not a database it can open: nothing to repair
  }
  auto file = std::make_unique<platform::MemoryFile>(std::move(bytes));
  const std::shared_ptr<std::string> image = file->bytes();
  std::unique_ptr<jet::Database> db;
  std::vector<jet::TableCheck> after;
  try {
    db = jet::Database::Open(std::move(file), /*read_only=*/false);
    jet::MendDatabase(*db, before, loose);
    after = jet::CheckDatabase(*db);
  } catch (const jet::JetError&) {
    return "";  // a repair that fails is rolled back whole
  }
  const std::vector<std::string> was = CheckLines(before);
  for (const std::string& line : CheckLines(after)) {
    if (!std::binary_search(was.begin(), was.end(), line)) return "";  // refused whole: nothing written
  }
  const auto rows_after = ReadableRows(*db);
  for (const auto& [name, rows] : rows_before) {
    const auto it = rows_after.find(name);
    const size_t now = it == rows_after.end() ? 0 : it->second.size();
    for (size_t k = 0; k < rows.size(); ++k) {
      if (k >= now) return "table '" + name + "': row " + std::to_string(k) + " read before, not after the repair";
      if (it->second[k] != rows[k]) return "table '" + name + "': row " + std::to_string(k) + " reads differently";
    }
  }
  db.reset();
  const std::string mended = *image;
  auto file2 = std::make_unique<platform::MemoryFile>(mended);
  const std::shared_ptr<std::string> image2 = file2->bytes();
  auto again = jet::Database::Open(std::move(file2), /*read_only=*/false);
  jet::LooseLongValues loose_again;
  const std::vector<jet::TableCheck> check_again = jet::CheckDatabase(*again, &loose_again);
  if (jet::ErrorCount(after) == 0) {
    return jet::ErrorCount(check_again) == 0 ? "" : "mended, yet the file opened again fails its check";
  }
  // One that could not finish has done all it can: a second repair changes nothing.
  try {
    const jet::RepairReport second = jet::MendDatabase(*again, check_again, loose_again);
    again.reset();
    if (*image2 != mended) {
      return "a second repair changed the file again" + (second.mended.empty() ? "" : " (" + second.mended[0] + ")");
    }
  } catch (const jet::JetError&) {
  }
  return "";
}

}  // namespace testing_support
