// What a run sets up around itself for the environment's requests (run_options.h): the report,
// the dry run's replica and database copy, the backup. The update run makes one per run.
//
// Begin (a setup step: its failure stops the run before anything changed) puts a recording file
// system in front of the engine's when the run is dry or backed up; End takes it away, writes
// the backup's manifest and the report, and drops the dry run's scratch folder with everything
// rendered into it.
//
// A dry run makes its database changes inside one transaction of the target database that is
// rolled back when the run lets the database go (Storage::DiscardChanges); the source database
// is opened read-only.
//
// Begin also removes what runs of the catalogue that are gone left behind (run_leftovers.h) and
// gives the run a folder of its own for its files: a real run's run folder beside the bitmap
// tree, through which its writes into the tree go (WritesStagedIn); a dry run's scratch folder.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "catalogue_db/storage.h"
#include "engine/catalogue_backup.h"
#include "engine/prompt.h"
#include "engine/run_leftovers.h"
#include "engine/run_options.h"
#include "engine/update_engine.h"
#include "player/object_player.h"
#include "platform/posix_file_system.h"
#include "platform/recording_file_system.h"

namespace engine {

class RunSession : public platform::ChangeWatcher {
 public:
  // prompt: where the removal of leftovers is noted (Prompt::ShowNotice); none when null.
  RunSession(UpdateEngine& engine, const RunOptions& options, Prompt* prompt = nullptr);
  ~RunSession();
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;

  // Throws (a message for the user) when the report cannot be written where asked, the dry
  // run's copies cannot be made, or an undo of the catalogue was begun and not finished.
  void Begin();
  // The backup, taken once the target database is open (a journal left by a crash is rolled
  // back by then) and before anything changes. Throws BackupError.
  void BeginBackup();
  // Hands each change to the backup; a change before the backup exists is refused.
  void BeforeChange(const platform::FileChange& change) override;
  // exit_code and failure go into the report; interrupted: the run was stopped (the backup's
  // record says so). Throws when the report or the backup's record cannot be written.
  void End(int exit_code, const std::string& failure, bool interrupted = false);

  // The player the import is to use: player itself, or one that renders the dry run's previews
  // into the replica and tells the backup of each preview before it is written.
  player::ObjectPlayer& Player(player::ObjectPlayer& player);
  // Opens a database with inner: in a dry run the target database with its changes to be
  // discarded, and any other database read-only.
  std::shared_ptr<catalogue_db::Storage> Open(const catalogue_db::StorageOpener& inner, const std::string& path,
                                              bool read_only);

  bool dry() const { return options_.dry_run; }
  // The dry run's scratch folder (ending with '/'), where the run may keep its own files.
  std::string scratch() const { return scratch_ ? scratch_->path() : std::string(); }
  // The folder (ending with '/') for the run's own files, removed with them at its end: the run
  // folder, or a dry run's scratch folder; "" when none could be made.
  std::string run_folder() const { return run_folder_ ? run_folder_->path() : scratch(); }
  // text with the dry run's replica places named as the catalogue's.
  std::string Unmapped(std::string text) const;

 private:
  class SessionPlayer;

  // Throws while an undo of the catalogue was begun and not finished.
  void RefuseWhileUndoUnfinished();
  // The run folder and the staging of the run's writes in it; neither when it cannot be made.
  void MakeRunFolder(const std::string& velorin_dir);

  UpdateEngine& engine_;
  RunOptions options_;
  Prompt* prompt_;
  std::unique_ptr<RunLock> scratch_lock_;  // let go once the scratch folder is gone
  std::unique_ptr<platform::ScratchFolder> scratch_;
  std::unique_ptr<RunFolder> run_folder_;
  std::unique_ptr<platform::WritesStagedIn> staged_;
  std::unique_ptr<RunBackup> backup_;
  // What the target database's commits reach: the backup while the session has one (the
  // database may outlive the session).
  std::shared_ptr<RunBackup*> commit_hook_ = std::make_shared<RunBackup*>(nullptr);
  std::unique_ptr<platform::RecordingFileSystem> recording_;
  std::unique_ptr<SessionPlayer> player_;
  bool ended_ = false;
};

}  // namespace engine
