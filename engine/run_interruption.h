// A run asked to end by a stop signal (platform/signals.h) ends between two rows: the phases ask
// at each row boundary (the removal's rows, the import's rows, the folder pictures), and the
// first that finds a stop signal recorded throws RunInterrupted. The run then ends as it ends
// after a failure, minus the failure: what is done is committed, the players' processes end, the
// run's own files go, the report says "interrupted", and no question is asked.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/run_options.h"
#include "engine/update_job.h"

namespace engine {

// Where a run was when a stop signal ended it.
struct RunStop {
  enum class Phase {
    kNotStarted,  // before the run began: nothing changed
    kRemoval,     // removing the producer's old rows
    kImport,      // importing the rows
    kFolders,     // copying the folder pictures, every row done
    kAfterRows,   // past every boundary (a question, the end): every row done
  };
  int signal = 0;
  Phase phase = Phase::kImport;
  int done = 0;   // rows of the phase behind it
  int total = 0;  // rows of the phase
};

class RunInterrupted : public std::runtime_error {
 public:
  explicit RunInterrupted(const RunStop& stop);
  const RunStop& stop() const { return stop_; }

 private:
  RunStop stop_;
};

// True once a stop signal has come.
bool StopRequested();

// At a row boundary of phase: throws RunInterrupted once a stop signal has come, done of total
// rows being behind.
void StopAtRowBoundary(RunStop::Phase phase, int done, int total);

// The exit code of a run a stop signal ended: 128 + the signal's number.
int StopExitCode(const RunStop& stop);

// What standard error says of the stopped run: how far it got ("Přerušeno po N z M záznamů")
// and what to do next: nothing after a dry run; otherwise run the job again in update mode, or
// with backups on, undo it.
std::string StopMessage(const RunStop& stop, const UpdateJob& job, const RunOptions& options);

}  // namespace engine
