// Worker processes that start clean: this program started again (/proc/self/exe) with a worker
// mode on its command line, never a fork of a process that may have threads (after such a fork
// only async-signal-safe calls are sound, and a worker goes on into the loader and the drawing).
//
// A mode is registered by a WorkerMode object at namespace scope in the code that serves it.
// When the program starts again in that mode, the object's constructor serves the parent while
// the program's objects are being constructed, before main and before any thread exists, and
// the process ends there. A mode's code must therefore not use objects of other source files
// constructed at namespace scope (function-local statics and constants are fine).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <string>
#include <vector>

namespace platform {
class ChildProcess;
}

namespace player {

class WorkerMode {
 public:
  // Serves requests read from in, answers written to out; the result is the exit status. args
  // are those StartWorker was given.
  using Serve = std::function<int(int in, int out, const std::vector<std::string>& args)>;
  WorkerMode(const char* name, Serve serve);
};

// Starts this program in the mode name with args: its input() carries the requests, its
// output() the answers (error() is closed; the worker's own standard streams go nowhere). The
// worker's address space may grow by memory_limit bytes past its size as it starts (0: no
// limit). Throws std::system_error when the process cannot be started.
std::unique_ptr<platform::ChildProcess> StartWorker(const std::string& name, const std::vector<std::string>& args,
                                                    uint64_t memory_limit);

class WorkerProcess;

// Starts many workers of one mode at the cost of one start of the program: the program is
// started again once, as a starter in the mode, and forks a worker for each Start. The starter is
// single-threaded and has done nothing but start, so that a fork of it is as clean as a start of
// the program. Its workers end with it; it ends when the last WorkerStarter and WorkerProcess of
// it are gone.
class WorkerStarter {
 public:
  // As StartWorker; throws std::system_error when the starter cannot be started.
  WorkerStarter(const std::string& name, const std::vector<std::string>& args, uint64_t memory_limit);
  ~WorkerStarter();
  WorkerStarter(const WorkerStarter&) = delete;
  WorkerStarter& operator=(const WorkerStarter&) = delete;

  // A new worker, given the starter's arguments and then more; throws std::system_error when
  // none can be started (the starter is gone, or could not fork).
  std::unique_ptr<WorkerProcess> Start(const std::string& more);

  struct Channel;

 private:
  std::shared_ptr<Channel> channel_;
};

// A worker from a WorkerStarter: input() carries its requests, output() its answers. Going, it
// kills the worker if it still runs and reaps it.
class WorkerProcess {
 public:
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  int input() const { return in_; }
  int output() const { return out_; }
  void Kill();
  // Waits for the worker's end; the wait status (0 when the starter could not tell it).
  int Wait();

 private:
  friend class WorkerStarter;
  WorkerProcess(std::shared_ptr<WorkerStarter::Channel> channel, pid_t pid, int in, int out);

  std::shared_ptr<WorkerStarter::Channel> channel_;
  pid_t pid_;
  int in_, out_;
  std::optional<int> status_;
};

}  // namespace player
