// mdbtool: see commands.h.
#include <csignal>
#include <iostream>

#include "tools/mdbtool/commands.h"

namespace {

// One line a command; docs/mdbtool.md gives the formats.
constexpr char kHelp[] =
    "mdbtool " UPDB_VERSION ": the command line of the .mdb (Jet 3 and Jet 4) engine\n"
    "\n"
    "usage:\n"
    "  mdbtool tables DB                              user tables, one a line, in the catalogue's order\n"
    "  mdbtool schema DB TABLE                        the table's definition as JSON\n"
    "  mdbtool export DB TABLE                        every row as one JSON object a line\n"
    "  mdbtool check DB                               a consistency check of the whole file\n"
    "  mdbtool repair DB [--dry-run]                  mends what check finds, from the rows\n"
    "  mdbtool create DEFINITION.json OUT.mdb [--force]  a new Jet 4 database from a definition\n"
    "  mdbtool insert DB TABLE ROWS.jsonl             appends rows (JSON lines), indexes kept in step\n"
    "  mdbtool delete DB TABLE COLUMN VALUE           deletes the rows whose COLUMN equals VALUE (JSON)\n"
    "  mdbtool --help | --version\n"
    "\n"
    "exit status: 0 success (repair: nothing to mend); 1 check found faults, insert refused rows\n"
    "or repair mended every fault; 2 bad usage, a missing file or table, a file that is not a\n"
    "readable database, repair left faults, or any other failure.\n"
    "See mdbtool(1) for the value encoding and the formats.\n";

}  // namespace

// Answers --help and --version itself and passes everything else to mdbtool::Run, whose result
// becomes the exit status.
int main(int argc, char** argv) {
  // A file-size limit then fails the write with EFBIG, which is reported and rolled back,
  // instead of ending the process halfway through a page.
  std::signal(SIGXFSZ, SIG_IGN);
  // Has to come before the first output, since the effect of a later call is up to the
  // implementation. From here on std::cout should not be mixed with printf, as the order of their
  // output is no longer kept.
  std::ios::sync_with_stdio(false);
  // The program's own name is dropped, so args[0] is the command's name, as the commands expect.
  std::vector<std::string> args(argv + 1, argv + argc);
  // Only a lone option counts: with a second argument, even --help goes to Run.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kHelp;
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "mdbtool " UPDB_VERSION "\n";
    return 0;
  }
  const int rc = mdbtool::Run(args, std::cout, std::cerr);
  // Pushes buffered results out before the status is returned.
  std::cout.flush();
  return rc;
}
