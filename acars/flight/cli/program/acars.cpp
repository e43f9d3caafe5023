// The program "acars": the command-line client that flies the current booking in a terminal.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "acars/flight/cli/cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const int code = acars::flight::main(args);
  if (code == 130) {
    // After Ctrl-C the position sender's thread may still be in its last exchange; the exit
    // handlers would tear down the TLS library under it. Everything worth keeping is on disk.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}
