/*
 * Reads the repair arguments, has jet::RepairFile do the work and reports on the outcome. The
 * report is built from the check made before, the lists of what was mended and left, and the check
 * made after. It is printed only once complete, so a failure on the way gives just its own
 * message.
 */
#include "tools/mdbtool/repair_command.h"

#include <ostream>

#include "jet/repair.h"

namespace mdbtool {

int RepairCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string path;
  bool dry_run = false;
  bool usage = false;
  // The option and the path may come in either order. A second path or another option starting
  // with "--" leads to the usage message.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--dry-run") {
      dry_run = true;
    } else if (path.empty() && !args[i].starts_with("--")) {
      path = args[i];
    } else {
      usage = true;
    }
  }
  if (usage || path.empty()) {
    err << "usage: mdbtool repair DB [--dry-run]\n";
    return 2;
  }
  try {
    const jet::RepairOutcome r = jet::RepairFile(path, dry_run);
    std::string text;
    if (jet::ErrorCount(r.before) == 0) {
      out << "NOTHING TO REPAIR: CHECK PASSED\n";
      return 0;
    }
    const std::string verb = dry_run ? "WOULD MEND " : "MENDED ";
    for (const std::string& line : r.report.mended) text += verb + line + "\n";
    for (const std::string& line : r.report.left) text += "LEFT " + line + "\n";
    for (const jet::TableCheck& t : r.after) {
      for (const jet::CheckError& e : t.errors) text += e.Line() + "\n";
      for (const jet::CheckError& e : t.warnings) text += e.Line() + "\n";
    }
    const size_t left = jet::ErrorCount(r.after);
    const std::string changes = std::to_string(r.report.mended.size()) + " changes";
    if (left == 0) {
      text += dry_run ? "DRY RUN: " + changes + " would mend every fault; nothing was written\n"
                      : "REPAIRED (" + changes + "): CHECK PASSED\n";
    } else if (dry_run) {
      text += "DRY RUN: " + changes + " would leave " + std::to_string(left) + " faults; nothing was written\n";
    } else {
      text += "REPAIR INCOMPLETE (" + changes + (r.written ? "" : ", nothing written") + "): " +
              std::to_string(left) + " faults left\n";
    }
    out << text;
    // A full repair returns 1, not 0, because faults were found; 0 is kept for a file that had
    // none. A dry run returns what its predicted result would.
    return left == 0 ? 1 : 2;
  } catch (const std::exception& e) {
    // Whatever stopped the repair is what is left.
    out << "LEFT " << e.what() << "\n";
    err << "mdbtool: " << e.what() << "\n";
    return 2;
  }
}

}  // namespace mdbtool
