// Child processes for work that must not be able to stop or break the program: a forked copy of
// the program running one function, or another program. Either way the child's output comes back
// through pipes, a deadline bounds it, and the ChildProcess object kills and reaps the child when
// it goes, so no child outlives its owner (and a child dies with its parent).
//
// Neither kind answers to the stop signals (signals.h): a forked child ignores them and leaves
// its end to the parent, which ends it with the run; another program runs in a process group of
// its own, out of the reach of a terminal's Ctrl+C, and is killed with everything it started in
// that group.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Forks. The child closes every inherited descriptor but its two pipe ends, limits its address
  // space to its size at the fork plus memory_limit bytes (0: no limit), runs body(in, out) and
  // ends with _exit(body's result) (1 when body throws): no destructors of the parent's objects
  // run in it. in reads what the parent writes to input(); out writes what the parent reads from
  // output(). Throws std::system_error when the pipes or the process cannot be made.
  static std::unique_ptr<ChildProcess> Fork(const std::function<int(int in, int out)>& body, uint64_t memory_limit);

  // Starts args[0] (looked up on PATH when it holds no '/') without a shell, standard input from
  // /dev/null (with_input: from input(), written as Fork's), standard output and error to output()
  // and error(), in a new process group whose number is its pid. It is killed (SIGKILL) when the
  // thread that started it ends, the process included. Throws std::system_error with the reason
  // (an errno value) when it cannot be started.
  static std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string>& args, bool with_input = false);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the child when it is still running and reaps it.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  int input() const { return in_; }    // -1 for a program spawned without input
  int output() const { return out_; }  // -1 once closed
  int error() const { return err_; }   // -1 for a forked child, and once closed
  void CloseInput();
  void CloseOutput();
  void CloseError();

  // SIGKILL to the child; to a started program's whole process group.
  void Kill();
  // The wait status once the child has ended and been reaped, without waiting. What a started
  // program left running in its process group is killed as it is reaped.
  std::optional<int> TryWait();
  // Waits for the end; the wait status.
  int Wait();

 private:
  ChildProcess() = default;

  // When the child is found ended: kills what is left of its process group while the child, not
  // yet reaped, still holds the group's number, so that the number cannot have gone to another.
  void EndGroup(bool wait);

  pid_t pid_ = -1;
  bool own_group_ = false;
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<int> status_;
};

// What a child wrote and how it ended.
struct ChildResult {
  bool timed_out = false;  // killed at the deadline
  int status = 0;          // the wait status
  std::string out, err;    // at most max_capture bytes of each
};

// Reads the child's open output streams until they close, then waits for its end; a child still
// going at the deadline is killed.
ChildResult CollectChild(ChildProcess& child, ChildProcess::Clock::time_point deadline,
                         size_t max_capture = SIZE_MAX);

// Appends what fd holds to sink, keeping at most max_keep bytes in it. False at the end of the
// stream or on a read error.
bool ReadSome(int fd, std::string& sink, size_t max_keep = SIZE_MAX);
// Writes all n bytes, resuming after interrupted and partial writes. False when it cannot (a
// child's input() that the child has closed gives false, not SIGPIPE).
bool WriteAll(int fd, const void* data, size_t n);
// Reads exactly n bytes, resuming after interrupted and partial reads. False at the end of the
// stream or on a read error before all n came.
bool ReadExactly(int fd, void* out, size_t n);
// The process's address space now, in bytes (0 when it cannot be read): the base a limit on its
// growth (RLIMIT_AS) is added to.
uint64_t AddressSpaceSize();
// Milliseconds from now until deadline for poll(): 0 when past, capped at about 12 days.
int MillisecondsUntil(ChildProcess::Clock::time_point deadline);

}  // namespace platform
