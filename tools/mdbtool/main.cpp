// mdbtool: see commands.h.
#include <csignal>
#include <iostream>

#include "tools/mdbtool/commands.h"

int main(int argc, char** argv) {
  // A file-size limit then fails the write with EFBIG, which is reported and rolled back,
  // instead of ending the process halfway through a page.
  std::signal(SIGXFSZ, SIG_IGN);
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  const int rc = mdbtool::Run(args, std::cout, std::cerr);
  std::cout.flush();
  return rc;
}
