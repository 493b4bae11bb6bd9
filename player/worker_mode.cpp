#include "player/worker_mode.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/child_process.h"

namespace player {
namespace {

constexpr const char* kWorkerFlag = "--updb-worker";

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

uint64_t AddressSpaceSize() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long pages = 0;
  const int got = std::fscanf(f, "%llu", &pages);
  std::fclose(f);
  return got == 1 ? pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// The requests and answers move to descriptors of their own, and the standard streams go to
// /dev/null, so that nothing the worker's code prints can break into an answer.
[[noreturn]] void ServeAndEnd(const WorkerMode::Serve& serve, const std::vector<std::string>& own) {
  const int in = ::fcntl(0, F_DUPFD_CLOEXEC, 3), out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (in < 0 || out < 0 || null < 0) ::_exit(1);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  ::close(null);
  const uint64_t memory_limit = std::strtoull(own[3].c_str(), nullptr, 10);
  if (memory_limit != 0) {
    const uint64_t base = AddressSpaceSize();
    const rlimit limit{base + memory_limit, base + memory_limit};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  int code = 1;
  try {
    code = serve(in, out, std::vector<std::string>(own.begin() + 4, own.end()));
  } catch (...) {
  }
  // What the program would tear down at its end is of no use to a worker.
  ::_exit(code);
}

}  // namespace

WorkerMode::WorkerMode(const char* name, Serve serve) {
  // Every start of the program reads its command line once per mode it registers: a few
  // microseconds.
  const std::vector<std::string> own = OwnArguments();
  if (own.size() >= 4 && own[1] == kWorkerFlag && own[2] == name) ServeAndEnd(serve, own);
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
