#include "player/worker_mode.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/child_process.h"

namespace player {
namespace {

constexpr const char* kWorkerFlag = "--updb-worker";
constexpr const char* kStarterFlag = "--updb-worker-starter";

// This process's command line, as the system keeps it.
std::vector<std::string> OwnArguments() {
  std::vector<std::string> args;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string all;
  char buf[4096];
  ssize_t got;
  while ((got = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(got));
  ::close(fd);
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\0', at);
    args.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return args;
}

// The requests and answers move to descriptors of their own (in, out), and the standard streams
// go to /dev/null, so that nothing the worker's code prints can break into an answer; the memory
// limit (own[3]) is set.
void TakeOwnStreams(const std::vector<std::string>& own, int& in, int& out) {
  in = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (in < 0 || out < 0 || null < 0) ::_exit(1);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  ::close(null);
  const uint64_t memory_limit = std::strtoull(own[3].c_str(), nullptr, 10);
  if (memory_limit != 0) {
    const uint64_t base = platform::AddressSpaceSize();
    const rlimit limit{base + memory_limit, base + memory_limit};
    ::setrlimit(RLIMIT_AS, &limit);
  }
}

// Serves with own's arguments past the memory limit, then more.
[[noreturn]] void RunServe(const WorkerMode::Serve& serve, int in, int out, const std::vector<std::string>& own,
                           const std::vector<std::string>& more = {}) {
  int code = 1;
  try {
    std::vector<std::string> args(own.begin() + 4, own.end());
    args.insert(args.end(), more.begin(), more.end());
    code = serve(in, out, args);
  } catch (...) {
  }
  // What the program would tear down at its end is of no use to a worker.
  ::_exit(code);
}

// The starter's requests, on its input socket: 'S' with a worker's two descriptors (its
// requests' and its answers' ends) attached, then an argument more for that worker (its length
// as 32 bits, its bytes), answered with the new worker's pid (or -errno); 'W' and a pid, answered
// with the wait status once that worker has ended (-1 for none).
[[noreturn]] void ServeAsStarter(const WorkerMode::Serve& serve, const std::vector<std::string>& own) {
  int in = -1, out = -1;
  TakeOwnStreams(own, in, out);
  for (;;) {
    char tag = 0;
    int fds[2] = {-1, -1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
    iovec iov{&tag, 1};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t got;
    while ((got = ::recvmsg(in, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (got <= 0) ::_exit(0);  // the pool is gone; its workers end with the starter
    if (const cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c != nullptr && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof fds))
      std::memcpy(fds, CMSG_DATA(c), sizeof fds);
    int32_t answer = -1;
    if (tag == 'S') {
      uint32_t size = 0;
      std::string more;
      if (!platform::ReadExactly(in, &size, sizeof size)) ::_exit(0);
      more.resize(size);
      if (!platform::ReadExactly(in, more.data(), more.size())) ::_exit(0);
      if (fds[0] < 0 || fds[1] < 0) {
        answer = -EBADF;
      } else {
        const pid_t starter = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
          ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a worker ends with its starter
          if (::getppid() != starter) ::_exit(1);
          ::close(in);
          ::close(out);
          RunServe(serve, fds[0], fds[1], own, {more});
        }
        answer = pid > 0 ? pid : -errno;
      }
    } else if (tag == 'W') {
      int32_t pid = 0;
      if (!platform::ReadExactly(in, &pid, sizeof pid)) ::_exit(0);
      int status = 0;
      pid_t w;
      while ((w = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      answer = w == pid ? status : -1;
    }
    for (const int fd : fds)
      if (fd >= 0) ::close(fd);
    if (!platform::WriteAll(out, &answer, sizeof answer)) ::_exit(0);
  }
}

}  // namespace

WorkerMode::WorkerMode(const char* name, Serve serve) {
  // Every start of the program reads its command line once per mode it registers: a few
  // microseconds.
  const std::vector<std::string> own = OwnArguments();
  if (own.size() < 4 || own[2] != name) return;
  if (own[1] == kStarterFlag) ServeAsStarter(serve, own);
  if (own[1] != kWorkerFlag) return;
  int in = -1, out = -1;
  TakeOwnStreams(own, in, out);
  RunServe(serve, in, out, own);
}

// ---- Workers from a starter ----

struct WorkerStarter::Channel {
  std::unique_ptr<platform::ChildProcess> starter;
  // One request and its answer; false when the starter is gone.
  bool Ask(char tag, const int* fds, const void* extra, size_t extra_size, int32_t& answer) {
    if (!starter || starter->input() < 0) return false;
    iovec iov{&tag, 1};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    if (fds != nullptr) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(2 * sizeof(int));
      std::memcpy(CMSG_DATA(c), fds, 2 * sizeof(int));
    }
    ssize_t sent;
    while ((sent = ::sendmsg(starter->input(), &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (sent != 1) return false;
    if (extra_size > 0 && !platform::WriteAll(starter->input(), extra, extra_size)) return false;
    return platform::ReadExactly(starter->output(), &answer, sizeof answer);
  }
};

WorkerStarter::WorkerStarter(const std::string& name, const std::vector<std::string>& args, uint64_t memory_limit)
    : channel_(std::make_shared<Channel>()) {
  std::vector<std::string> command = {"/proc/self/exe", kStarterFlag, name, std::to_string(memory_limit)};
  command.insert(command.end(), args.begin(), args.end());
  channel_->starter = platform::ChildProcess::Spawn(command, true);
  channel_->starter->CloseError();
}

WorkerStarter::~WorkerStarter() = default;

std::unique_ptr<WorkerProcess> WorkerStarter::Start(const std::string& more) {
  int requests[2], answers[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, requests) != 0)
    throw std::system_error(errno, std::generic_category(), "socketpair");
  if (::pipe2(answers, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(requests[0]);
    ::close(requests[1]);
    throw std::system_error(error, std::generic_category(), "pipe");
  }
  const int theirs[2] = {requests[1], answers[1]};
  int32_t pid = 0;
  std::string extra(sizeof(uint32_t), '\0');
  const auto size = static_cast<uint32_t>(more.size());
  std::memcpy(extra.data(), &size, sizeof size);
  extra += more;
  const bool asked = channel_->Ask('S', theirs, extra.data(), extra.size(), pid);
  ::close(requests[1]);
  ::close(answers[1]);
  if (!asked || pid <= 0) {
    ::close(requests[0]);
    ::close(answers[0]);
    throw std::system_error(asked ? -pid : ECHILD, std::generic_category(), "start a worker");
  }
  return std::unique_ptr<WorkerProcess>(new WorkerProcess(channel_, pid, requests[0], answers[0]));
}

WorkerProcess::WorkerProcess(std::shared_ptr<WorkerStarter::Channel> channel, pid_t pid, int in, int out)
    : channel_(std::move(channel)), pid_(pid), in_(in), out_(out) {}

WorkerProcess::~WorkerProcess() {
  ::close(in_);
  ::close(out_);
  if (!status_) {
    Kill();
    Wait();
  }
}

void WorkerProcess::Kill() {
  // The starter reaps its workers only when asked: until then the pid is this worker's.
  if (!status_) ::kill(pid_, SIGKILL);
}

int WorkerProcess::Wait() {
  if (status_) return *status_;
  int32_t status = -1;
  const int32_t pid = pid_;
  if (!channel_->Ask('W', nullptr, &pid, sizeof pid, status) || status < 0) status = 0;
  status_ = status;
  return *status_;
}

std::unique_ptr<platform::ChildProcess> StartWorker(const std::string& name, const std::vector<std::string>& args,
                                                    uint64_t memory_limit) {
  std::vector<std::string> command = {"/proc/self/exe", kWorkerFlag, name, std::to_string(memory_limit)};
  command.insert(command.end(), args.begin(), args.end());
  std::unique_ptr<platform::ChildProcess> child = platform::ChildProcess::Spawn(command, true);
  child->CloseError();
  return child;
}

}  // namespace player
