// What a child process does with the signals and the processes around it: a started program in a
// process group of its own, killed with what it started there, and with the thread that started
// it; a forked child out of the stop signals' reach.
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/signals.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

// Whether a process with that number runs (a zombie, dead but not yet reaped by whoever
// inherited it, does not).
bool Running(pid_t pid) {
  try {
    const std::string stat = testing_support::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
  } catch (const std::runtime_error&) {
    return false;
  }
}

// Ending is asynchronous once the signal is sent: waits a while for it.
bool Ends(pid_t pid) {
  for (int i = 0; i < 2000 && Running(pid); ++i) std::this_thread::sleep_for(5ms);
  return !Running(pid);
}

// The first line the child writes: the program prints the numbers it is asked for.
std::string FirstLine(ChildProcess& child) {
  std::string out;
  while (out.find('\n') == std::string::npos && ReadSome(child.output(), out)) {
  }
  return out.substr(0, out.find('\n'));
}

TEST(ChildProcess, AProgramRunsInAGroupOfItsOwnThatEndsWithIt) {
  struct Case {
    const char* name;
    const char* script;  // prints the pid of what it starts in the background
    bool killed;         // else it ends by itself, leaving its background process
  } cases[] = {
      {"killed while it waits", "sleep 30 & echo $!; wait", true},
      {"ended by itself", "sleep 30 >/dev/null 2>&1 & echo $!", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = ChildProcess::Spawn({"/bin/sh", "-c", c.script});
    const pid_t started = std::stoi(FirstLine(*child));
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    EXPECT_EQ(::getpgid(started), child->pid());
    EXPECT_NE(::getpgid(child->pid()), ::getpgrp()) << "out of the reach of a terminal's Ctrl+C";
    if (c.killed) {
      child->Kill();
      EXPECT_TRUE(WIFSIGNALED(child->Wait()));
    } else {
      const ChildResult r = CollectChild(*child, ChildProcess::Clock::now() + 20s);
      EXPECT_FALSE(r.timed_out);
      EXPECT_TRUE(WIFEXITED(r.status));
    }
    EXPECT_TRUE(Ends(started)) << "what it started in its group";
  }
}

TEST(ChildProcess, AProgramDiesWithTheProcessThatStartedIt) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t owner = ::fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    auto child = ChildProcess::Spawn({"sleep", "30"});
    const pid_t pid = child->pid();
    [[maybe_unused]] const ssize_t n = ::write(pipe_fds[1], &pid, sizeof pid);
    ::pause();
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  pid_t program = 0;
  ASSERT_EQ(::read(pipe_fds[0], &program, sizeof program), static_cast<ssize_t>(sizeof program));
  ::close(pipe_fds[0]);
  ASSERT_TRUE(Running(program));
  ::kill(owner, SIGKILL);  // no destructor runs: only the parent-death signal can end it
  ::waitpid(owner, nullptr, 0);
  EXPECT_TRUE(Ends(program));
}

TEST(ChildProcess, AProgramThatCannotBeStartedGivesTheReason) {
  TempDir dir;
  const std::string not_executable = dir.Write("plain.txt", "text");
  struct Case {
    std::string program;
    int error;
  } cases[] = {{dir / "missing", ENOENT}, {not_executable, EACCES}, {"no-such-program-on-the-path", ENOENT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    try {
      ChildProcess::Spawn({c.program, "x"});
      ADD_FAILURE() << "started";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error);
    }
  }
}

TEST(ChildProcess, TheStopSignalsAreTheParentsAlone) {
  const StopSignals handled;
  // A forked child ignores them: a Ctrl+C reaches the whole foreground group, and the parent
  // decides when its workers end. Its handler, had it kept it, would wake the parent.
  auto worker = ChildProcess::Fork(
      [](int in, int) {
        char c;
        while (::read(in, &c, 1) < 0) {
        }
        return 7;
      },
      0);
  ::kill(worker->pid(), SIGINT);
  ::kill(worker->pid(), SIGTERM);
  worker->CloseInput();
  const int status = worker->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
  EXPECT_EQ(StopSignal(), 0);
  // A started program gets them as any program does.
  auto program = ChildProcess::Spawn({"sleep", "30"});
  ::kill(program->pid(), SIGTERM);
  const int ended = program->Wait();
  EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGTERM);
  EXPECT_EQ(StopSignal(), 0);
}

}  // namespace
}  // namespace platform
