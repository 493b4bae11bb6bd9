// mdbtool repair DB [--dry-run]: mends what check finds (jet/repair.h) in one transaction of the
// whole file. Prints a line for each change ("MENDED ...", with --dry-run "WOULD MEND ..."),
// one for each fault it leaves ("LEFT ..." with the reason, then the check's ERROR lines), and
// a last line. Returns 0 when there was nothing to mend, 1 when everything was mended (check
// then passes), 2 when faults are left (and for bad usage or a file it cannot open).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace mdbtool {

// args: "repair", then DB and optionally --dry-run (either order).
int RepairCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace mdbtool
