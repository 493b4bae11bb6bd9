#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/signals.h"


namespace platform {
namespace {

// Owns both ends until TakeRead or TakeWrite hands one out. In Fork and Spawn the ends not taken
// close on return; were the parent to keep a write end, its reads would not reach the end of the
// stream.
struct Pipe {
  int read = -1, write = -1;
  // A socket pair instead of a pipe lets writes to a child that has gone fail instead of raising
  // SIGPIPE.
  explicit Pipe(bool socket = false) {
    int fds[2];
    if (socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0 : ::pipe2(fds, O_CLOEXEC) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  int TakeRead() { return std::exchange(read, -1); }
  int TakeWrite() { return std::exchange(write, -1); }
};

// Closes every descriptor from first on except those in keep (sorted).
void CloseAllBut(std::vector<int> keep) {
  // With keep {5, 8} this closes 3 to 4, 6 to 7 and 9 upwards; adjacent or repeated values leave
  // an empty range, which is skipped.
  std::sort(keep.begin(), keep.end());
  unsigned from = 3;
  for (int k : keep) {
    if (static_cast<unsigned>(k) > from) ::syscall(SYS_close_range, from, static_cast<unsigned>(k) - 1, 0u);
    from = std::max(from, static_cast<unsigned>(k) + 1);
  }
  ::syscall(SYS_close_range, from, ~0u, 0u);
}

// Every signal held back in the calling thread while it forks: a handler of the parent's must not
// run in the child before the child has put the signals back to their defaults.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  // In the child, once its handlers are reset: the mask the parent had.
  void ReleaseInChild() const { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

constexpr unsigned kCloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC, which older headers lack

// In a child that cannot go on to exec: its errno to the parent, then the end.
[[noreturn]] void ChildFailed(int status_fd) {
  const int error = errno;
  [[maybe_unused]] const ssize_t n = ::write(status_fd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Fork(const std::function<int(int in, int out)>& body,
                                                 uint64_t memory_limit) {
  Pipe to_child(true), from_child;
  const pid_t parent = ::getpid();
  const uint64_t base = memory_limit != 0 ? AddressSpaceSize() : 0;
  const SignalsHeld held;
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    // A child left behind by a parent that died would run on; it is ended with it instead.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    // A Ctrl+C reaches the whole foreground process group: the parent decides when its workers end.
    ResetStopSignalsInChild(true);
    held.ReleaseInChild();
    CloseAllBut({to_child.read, from_child.write});
    if (memory_limit != 0) {
      const rlimit limit{base + memory_limit, base + memory_limit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    int code = 1;
    try {
      code = body(to_child.read, from_child.write);
    } catch (...) {
    }
    ::_exit(code);
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess);
  child->pid_ = pid;
  child->in_ = to_child.TakeWrite();
  child->out_ = from_child.TakeRead();
  return child;
}

std::unique_ptr<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& args, bool with_input) {
  if (args.empty() || args[0].empty()) throw std::system_error(EINVAL, std::generic_category(), "spawn");
  Pipe out, err, exec_status;
  std::optional<Pipe> in;
  if (with_input) in.emplace(true);
  const int null_in = with_input ? ::fcntl(in->read, F_DUPFD_CLOEXEC, 0) : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_in < 0) throw std::system_error(errno, std::generic_category(), "/dev/null");
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = -1;
  int fork_error = 0;
  {
    // posix_spawn can give the program a group of its own but no parent-death signal: forked
    // here, the child makes only async-signal-safe calls (the parent may have other threads)
    // until exec, and reports a failed exec through a pipe that exec closes.
    const SignalsHeld held;
    pid = ::fork();
    fork_error = errno;
    if (pid == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ResetStopSignalsInChild(false);
      held.ReleaseInChild();
      if (::dup2(null_in, 0) < 0 || ::dup2(out.write, 1) < 0 || ::dup2(err.write, 2) < 0) {
        ChildFailed(exec_status.write);
      }
      // Descriptors the program could keep open past the run (a database's lock among them) go
      // at exec.
      ::syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec);
      ::execvp(argv[0], argv.data());
      ChildFailed(exec_status.write);
    }
  }
  ::close(null_in);
  if (pid < 0) throw std::system_error(fork_error, std::generic_category(), "fork");
  // Set by both sides, so that the group exists whichever runs first.
  ::setpgid(pid, pid);
  std::unique_ptr<ChildProcess> child(new ChildProcess);
  child->pid_ = pid;
  child->own_group_ = true;
  ::close(exec_status.TakeWrite());
  int exec_error = 0;
  ssize_t got;
  while ((got = ::read(exec_status.read, &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    child->Wait();
    throw std::system_error(exec_error, std::generic_category(), "exec");
  }
  child->out_ = out.TakeRead();
  child->err_ = err.TakeRead();
  if (in) child->in_ = in->TakeWrite();
  return child;
}

ChildProcess::~ChildProcess() {
  CloseInput();
  CloseOutput();
  CloseError();
  if (!status_) {
    Kill();
    Wait();
  }
}

void ChildProcess::CloseInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}
void ChildProcess::CloseOutput() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}
void ChildProcess::CloseError() {
  if (err_ >= 0) ::close(err_);
  err_ = -1;
}

void ChildProcess::Kill() {
  if (!status_) ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
}

void ChildProcess::EndGroup(bool wait) {
  if (!own_group_) return;
  siginfo_t info{};
  int rc;
  while ((rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (wait ? 0 : WNOHANG))) < 0 &&
         errno == EINTR) {
  }
  if (rc == 0 && info.si_pid == pid_) ::kill(-pid_, SIGKILL);
}

std::optional<int> ChildProcess::TryWait() {
  if (status_) return status_;
  EndGroup(false);
  int status = 0;
  pid_t w;
  while ((w = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (w == pid_ || (w < 0 && errno == ECHILD)) status_ = w == pid_ ? status : 0;
  return status_;
}

int ChildProcess::Wait() {
  if (status_) return *status_;
  EndGroup(true);
  int status = 0;
  pid_t w;
  while ((w = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  status_ = w == pid_ ? status : 0;
  return *status_;
}

bool ReadSome(int fd, std::string& sink, size_t max_keep) {
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    // Bytes beyond max_keep are still read, then dropped, so the child can go on writing: with
    // max_keep 10 and 8 bytes kept, a read of 5 adds 2.
    if (sink.size() < max_keep) sink.append(buf, std::min(static_cast<size_t>(got), max_keep - sink.size()));
    return true;
  }
}

bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    // send works on sockets, such as a forked child's input(); other descriptors fall back to
    // write.
    if (w < 0 && errno == ENOTSOCK) w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ReadExactly(int fd, void* out, size_t n) {
  char* p = static_cast<char*>(out);
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// The process's address space now, in bytes (0 when it cannot be read).
uint64_t AddressSpaceSize() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long pages = 0;
  const int got = std::fscanf(f, "%llu", &pages);
  std::fclose(f);
  return got == 1 ? pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

int MillisecondsUntil(ChildProcess::Clock::time_point deadline) {
  // Rounding up turns 0.4 ms left into 1, so 0 means the deadline has come and poll does not spin
  // just before it.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ChildProcess::Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

ChildResult CollectChild(ChildProcess& child, ChildProcess::Clock::time_point deadline, size_t max_capture) {
  ChildResult result;
  while ((child.output() >= 0 || child.error() >= 0) && !result.timed_out) {
    pollfd fds[2];
    nfds_t n = 0;
    if (child.output() >= 0) fds[n++] = {child.output(), POLLIN, 0};
    if (child.error() >= 0) fds[n++] = {child.error(), POLLIN, 0};
    const int ready = ::poll(fds, n, MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      // The wait given to poll is capped, so its running out does not prove the deadline; the
      // clock is asked again.
      result.timed_out = MillisecondsUntil(deadline) == 0;
      continue;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      const bool is_out = fds[i].fd == child.output();
      if (!ReadSome(fds[i].fd, is_out ? result.out : result.err, max_capture)) {
        is_out ? child.CloseOutput() : child.CloseError();
      }
    }
  }
  // The streams are closed (or time is up): the end, killing the child at the deadline.
  for (;;) {
    if (result.timed_out) {
      child.Kill();
      result.status = child.Wait();
      break;
    }
    // Asked before the clock, so a child that has ended by now keeps its own status even when the
    // deadline has just passed.
    if (const auto status = child.TryWait()) {
      result.status = *status;
      break;
    }
    if (MillisecondsUntil(deadline) == 0) {
      result.timed_out = true;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  child.CloseOutput();
  child.CloseError();
  return result;
}

}  // namespace platform
