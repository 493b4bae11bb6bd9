/*
 * Turns a recorded stop signal into an exception at a row boundary, and that exception's RunStop
 * into an exit code and a Czech message. Where supplies both the exception text and the opening of
 * StopMessage, so the two agree.
 */
#include "engine/run_interruption.h"

#include "platform/signals.h"
#include "platform/text.h"

namespace engine {
namespace {

std::string Where(const RunStop& stop) {
  if (stop.phase == RunStop::Phase::kNotStarted) return "Přerušeno před začátkem běhu";
  std::string text =
      platform::Format("Přerušeno po %s z %s záznamů", std::to_string(stop.done), std::to_string(stop.total));
  // Import and after-rows stops get no addition: 3 of 10 reads "Přerušeno po 3 z 10 záznamů".
  if (stop.phase == RunStop::Phase::kRemoval) text += " při odstraňování starých záznamů výrobce";
  if (stop.phase == RunStop::Phase::kFolders) text += " při kopírování obrázků adresářů";
  return text;
}

}  // namespace

RunInterrupted::RunInterrupted(const RunStop& stop) : std::runtime_error(Where(stop)), stop_(stop) {}

bool StopRequested() { return platform::StopSignal() != 0; }

void StopAtRowBoundary(RunStop::Phase phase, int done, int total) {
  // The signal is read once, so the value tested is the one carried to StopExitCode.
  if (const int signal = platform::StopSignal()) throw RunInterrupted({signal, phase, done, total});
}

int StopExitCode(const RunStop& stop) { return platform::SignalExitCode(stop.signal); }

std::string StopMessage(const RunStop& stop, const UpdateJob& job, const RunOptions& options) {
  const std::string where = Where(stop);
  // Tested before dry_run, so a dry run stopped before its start gets this message too.
  if (stop.phase == RunStop::Phase::kNotStarted) return where + "; katalog se nezměnil.";
  if (options.dry_run) return where + "; zkušební běh nic nezměnil.";
  // Rows of a new producer imported halfway would be imported twice by the same job again; the
  // update mode removes them first.
  std::string text = where + ". Hotové změny jsou uloženy; úlohu dokončí nové spuštění s operací u.";
  if (!options.backup_dir.empty()) {
    text += " Změny tohoto běhu vrátí UpdateDatabase --undo " + job.app_exe_path + ".";
  }
  return text;
}

}  // namespace engine
