// The signals by which a user or the system asks a batch run to end: SIGINT (Ctrl+C), SIGTERM
// (kill, a shutdown) and SIGHUP (the terminal went away).
//
// While a StopSignals object lives, the first of them only records itself: the run looks at
// StopSignal() where it can end cleanly (between rows) and ends there, with what it did kept. A
// second one ends the process at once with its own exit code (128 + its number), as a user who
// asks twice means it; the database's journal keeps the file whole even then.
//
// A signal the process was started ignoring (SIGHUP under nohup, SIGINT in a script's background
// job) stays ignored.
//
// A wait that must not outlast the request puts StopWakeDescriptor() among the descriptors it
// polls: it becomes readable when the first stop signal comes and stays so.
#pragma once

namespace platform {

class StopSignals {
 public:
  // Installs the handlers; the earlier ones come back when the object goes, and what was
  // recorded is forgotten. While one lives, another one changes nothing.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  bool installed_ = false;
};

// The first stop signal that came while a StopSignals object lives; 0 for none.
int StopSignal();
// Readable once StopSignal() is not 0; -1 while no StopSignals object lives.
int StopWakeDescriptor();

// The exit code of a process the signal ended, as shells number it.
constexpr int SignalExitCode(int signal) { return 128 + signal; }

// In a child process between fork and exec (or the start of its own work): the stop signals not
// ignored go back to their default (ignore: are ignored). Async-signal-safe.
void ResetStopSignalsInChild(bool ignore);

}  // namespace platform
