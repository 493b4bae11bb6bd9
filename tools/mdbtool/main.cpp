// mdbtool: see commands.h.
#include <iostream>

#include "tools/mdbtool/commands.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  const int rc = mdbtool::Run(args, std::cout, std::cerr);
  std::cout.flush();
  return rc;
}
