#include "platform/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// The status a child ends with: its exit code, or 1000 + the signal that killed it.
int EndOf(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST(StopSignals, TheFirstIsRecordedAndWakesWhatWaitsUntilTheHandlersGo) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    EXPECT_EQ(StopWakeDescriptor(), -1);
    {
      const StopSignals handled;
      const StopSignals again;  // changes nothing, and its end neither
      ASSERT_GE(StopWakeDescriptor(), 0);
      EXPECT_EQ(StopSignal(), 0);
      EXPECT_FALSE(Readable(StopWakeDescriptor()));
      ASSERT_EQ(::raise(signal), 0);
      EXPECT_EQ(StopSignal(), signal);
      EXPECT_TRUE(Readable(StopWakeDescriptor()));
      EXPECT_TRUE(Readable(StopWakeDescriptor())) << "stays readable for every later wait";
    }
    EXPECT_EQ(StopSignal(), 0) << "forgotten with the handlers";
    EXPECT_EQ(StopWakeDescriptor(), -1);
  }
}

// Started ignoring SIGHUP, as under nohup: a hang-up does not end the job, and the other signals
// still do. The handlers before come back afterwards.
TEST(StopSignals, ASignalIgnoredFromTheStartStaysIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
  {
    const StopSignals handled;
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_EQ(StopSignal(), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(StopSignal(), SIGTERM);
  }
  struct sigaction after {};
  ::sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_DFL);
  ::sigaction(SIGHUP, &before, nullptr);
}

TEST(StopSignals, ASecondEndsTheProcessAtOnceWithItsOwnCode) {
  struct Case {
    int first, second;
  } cases[] = {{SIGINT, SIGINT}, {SIGTERM, SIGTERM}, {SIGHUP, SIGHUP}, {SIGINT, SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const StopSignals handled;
      ::raise(c.first);
      if (StopSignal() != c.first) ::_exit(2);
      ::raise(c.second);
      ::_exit(0);  // not reached when the second signal ends the process
    }
    EXPECT_EQ(EndOf(child), 128 + c.second);
  }
}

}  // namespace
}  // namespace platform
