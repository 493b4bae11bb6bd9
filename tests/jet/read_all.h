// Reads a whole database the way mdbtool export does (every user table, every row, every
// value) and reports the engine's error message, or "" when everything read.
#pragma once

#include <string>

#include "jet/database.h"
#include "platform/memory_file.h"

namespace testing_support {

inline std::string ReadAllTables(std::string bytes) {
  try {
    auto db = jet::Database::Open(std::make_unique<platform::MemoryFile>(std::move(bytes)), /*read_only=*/true);
    for (const std::string& name : db->TableNames()) {
      auto table = db->OpenTable(name);
      jet::Cursor c(*table);
      for (bool ok = c.First(); ok; ok = c.Next()) {
        for (const jet::Value& v : c.values()) {
          if (const auto* d = std::get_if<jet::DateTime>(&v)) (void)jet::FormatDateTime(*d);
        }
      }
    }
  } catch (const jet::JetError& e) {
    return e.what();
  }
  return "";
}

}  // namespace testing_support
