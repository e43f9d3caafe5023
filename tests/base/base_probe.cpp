// A small program the base tests start as a second process: it saves settings in a
// loop, takes the instance lock, crashes, or reports the pending crash record.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "acars/base/config.hpp"
#include "acars/base/diagnostics.hpp"
#include "acars/base/instance.hpp"

extern char** environ;

namespace {

using namespace acars::base;

int save_loop() {
  // Big enough that a kill often lands inside a write.
  std::string filler(200000, 'x');
  const SettingsFiles files(user_folder());
  for (long i = 0;; ++i) {
    files.save(acars::base::AppSettings(acars::Json{{"url", "https://crew.example"},
                                                    {"key", "k" + std::to_string(i)},
                                                    {"filler", filler},
                                                    {"n", i}}));
  }
}

int take_lock(const std::string& folder, const std::vector<std::string>& args, bool spawn_child) {
  const auto lock = InstanceLock::acquire(std::filesystem::path(folder), start_wait(args));
  if (!lock) {
    std::cout << "busy" << std::endl;
    tell_already_running();
    return 0;
  }
  std::cout << "held" << std::endl;
  if (spawn_child) {
    pid_t pid = 0;
    char sleep_path[] = "/bin/sleep";
    char secs[] = "30";
    char* argv[] = {sleep_path, secs, nullptr};
    // The child must not keep our output pipes open, or the test would wait for it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    const int rc = posix_spawn(&pid, "/bin/sleep", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return 2;
    std::cout << "child " << pid << std::endl;
    return 0;
  }
  // Hold the lock until the test closes our standard input.
  std::string line;
  std::getline(std::cin, line);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  std::vector<std::string> rest(argv + 2, argv + argc);
  if (mode == "save-loop") return save_loop();
  if (mode == "lock" && !rest.empty()) return take_lock(rest[0], rest, false);
  if (mode == "lock-spawn" && !rest.empty()) return take_lock(rest[0], rest, true);
  if (rest.empty()) return 2;
  const std::filesystem::path logs = rest[0];
  if (mode == "crash") {
    setup(logs);
    logger()->info("about to fail");
    // A real invalid access (a page without rights), not one the sanitizers would stop first.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 2;
    *static_cast<volatile int*>(page) = 42;
    return 3;
  }
  if (mode == "abort") {
    setup(logs);
    std::abort();
  }
  if (mode == "throw-main") {
    setup(logs);
    throw std::runtime_error("the main body failed for alice@example.com");
  }
  if (mode == "survive") {
    setup(logs);
    // A fault that something caught would leave text in the dump; the run then ends normally.
    FILE* f = std::fopen((logs / kNativeName).c_str(), "ae");
    if (f == nullptr) return 2;
    std::fputs("Fatal fault: handled elsewhere\n", f);
    std::fclose(f);
    return 0;
  }
  if (mode == "pending") {
    const auto pending = setup(logs);
    std::cout << (pending ? pending->to_json().dump() : std::string("none")) << std::endl;
    return 0;
  }
  return 2;
}
