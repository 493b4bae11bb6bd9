/*
 * Carries out the two commands that work on a catalogue's backups: taking back the last run and
 * listing what is stored. Both begin alike: an engine is given the application's path, reads its
 * settings, and CatalogueFolder then finds the backups of the database those settings name. That
 * order matters, since the folder is looked up by the job's data_file. Messages go through a
 * StreamPrompt to the error stream, and a step that cannot go on has its reason reported there
 * before an exit code is returned.
 */
#include "app/undo.h"

#include <exception>

#include "catalogue_db/db_error.h"
#include "ui/exit_codes.h"
#include "engine/catalogue_backup.h"
#include "engine/catalogue_backup_undo.h"
#include "engine/run_leftovers.h"
#include "engine/run_options.h"
#include "engine/update_engine.h"
#include "platform/text.h"

namespace app {
namespace {

// The settings' messages, on the stream.
class StreamPrompt : public engine::Prompt {
 public:
  // Only a reference is kept, so the stream must outlive the prompt.
  explicit StreamPrompt(std::ostream& out) : out_(out) {}
  void ShowMessage(const std::string& text) override { out_ << platform::Utf8ToLocaleCharset(text) << '\n'; }
  void ShowNotice(const std::string& text) override { ShowMessage(text); }
  // Answers No without printing the question, so a command run from a script never waits for
  // input.
  bool AskErrorYesNo(const std::string&) override { return false; }
  std::optional<std::string> ChooseSaveFile(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }

 private:
  std::ostream& out_;
};

// The catalogue's folder of backups; nullopt (said on prompt) when there is none to read.
std::optional<std::string> CatalogueFolder(engine::UpdateEngine& engine, platform::FileSystem& fs, engine::Prompt& prompt,
                                           const std::function<const char*(const char*)>& env) {
  const engine::RunOptions options = engine::RunOptions::FromEnvironment(env);
  // With no folder to look in, the message names the variable that would supply one, and the
  // caller stops before touching anything.
  if (options.undo_dir.empty()) {
    prompt.ShowMessage(platform::Format("Není známa složka se zálohami: nastavte proměnnou %s (nebo HOME).",
                                        std::string(engine::kBackupVariable)));
    return std::nullopt;
  }
  // The existence test, the lookup and the message all use the mapped path, so the user sees the
  // folder that was really tried.
  const std::string root = engine.HostPath(options.undo_dir);
  if (!fs.DirExists(root)) {
    prompt.ShowMessage(platform::Format("Složka se zálohami neexistuje: %s", root));
    return std::nullopt;
  }
  // Only a file system error becomes nullopt here. Other exceptions pass on through RunUndo and
  // ListBackups, which both call this outside their own try blocks.
  try {
    return engine::CatalogueBackupFolder(fs, root, engine.job().data_file);
  } catch (const platform::FsError& e) {
    prompt.ShowMessage(platform::Format("Databáze katalogu neexistuje: %s (%s)", engine.job().data_file,
                                        catalogue_db::FailureText(e)));
    return std::nullopt;
  }
}

}  // namespace

int RunUndo(const std::string& app_exe, platform::FileSystem& fs, const platform::PathMapper& paths, std::ostream& err,
            const std::function<const char*(const char*)>& env) {
  StreamPrompt prompt(err);
  engine::UpdateEngine engine(fs, paths);
  engine.job().app_exe_path = app_exe;
  if (!engine.ReadSettings(prompt)) return ui::kExitBadInput;
  const std::optional<std::string> folder = CatalogueFolder(engine, fs, prompt, env);
  if (!folder) return ui::kExitBadInput;
  // What a killed run left of its own files goes first, as a run's start removes it.
  const std::string removed = engine::LeftoversMessage(engine::RemoveLeftovers(fs, engine.job(), true));
  // An empty text means there was nothing to report, and no blank line is printed.
  if (!removed.empty()) prompt.ShowNotice(removed);
  try {
    // UndoLastRun returns the text that tells the user what was restored; refusals and failures
    // arrive as exceptions instead.
    prompt.ShowMessage(engine::UndoLastRun(fs, *folder, engine.job().data_file));
    return ui::kExitOk;
  } catch (const engine::BackupError& e) {
    // A refusal is handled apart from the general case below, so that it gets the bad-input code
    // and its own text, not the advice to finish a restore that broke off.
    prompt.ShowMessage(e.what());
    return ui::kExitBadInput;
  } catch (const std::exception& e) {
    prompt.ShowMessage(platform::Format("Vrácení se nepodařilo dokončit (dokončí je další UpdateDatabase --undo): %s",
                                        catalogue_db::FailureText(e)));
    return ui::kExitRunFailed;
  }
}

// Unlike RunUndo, this does not remove leftovers. The list goes to out and messages go to err, so
// the list can be redirected alone.
int ListBackups(const std::string& app_exe, platform::FileSystem& fs, const platform::PathMapper& paths, std::ostream& out,
                std::ostream& err, const std::function<const char*(const char*)>& env) {
  StreamPrompt prompt(err);
  engine::UpdateEngine engine(fs, paths);
  engine.job().app_exe_path = app_exe;
  if (!engine.ReadSettings(prompt)) return ui::kExitBadInput;
  const std::optional<std::string> folder = CatalogueFolder(engine, fs, prompt, env);
  if (!folder) return ui::kExitBadInput;
  try {
    // The heading carries its own line break because it bypasses ShowMessage, which would add one.
    // It is written before the table is built, so if BackupTable throws, the heading is already on
    // out and the reason follows on err.
    out << platform::Utf8ToLocaleCharset(platform::Format("Zálohy katalogu %s ve složce %s:\n", engine.job().data_file, *folder));
    out << platform::Utf8ToLocaleCharset(engine::BackupTable(fs, *folder));
    return ui::kExitOk;
  } catch (const std::exception& e) {
    prompt.ShowMessage(platform::Format("Zálohy nelze vypsat: %s", catalogue_db::FailureText(e)));
    return ui::kExitRunFailed;
  }
}

}  // namespace app
