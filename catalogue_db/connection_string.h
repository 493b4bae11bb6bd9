// The connection string a catalogue connection is given, and what a connection takes from it.
//
// BuildConnectionString gives the nineteen key=value pairs the catalogue has always used, in
// their order, joined by ';'. ParseConnectionString reads any string of that kind back: pairs
// split at ';' outside quotes, keys compared ignoring letter case and blanks around them, values
// in double or single quotes unquoted (a doubled quote inside stands for one). It requires the
// provider "Microsoft.Jet.OLEDB.4.0" and a "Data Source"; "Mode" decides read-only access;
// every other key is accepted and has no effect here.
#pragma once

#include <string>
#include <string_view>

namespace catalogue_db {

inline constexpr std::string_view kJetProvider = "Microsoft.Jet.OLEDB.4.0";

// data_source goes in as it is. A path holding ';', starting with a quote, or starting or ending
// with a blank would not read back whole, so such a path alone is written in double quotes.
// Mode is "ReadWrite", or "Read" for a database only read (a delivery: a read-only file works).
std::string BuildConnectionString(std::string_view data_source, bool read_only = false);

struct ConnectionSettings {
  std::string data_source;  // as written in the string, not yet mapped to a host path
  bool read_only = false;   // Mode names reading without writing
};

// Throws DbError naming what is wrong: no provider or another one, no data source, an
// unterminated quote, a pair without '=', a Mode this layer does not know.
ConnectionSettings ParseConnectionString(std::string_view text);

}  // namespace catalogue_db
