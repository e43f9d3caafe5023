/*
 * Lets key and store code run without a real keystore, clock or command. plain_system() gives a
 * VaultSystem whose commands fail and whose environment is empty; FakeKeystore starts from it and
 * sends each command to its own run(), which keeps the secrets in a map. The file helpers let a
 * test set up a folder and look at it afterwards. The systems point back at the fake and at the
 * log vector, so both must outlive them.
 */
#pragma once
// Shared pieces of the key custody and sealing tests: the temporary folder,
// a settable clock, and a fake keystore behind the child-process seam.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "acars/common/clock.hpp"
#include "acars/common/crypto.hpp"
#include "acars/common/process.hpp"
#include "acars/crewcentre/vault.hpp"
#include "tests/support/temp_dir.hpp"

namespace acars::crewcentre::test {

namespace fs = std::filesystem;

using acars::test::TempDir;

// A wall clock the test sets.
class TestClock final : public Clock {
 public:
  explicit TestClock(double wall_s = 1765782000.25) : wall_(wall_s) {}
  double monotonic() const override { return mono_; }
  double wall() const override { return wall_; }
  // Returns at once and moves both clocks; set_wall() moves the wall clock alone, as when the user
  // changes the time.
  void sleep(double s) override {
    mono_ += s;
    wall_ += s;
  }
  void set_wall(double w) { wall_ = w; }

 private:
  double mono_ = 100.0;
  double wall_;
};

// A file that cannot be opened reads as empty, so check that it exists where the difference
// matters.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the content but does not make the folder; a failed write is not reported.
inline void spit(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sets the access and modification times of `p` to `t` (unix seconds).
inline void set_mtime(const fs::path& p, double t) {
  struct utimbuf u {};
  u.actime = u.modtime = static_cast<time_t>(t);
  // In a helper this leaves set_mtime() alone; the test itself goes on.
  ASSERT_EQ(::utime(p.c_str(), &u), 0);
}

// The names in folder `dir`, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // The iterator gives no fixed order.
  std::sort(out.begin(), out.end());
  return out;
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // A file that is not there gives 07777, which cannot be mistaken for 0600.
  if (::stat(p.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

// A system with no keystore, no DPAPI and a recorded log.
inline VaultSystem plain_system(std::vector<std::string>* log = nullptr) {
  VaultSystem s;
  s.os = KeyOs::kLinuxDesktop;
  s.run = [](const ProcessSpec&) -> ProcessResult {
    // ENOENT, as for a program that does not exist.
    throw SystemFailure("no commands in this test", ENOENT);
  };
  s.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  s.find_program = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  if (log != nullptr) s.log = [log](const std::string& line) { log->push_back(line); };
  return s;
}

// The secret service or the macOS keychain as the commands see them.
struct FakeKeystore {
  std::map<std::string, std::string> entries;  // account -> stored text
  std::vector<ProcessSpec> calls;
  // Behaviour knobs.
  bool read_back_different = false;
  // A lookup then throws on Linux and returns a timed-out result on macOS. The other knobs act on
  // the Linux lookup alone.
  bool no_answer_on_get = false;
  int get_exit_code = 0;  // non-zero: the get answers that code
  bool damaged_entry = false;

  static std::string arg_after(const std::vector<std::string>& argv, const std::string& name) {
    // Stops one short of the end, so a name with nothing after it gives an empty string.
    for (std::size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == name) return argv[i + 1];
    return {};
  }

  ProcessResult run(const ProcessSpec& spec) {
    // Recorded first, so calls that go on to fail are kept too.
    calls.push_back(spec);
    const auto& a = spec.argv;
    ProcessResult r;
    if (a.size() >= 2 && a[0] == "/usr/bin/secret-tool") {
      std::string account = arg_after(a, "install");
      if (a[1] == "store") {
        entries[account] = spec.stdin_data;
      } else if (a[1] == "lookup") {
        if (no_answer_on_get) throw SystemFailure("gone", ETIMEDOUT);
        if (get_exit_code != 0) {
          r.exit_code = get_exit_code;
          r.stderr_data = "trouble";
          return r;
        }
        auto it = entries.find(account);
        if (it == entries.end()) {
          r.exit_code = 1;
          return r;
        }
        // damaged_entry wins over read_back_different. The first gives text that is not base64,
        // the second a well-formed 32-byte value that is just not the stored one.
        r.stdout_data = damaged_entry         ? "not*base64"
                        : read_back_different ? base64_encode(std::string(32, 'x'))
                                              : it->second;
      } else if (a[1] == "clear") {
        entries.erase(account);
      }
      return r;
    }
    if (!a.empty() && a[0] == "/usr/bin/security") {
      // The command comes on stdin, not in the arguments, which other processes could list.
      // Splitting at white space is enough as long as account and secret hold none.
      if (a.size() == 2 && a[1] == "-i") {
        // add-generic-password ... -a ACCOUNT -w SECRET
        std::istringstream line(spec.stdin_data);
        std::vector<std::string> words;
        for (std::string w; line >> w;) words.push_back(w);
        entries[arg_after(words, "-a")] = arg_after(words, "-w");
        return r;
      }
      std::string account = arg_after(a, "-a");
      if (a[1] == "find-generic-password") {
        if (no_answer_on_get) {
          r.timed_out = true;
          return r;
        }
        auto it = entries.find(account);
        if (it == entries.end()) {
          // An unknown account is 44 here, where the Linux lookup gives 1.
          r.exit_code = 44;
          return r;
        }
        // The stored text comes back with a line end, which the reader has to take off.
        r.stdout_data = it->second + "\n";
      } else if (a[1] == "delete-generic-password") {
        entries.erase(account);
      }
      return r;
    }
    // Neither tool: the code a shell gives for an unknown command.
    r.exit_code = 127;
    return r;
  }

  // A Linux system whose secret service is this fake.
  VaultSystem linux_system(std::vector<std::string>* log = nullptr) {
    VaultSystem s = plain_system(log);
    s.run = [this](const ProcessSpec& spec) { return run(spec); };
    s.env = [](const std::string& name) -> std::optional<std::string> {
      if (name == "DBUS_SESSION_BUS_ADDRESS") return std::string("unix:path=/fake/bus");
      return std::nullopt;
    };
    s.find_program = [](const std::string& name) -> std::optional<std::string> {
      if (name == "secret-tool") return std::string("/usr/bin/secret-tool");
      return std::nullopt;
    };
    return s;
  }

  // A macOS system whose login keychain is this fake.
  VaultSystem mac_system(std::vector<std::string>* log = nullptr) {
    VaultSystem s = plain_system(log);
    s.os = KeyOs::kMacos;
    s.run = [this](const ProcessSpec& spec) { return run(spec); };
    s.find_program = [](const std::string& name) -> std::optional<std::string> {
      // Known by its full path alone; a bare "security" is not found.
      if (name == "/usr/bin/security") return name;
      return std::nullopt;
    };
    return s;
  }
};

}  // namespace acars::crewcentre::test
