#include "app/undo.h"

#include <exception>

#include "catalogue_db/db_error.h"
#include "ui/exit_codes.h"
#include "engine/catalogue_backup.h"
#include "engine/run_leftovers.h"
#include "engine/run_options.h"
#include "engine/update_engine.h"
#include "platform/text.h"

namespace app {
namespace {

// The settings' messages, on the stream.
class StreamPrompt : public engine::Prompt {
 public:
  explicit StreamPrompt(std::ostream& out) : out_(out) {}
  void ShowMessage(const std::string& text) override { out_ << platform::Utf8ToLocaleCharset(text) << '\n'; }
  void ShowNotice(const std::string& text) override { ShowMessage(text); }
  bool AskErrorYesNo(const std::string&) override { return false; }
  std::optional<std::string> ChooseSaveFile(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }

 private:
  std::ostream& out_;
};

}  // namespace

int RunUndo(const std::string& app_exe, platform::FileSystem& fs, const platform::PathMapper& paths, std::ostream& err,
            const std::function<const char*(const char*)>& env) {
  StreamPrompt prompt(err);
  const engine::RunOptions options = engine::RunOptions::FromEnvironment(env);
  if (options.backup_dir.empty()) {
    prompt.ShowMessage(platform::Format("Není nastavena složka se zálohami: proměnná %s.", std::string(engine::kBackupVariable)));
    return ui::kExitBadInput;
  }
  engine::UpdateEngine engine(fs, paths);
  engine.job().app_exe_path = app_exe;
  if (!engine.ReadSettings(prompt)) return ui::kExitBadInput;
  // What a killed run left of its own files goes first, as a run's start removes it.
  const std::string removed = engine::LeftoversMessage(engine::RemoveLeftovers(fs, engine.job(), true));
  if (!removed.empty()) prompt.ShowNotice(removed);
  try {
    prompt.ShowMessage(engine::UndoLastRun(fs, engine.HostPath(options.backup_dir), engine.job().data_file));
    return ui::kExitOk;
  } catch (const engine::BackupError& e) {
    prompt.ShowMessage(e.what());
    return ui::kExitBadInput;
  } catch (const std::exception& e) {
    prompt.ShowMessage(platform::Format("Vrácení se nepodařilo dokončit: %s", catalogue_db::FailureText(e)));
    return ui::kExitRunFailed;
  }
}

}  // namespace app
