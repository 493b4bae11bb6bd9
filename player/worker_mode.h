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

}  // namespace player
