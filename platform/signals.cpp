#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace platform {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler touches nothing but these: lock-free atomics and a write(2).
std::atomic<int> stop_signal{0};
std::atomic<int> wake_write{-1};
std::atomic<int> wake_read{-1};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction previous[sizeof kStopSignals / sizeof kStopSignals[0]];
bool installed = false;

void OnStopSignal(int signal) {
  int none = 0;
  if (!stop_signal.compare_exchange_strong(none, signal)) ::_exit(SignalExitCode(signal));
  const int saved = errno;
  const int fd = wake_write.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
  if (installed) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  stop_signal = 0;
  wake_read = fds[0];
  wake_write = fds[1];
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Restarted calls: a signal must not fail a read or a write somewhere in the run; the waits that
  // are to end early poll the wake descriptor, which no restart hides.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    ::sigaction(kStopSignals[i], nullptr, &previous[i]);
    // Started ignoring it (nohup, a background job of a script): the starter meant it so.
    if (previous[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kStopSignals[i], &action, nullptr);
  }
  installed = true;
  installed_ = true;
}

StopSignals::~StopSignals() {
  if (!installed_) return;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &previous[i], nullptr);
  installed = false;
  ::close(wake_write.exchange(-1));
  ::close(wake_read.exchange(-1));
  stop_signal = 0;
}

int StopSignal() { return stop_signal.load(); }

int StopWakeDescriptor() { return wake_read.load(); }

void ResetStopSignalsInChild(bool ignore) {
  struct sigaction action {};
  action.sa_handler = ignore ? SIG_IGN : SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) {
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    if (now.sa_handler != SIG_IGN) ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace platform
