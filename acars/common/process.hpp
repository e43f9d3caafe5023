#pragma once
// Child processes through one seam: argv as is (no shell), pipes for all three
// streams, no other descriptor inherited, and a time-out after which the child and
// its process group are killed.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace acars {

// Variables that hold the pilot's key: no child ever inherits them.
inline constexpr std::string_view kSecretVariables[] = {"NORVANE_API_KEY", "QUORVANT_API_KEY"};

// Takes kSecretVariables out of this process's own environment, for the children that
// libraries start on their own. Only while no other thread may read the environment.
void drop_secret_variables();

// This process's environment without kSecretVariables: what a child inherits.
std::map<std::string, std::string> inherited_env();

// What to start and how.
struct ProcessSpec {
  // Program and arguments; argv[0] is looked up in the child's PATH when it holds no "/".
  std::vector<std::string> argv;
  // When set, the child's whole environment; otherwise inherited_env().
  std::optional<std::map<std::string, std::string>> env;
  // Variables added to (or replacing in) the environment chosen above.
  std::map<std::string, std::string> env_add;
  // Bytes written to the child's standard input (then closed); keeps secrets off the command line.
  std::string stdin_data;
  // Seconds before the child is killed (SIGKILL); 0 or less waits without limit.
  // The child runs in a process group of its own.
  double timeout_s = 30.0;
  // Working folder of the child; empty keeps the parent's.
  std::string cwd;
  // Most bytes kept of each of stdout and stderr (the rest is read and dropped).
  std::size_t max_output_bytes = std::size_t{16} << 20;
};

// What the child did.
struct ProcessResult {
  // The exit status; for a child ended by a signal, minus the signal number.
  int exit_code = 0;
  std::string stdout_data;
  std::string stderr_data;
  // True when the child was killed because the time-out passed.
  bool timed_out = false;
};

// Runs the child to its end; throws SystemFailure when it cannot be started (e.g. ENOENT
// for a missing program) and BadValue for an empty argv.
ProcessResult run_process(const ProcessSpec& spec);

// A program to start that runs on its own, beyond the life of this one.
struct DetachedSpec {
  // Program and arguments; argv[0] is looked up in the child's PATH when it holds no "/".
  std::vector<std::string> argv;
  // When set, the child's whole environment; otherwise inherited_env().
  std::optional<std::map<std::string, std::string>> env;
  // Working folder of the child; empty keeps the parent's.
  std::string cwd;
  // Bytes written to the program's standard input, which is then closed; empty: /dev/null.
  // Written before start_detached returns, so they should fit a pipe's buffer unless the
  // program reads them at once. Keeps secrets off the command line.
  std::string stdin_data = {};
};

// A started detached program. Nothing here ever kills it. Dropped while the program still runs
// (or before it was waited for), it is handed to a thread of its own that reaps it when it
// ends, so that no finished program stays behind as a zombie.
class DetachedChild {
 public:
  explicit DetachedChild(int pid) : pid_(pid) {}
  DetachedChild(DetachedChild&& other) noexcept;
  DetachedChild& operator=(DetachedChild&& other) noexcept;
  DetachedChild(const DetachedChild&) = delete;
  DetachedChild& operator=(const DetachedChild&) = delete;
  ~DetachedChild();
  int pid() const noexcept { return pid_; }
  // Waits up to `seconds` for the program to end: its exit status (minus the signal
  // number when a signal ended it), or nothing while it still runs. An ended program
  // is reaped once; later calls give the same status.
  std::optional<int> wait_for(double seconds);

 private:
  int pid_;
  std::optional<int> status_;
};

// Starts a program in a session of its own, with its standard streams on /dev/null (its
// input a pipe holding `stdin_data` when given) and no other descriptor inherited, and
// does not wait for it. SystemFailure when it cannot be started (ENOENT for a missing program,
// EACCES or ENOEXEC for a file that cannot run); BadValue for an empty argv.
DetachedChild start_detached(const DetachedSpec& spec);

// Replaces this process with the program `argv[0]` (a path) given `argv`, keeping its
// environment and the descriptors it holds without close-on-exec (the standard streams). Returns
// only when that failed, with the system's error number; BadValue for an empty argv.
int replace_process(const std::vector<std::string>& argv);

// The first runnable regular file of that name in this process's PATH (a name holding "/"
// is checked as it is); nothing when there is none.
std::optional<std::string> find_on_path(const std::string& name);

}  // namespace acars
