// The program "acars": the command-line client that flies the current booking in a terminal.
#include <string>
#include <vector>

#include "acars/flight/client.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return acars::flight::main(args);
}
