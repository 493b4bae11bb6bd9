#include "engine/run_interruption.h"

#include "platform/signals.h"
#include "platform/text.h"
#include "player/preview_pool.h"

namespace engine {
namespace {

std::string Where(const RunStop& stop) {
  if (stop.phase == RunStop::Phase::kNotStarted) return "Přerušeno před začátkem běhu";
  std::string text =
      platform::Format("Přerušeno po %s z %s záznamů", std::to_string(stop.done), std::to_string(stop.total));
  if (stop.phase == RunStop::Phase::kRemoval) text += " při odstraňování starých záznamů výrobce";
  if (stop.phase == RunStop::Phase::kFolders) text += " při kopírování obrázků adresářů";
  return text;
}

}  // namespace

RunInterrupted::RunInterrupted(const RunStop& stop) : std::runtime_error(Where(stop)), stop_(stop) {}

bool StopRequested() { return platform::StopSignal() != 0; }

void StopAtRowBoundary(RunStop::Phase phase, int done, int total) {
  if (const int signal = platform::StopSignal()) throw RunInterrupted({signal, phase, done, total});
}

void StopAtRowBoundary(player::PreviewPool* pool, const std::optional<size_t>& ticket, int done, int total) {
  // Taken inside the row's guard, a preview whose wait the signal cut short would fail the row;
  // waited for here, the row is either begun with its preview or not begun at all.
  if (pool != nullptr && ticket) pool->Await(*ticket);
  StopAtRowBoundary(RunStop::Phase::kImport, done, total);
}

int StopExitCode(const RunStop& stop) { return platform::SignalExitCode(stop.signal); }

std::string StopMessage(const RunStop& stop, const UpdateJob& job, const RunOptions& options) {
  const std::string where = Where(stop);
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
