#include "engine/run_session.h"

#include "catalogue_db/db_error.h"
#include "engine/bitmap_tree.h"
#include "engine/path_helpers.h"
#include "platform/text.h"
#include "player/preview_pool.h"

namespace engine {

// Previews go where the recording file system says: into the replica in a dry run, after the
// backup has saved the old one otherwise.
class RunSession::SessionPlayer : public player::ObjectPlayer {
 public:
  SessionPlayer(player::ObjectPlayer& inner, platform::RecordingFileSystem& fs) : inner_(inner), fs_(fs) {}

  void LoadObjectFile(const std::string& path) override {
    Mapped([&] { inner_.LoadObjectFile(fs_.Redirected(path)); });
  }
  void RenderToBitmap(int32_t kind, int16_t options, int32_t width, int32_t height,
                      const std::string& output_path) override {
    // BeginWrite has to precede the render, which overwrites the file. Its result says what kind
    // of change this is and is handed to EndWrite, which is not reached when the render throws.
    const platform::FileChange::Kind change = fs_.BeginWrite(output_path);
    Mapped([&] { inner_.RenderToBitmap(kind, options, width, height, fs_.Redirected(output_path)); });
    fs_.EndWrite(change, output_path);
  }
  void GetObjectExtents(int16_t which, float& x, float& y, float& z) override {
    Mapped([&] { inner_.GetObjectExtents(which, x, y, z); });
  }
  // The pool's pictures are put in place through the engine's file system, which records them.
  std::unique_ptr<player::PreviewPool> MakePool(unsigned workers, const std::string& picture_dir) override {
    return inner_.MakePool(workers, picture_dir);
  }

 private:
  // The inner player sees redirected paths and may name them in its errors, so the message is
  // translated back before it travels on. Exceptions of other types pass unchanged.
  template <typename Op>
  void Mapped(Op&& op) {
    try {
      op();
    } catch (const player::PlayerError& e) {
      throw player::PlayerError(fs_.Unredirected(e.what()));
    }
  }

  player::ObjectPlayer& inner_;
  platform::RecordingFileSystem& fs_;
};

RunSession::RunSession(UpdateEngine& engine, const RunOptions& options, Prompt* prompt)
    : engine_(engine), options_(options), prompt_(prompt) {}

RunSession::~RunSession() {
  engine_.report().StopReadingPreviews();  // its reader reads through this session
  *commit_hook_ = nullptr;
  engine_.set_run_file_system(nullptr);
}

void RunSession::Begin() {
  const UpdateJob& job = engine_.job();
  platform::FileSystem& fs = engine_.own_file_system();
  if (!options_.report_file.empty()) {
    const std::string report = engine_.HostPath(options_.report_file);
    const size_t slash = report.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : report.substr(0, slash + 1);
    if (!fs.DirExists(folder) || fs.DirExists(report)) {
      throw std::runtime_error(platform::Format("Zprávu o běhu nelze zapsat do souboru %s: složka neexistuje", report));
    }
    engine_.report().Start(job, engine_.HostPath(job.new_db_path), engine_.HostPath(job.app_exe_path), options_.dry_run);
    // The previews are read where the run put them: a dry run's in the replica.
    engine_.report().ReadPreviewsWith(
        [this](const std::string& path) {
          return engine_.own_file_system().ReadFile(recording_ ? recording_->Redirected(path) : path);
        },
        fs.ConcurrentCopies(), ReportIsPage(report));
  }
  // A catalogue half put back by an undo is no catalogue to run on: that undo goes first.
  if (!options_.dry_run) RefuseWhileUndoUnfinished();
  // A dry run changes nothing of the catalogue's own: it leaves the VELORIN folder as it is.
  const std::string velorin_dir = ParentFolder(StripTrailingSeparator(BitmapFolder(job)));
  const std::string removed = LeftoversMessage(RemoveLeftovers(fs, job, !options_.dry_run));
  if (!removed.empty() && prompt_ != nullptr) prompt_->ShowNotice(removed);
  if (options_.dry_run) {
    const std::string bitmaps = BitmapFolder(job);
    try {
      scratch_ = std::make_unique<platform::ScratchFolder>(DryRunPrefix(fs, job.data_file, /*own=*/true));
      scratch_lock_ = std::make_unique<RunLock>(fs, scratch_->path());
      const std::string replica = scratch_->path() + "bitmap/";
      if (fs.DirExists(bitmaps)) platform::CopyTree(fs.Resolve(bitmaps), replica);
      recording_ = std::make_unique<platform::RecordingFileSystem>(fs);
      recording_->Redirect(bitmaps, replica, scratch_->path());
    } catch (const platform::FsError& e) {
      throw std::runtime_error(
          platform::Format("Zkušební běh nelze připravit (kopie složky %s): %s", bitmaps, catalogue_db::FailureText(e)));
    }
  } else {
    MakeRunFolder(velorin_dir);
    if (!options_.backup_dir.empty()) {
      recording_ = std::make_unique<platform::RecordingFileSystem>(fs, this);
    } else if (engine_.report().recording()) {
      recording_ = std::make_unique<platform::RecordingFileSystem>(fs);
    }
  }
  if (recording_) engine_.set_run_file_system(recording_.get());
}

void RunSession::MakeRunFolder(const std::string& velorin_dir) {
  platform::FileSystem& fs = engine_.own_file_system();
  std::string velorin;
  try {
    velorin = StripTrailingSeparator(fs.Resolve(velorin_dir)) + "/";
    run_folder_ = std::make_unique<RunFolder>(fs, velorin);
  } catch (const platform::FsError&) {
    // Without it the workers hand their pictures back through memory, and temporary files lie
    // beside their places as they always did: slower, and lost to a killed run, but the same run.
    return;
  }
  // Spelled as the file system spells the places it writes, which start with it.
  std::string bitmaps;
  try {
    bitmaps = fs.Resolve(BitmapFolder(engine_.job()));
  } catch (const platform::FsError&) {
    bitmaps = velorin + "bitmap/";  // made by the run as written
  }
  staged_ = std::make_unique<platform::WritesStagedIn>(bitmaps, run_folder_->path());
}

void RunSession::RefuseWhileUndoUnfinished() {
  platform::FileSystem& fs = engine_.own_file_system();
  const std::string& database = engine_.job().data_file;
  for (const std::string& root : {options_.backup_dir, options_.undo_dir}) {
    if (root.empty()) continue;
    std::optional<std::string> unfinished;
    try {
      unfinished = UnfinishedUndo(fs, CatalogueBackupFolder(fs, engine_.HostPath(root), database));
    } catch (const platform::FsError&) {
      continue;  // no database yet, or no folder of backups: the run says what is wrong
    }
    if (unfinished) {
      throw std::runtime_error(platform::Format(
          "Vrácení běhu zálohovaného v %s nebylo dokončeno; dokončete je příkazem UpdateDatabase --undo %s.",
          *unfinished, engine_.HostPath(engine_.job().app_exe_path)));
    }
  }
}

void RunSession::BeginBackup() {
  if (options_.dry_run || options_.backup_dir.empty()) return;
  const UpdateJob& job = engine_.job();
  backup_ = std::make_unique<RunBackup>(engine_.own_file_system(), engine_.HostPath(options_.backup_dir), job.data_file,
                                        job.IsUpdateProducer() ? "u" : "n", job.producer);
  *commit_hook_ = backup_.get();
}

void RunSession::BeforeChange(const platform::FileChange& change) {
  // No change before the backup exists: the run has not got that far.
  if (!backup_) throw BackupError("Katalog nelze měnit: záloha ještě nebyla vytvořena");
  backup_->BeforeChange(change);
}

void RunSession::End(int exit_code, const std::string& failure, bool interrupted) {
  if (ended_) return;
  ended_ = true;
  engine_.set_run_file_system(nullptr);
  *commit_hook_ = nullptr;
  if (backup_) backup_->Finish(interrupted, engine_.counts().rows_removed, engine_.counts().imported);
  if (engine_.report().recording()) {
    if (recording_) {
      for (const platform::FileChange& c : recording_->changes()) {
        if (c.kind == platform::FileChange::Kind::kCreateDir) engine_.report().FolderCreated(c.path);
      }
    }
    const std::string text = engine_.report().Finish(engine_.error_log().lines(), exit_code, Unmapped(failure));
    const std::string file = engine_.HostPath(options_.report_file);
    engine_.own_file_system().WriteFile(file, ReportIsPage(file) ? engine_.report().Page(engine_.counts(), text) : text);
  }
  staged_.reset();
  run_folder_.reset();
  scratch_.reset();
  scratch_lock_.reset();
}

player::ObjectPlayer& RunSession::Player(player::ObjectPlayer& player) {
  if (!recording_) return player;
  // One wrapper serves the whole run, around the player of the first call.
  if (!player_) player_ = std::make_unique<SessionPlayer>(player, *recording_);
  return *player_;
}

std::shared_ptr<catalogue_db::Storage> RunSession::Open(const catalogue_db::StorageOpener& inner,
                                                        const std::string& path, bool read_only) {
  const std::string& target = engine_.job().data_file;
  if (!options_.dry_run) {
    std::shared_ptr<catalogue_db::Storage> storage = inner(path, read_only);
    // The backup's record is durable before each commit of the changes it lists.
    if (!read_only && !options_.backup_dir.empty()) {
      storage->BeforeEachCommit([hook = commit_hook_] {
        if (*hook != nullptr) (*hook)->Sync();
      });
    }
    return storage;
  }
  bool is_target = path == target;
  if (!is_target) {
    try {
      platform::FileSystem& fs = engine_.own_file_system();
      is_target = fs.RealPath(path) == fs.RealPath(target);
    } catch (const platform::FsError&) {
    }
  }
  if (!is_target) return inner(path, true);
  // The run's changes are made, seen and checked by the database as in a real run, inside one
  // transaction that is rolled back when the connection lets the database go; the catalogue is
  // opened for reading only, and the changes stay in memory over it.
  std::shared_ptr<catalogue_db::Storage> storage = inner(path, /*read_only=*/true);
  storage->DiscardChanges();
  return storage;
}

std::string RunSession::Unmapped(std::string text) const {
  return recording_ ? recording_->Unredirected(text) : text;
}

}  // namespace engine
