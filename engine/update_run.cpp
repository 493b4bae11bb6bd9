#include "engine/update_run.h"

#include <algorithm>
#include <chrono>
#include <unistd.h>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "catalogue_db/connection_string.h"
#include "catalogue_db/db_error.h"
#include "catalogue_db/jet_storage.h"
#include "engine/bitmap_tree.h"
#include "engine/dir_pictures.h"
#include "engine/object_index.h"
#include "engine/path_helpers.h"
#include "engine/producer_removal.h"
#include "engine/run_warnings.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "player/preview_pool.h"

namespace engine {
namespace {

catalogue_db::StorageOpener OrJet(catalogue_db::StorageOpener opener, platform::FileSystem& fs) {
  return opener ? std::move(opener) : catalogue_db::JetStorageOpener(fs);
}

// Opens through the run's session while a run is going (a dry run opens its copy).
catalogue_db::StorageOpener ThroughSession(catalogue_db::StorageOpener inner, const std::unique_ptr<RunSession>& session) {
  return [inner = std::move(inner), &session](const std::string& path, bool read_only) {
    return session ? session->Open(inner, path, read_only) : inner(path, read_only);
  };
}

// The real folder of a path that may not exist yet: its nearest existing ancestor resolved, the
// rest appended as written.
std::string RealFolder(platform::FileSystem& fs, const std::string& dir) {
  std::string head = dir;
  std::string tail;
  while (!head.empty()) {
    try {
      std::string real = fs.RealPath(head);
      if (real.empty() || real.back() != '/') real += '/';
      return real + tail;
    } catch (const platform::FsError&) {
    }
    const std::string stripped = head.back() == '/' ? head.substr(0, head.size() - 1) : head;
    const size_t slash = stripped.rfind('/');
    if (slash == std::string::npos) break;
    tail = stripped.substr(slash + 1) + "/" + tail;
    head = stripped.substr(0, slash + 1);
  }
  return dir;
}

}  // namespace

UpdateRun::UpdateRun(UpdateEngine& engine, player::ObjectPlayer& player, ProgressSink& sink, Prompt& prompt,
                     catalogue_db::StorageOpener opener)
    : engine_(engine),
      player_(player),
      sink_(sink),
      prompt_(prompt),
      old_db_("ADOConnectionOldMDB", ThroughSession(OrJet(opener, engine.file_system()), session_),
              engine.path_mapper()),
      new_db_("ADOConnectionNewMDB", ThroughSession(OrJet(opener, engine.file_system()), session_),
              engine.path_mapper()),
      old_table_("TableOldMDB", old_db_),
      new_table_("TableNewMDB", new_db_),
      options_(RunOptions::FromEnvironment()) {}

int RunExitCode(RunEnding ending, size_t error_lines) {
  if (ending == RunEnding::kStopped) return platform::SignalExitCode(platform::StopSignal());
  if (ending != RunEnding::kFinished) return 3;
  return error_lines == 0 ? 0 : 4;
}

void UpdateRun::FinishRun() {
  sink_.SetBusyCursor(false);
  sink_.ArmCloseTimer();
}

bool UpdateRun::TreesOverlap() const {
  platform::FileSystem& fs = engine_.file_system();
  const std::string objects = RealFolder(fs, engine_.job().object_dir);
  const std::string bitmaps = RealFolder(fs, BitmapFolder(engine_.job()));
  const auto below = [](const std::string& a, const std::string& b) {
    return a.size() >= b.size() && platform::NameEquals(a.substr(0, b.size()), b);
  };
  return below(objects, bitmaps) || below(bitmaps, objects);
}

void UpdateRun::ImportWithSearch() {
  std::unique_ptr<ObjectIndex> index;
  if (index_objects_ && !TreesOverlap()) {
    const auto start = std::chrono::steady_clock::now();
    index = std::make_unique<ObjectIndex>(engine_.file_system(), engine_.job().object_dir,
                                          std::min(8u, player::WorkerCount()));
    if (timings_) timings_->index_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The workers leave their pictures in the run's own folder (run_session.h: beside the bitmap
  // folder, in the application's VELORIN folder; a dry run's in its scratch folder), so that each
  // is put in place by a rename. The folder is no change to the catalogue: it is made and removed
  // past the run's recording.
  platform::FileSystem& fs = engine_.own_file_system();
  const std::string run_folder = session_->run_folder();
  std::string picture_dir;
  if (!run_folder.empty()) {
    try {
      picture_dir = run_folder + "previews";
      fs.CreateDirs(picture_dir);
    } catch (const platform::FsError&) {
      picture_dir.clear();
    }
  }
  struct RemoveAfterwards {
    platform::FileSystem& fs;
    const std::string& dir;
    ~RemoveAfterwards() {
      if (dir.empty()) return;
      try {
        // The pool leaves a worker's folder that still holds a picture (one not placed): it goes
        // here, with what it holds.
        for (const platform::DirEntry& e : fs.List(dir, {.include_hidden = true})) {
          const std::string path = dir + "/" + e.name;
          if (!e.is_dir || e.is_link) {
            fs.DeleteFile(path);
            continue;
          }
          for (const platform::DirEntry& f : fs.List(path, {.include_hidden = true})) fs.DeleteFile(path + "/" + f.name);
          fs.RemoveDir(path);
        }
        fs.RemoveDir(dir);
      } catch (const std::exception&) {
        // A leftover hidden folder is harmless and the run's own outcome matters more.
      }
    }
  } remove_afterwards{fs, picture_dir};
  player::ObjectPlayer& player = session_->Player(player_);
  std::unique_ptr<player::PreviewPool> pool;
  try {
    pool = player.MakePool(workers_ != 0 ? workers_ : player::WorkerCount(), picture_dir);
  } catch (const player::PlayerError&) {
    // No pool (no folder for its pictures): the player is called row by row, and says what fails.
  }
  // The bitmap tree's folders are listed once for the import: the run is what writes there, the
  // workers only into their own folder. Without workers the player writes there itself.
  std::optional<platform::ListingsKept> kept;
  if (pool) kept.emplace(engine_.file_system(), BitmapFolder(engine_.job()));
  ImportCatalogue(engine_, new_table_, old_table_, player, sink_, index.get(), pool.get(), timings_);
  // A large tree's index takes a while to free: another thread does it.
  if (index) index_teardown_ = std::jthread([gone = std::move(index)]() mutable { gone.reset(); });
}

void UpdateRun::Warn(const std::vector<std::string>& warnings) {
  for (const std::string& w : warnings) {
    prompt_.ShowNotice(w);
    engine_.report().Warning(w);
  }
}

bool UpdateRun::SetupFailed(const std::string& message) {
  prompt_.ShowMessage(message);
  FinishRun();
  ending_ = RunEnding::kSetupFailed;
  return false;
}

std::string UpdateRun::ForgetLostChanges(const catalogue_db::CommitFailed& failure) {
  // The lost changes are the run's last ones: the rows imported last, then (when the import had
  // not stored that many) the rows removed last.
  RunCounts& counts = engine_.counts();
  const int imports_lost = std::min(failure.lost_before(), counts.imported);
  const int removals_lost = std::min(failure.lost_before() - imports_lost, counts.rows_removed);
  counts.imported -= imports_lost;
  counts.rows_removed -= removals_lost;
  engine_.report().ForgetRows(static_cast<size_t>(removals_lost), static_cast<size_t>(imports_lost));
  return platform::Format(
      "Změny se nepodařilo uložit do databáze %s: %s. Běh byl ukončen; z tohoto běhu v ní zůstalo uloženo "
      "importovaných záznamů %s a odstraněných %s, změny po posledním uložení se neprovedly.",
      failure.file(), failure.cause(), std::to_string(counts.imported), std::to_string(counts.rows_removed));
}

void UpdateRun::EndInterrupted(const RunStop& stop) {
  stop_ = stop;
  ending_ = RunEnding::kStopped;
  engine_.report().set_interrupted();
  std::exception_ptr failure;
  try {
    session_->End(StopExitCode(stop), "", /*interrupted=*/true);
  } catch (...) {
    failure = std::current_exception();  // shown once the run's own files are gone
  }
  if (session_->dry()) {
    old_table_.Close();
    old_db_.Disconnect();
  }
  session_.reset();
  FinishRun();
  if (failure) std::rethrow_exception(failure);
}

void UpdateRun::RunUpdate() {
  session_ = std::make_unique<RunSession>(engine_, options_, &prompt_);
  stop_.reset();
  try {
    try {
      RunSteps();
    } catch (const catalogue_db::CommitFailed& e) {
      // What the summary, the report and the backup say is what the database holds.
      throw catalogue_db::DbError(ForgetLostChanges(e));
    }
  } catch (const RunInterrupted& e) {
    // The rows behind it are committed (RunSteps flushes on its way out).
    EndInterrupted(e.stop());
    return;
  } catch (const std::exception& e) {
    try {
      session_->End(RunExitCode(ending_, error_lines()), e.what(), /*interrupted=*/true);
    } catch (const std::exception&) {
      // The failure that ended the run is the one to show.
    }
    if (session_->dry()) {
      old_table_.Close();
      old_db_.Disconnect();
    }
    session_.reset();
    throw;
  }
  session_->End(RunExitCode(ending_, error_lines()), "");
  // A dry run keeps no connection: letting the database go rolls its changes back now, even
  // when the run stopped at a setup step.
  if (session_->dry()) {
    old_table_.Close();
    old_db_.Disconnect();
  }
  session_.reset();
}

void UpdateRun::RunSteps() {
  const UpdateJob& job = engine_.job();
  ending_ = RunEnding::kInterrupted;
  // A failure leaving the run is shown to the user: what was changed is committed first.
  struct FlushOnExit {
    catalogue_db::CatalogueDb& db;
    ~FlushOnExit() {
      try {
        db.Flush();
      } catch (...) {
      }
    }
  } flush_on_exit{old_db_};
  sink_.SetBusyCursor(true);
  engine_.error_log().Clear();
  engine_.counts() = {};

  old_table_.Close();
  new_table_.Close();
  old_db_.Disconnect();
  new_db_.Disconnect();

  // Before anything can change: the report's place, the dry run's replica.
  try {
    session_->Begin();
  } catch (const std::exception& e) {
    SetupFailed(e.what());
    return;
  }

  try {
    old_db_.SetConnectionString(catalogue_db::BuildConnectionString(job.data_file));
    // The delivery is only read: opened so, with a shared lock, a read-only file works.
    new_db_.SetConnectionString(catalogue_db::BuildConnectionString(job.new_db_path, /*read_only=*/true));
  } catch (const std::exception& e) {
    prompt_.ShowMessage(platform::Format("Nelze vytvořit připojení: %s", catalogue_db::FailureText(e)));
    FinishRun();
    ending_ = RunEnding::kSetupFailed;
    return;
  }

  bitmap_root_ = BitmapRoot(job);
  engine_.report().set_bitmap_root(bitmap_root_);

  try {
    old_table_.Open(job.table_name);
  } catch (const std::exception& e) {
    prompt_.ShowMessage(platform::Format("Nelze otevřít tabulku %s: %s", job.table_name, catalogue_db::FailureText(e)));
    FinishRun();
    ending_ = RunEnding::kSetupFailed;
    return;
  }

  // Everything the run reads is opened before anything changes: a delivery that cannot be read
  // must not leave the producer's old rows removed.
  try {
    new_table_.Open(job.table_name);
    new_table_.First();
  } catch (const std::exception& e) {
    prompt_.ShowMessage(platform::Format("Nelze otevřít tabulku %s: %s", job.table_name, catalogue_db::FailureText(e)));
    FinishRun();
    ending_ = RunEnding::kSetupFailed;
    return;
  }

  Warn(WarningsBeforeRun(job, new_table_, old_table_));

  try {
    session_->BeginBackup();
  } catch (const std::exception& e) {
    SetupFailed(e.what());
    return;
  }

  if (job.IsUpdateProducer()) RemoveProducer(engine_, old_table_, bitmap_root_, sink_, index_objects_);

  sink_.SetStatusText("Probíhá update katalogu VELORIN");

  ImportWithSearch();
  Warn(WarningsAfterRun(job, engine_.counts()));

  old_table_.Close();
  new_table_.Close();

  sink_.SetDescriptionText("Zpracování adresářů...");
  sink_.RepaintPanel();
  {
    platform::ListingsKept kept(engine_.file_system(), BitmapFolder(job));
    // As many copies side by side as previews, up to 8; one at a time where the trees overlap.
    CopyDirPictures(engine_, TreesOverlap() ? 1 : std::min(8u, workers_ != 0 ? workers_ : player::WorkerCount()));
  }
  if (index_teardown_.joinable()) index_teardown_.join();
  sink_.SetDescriptionText("");
  sink_.ProcessMessages();

  old_db_.Flush();  // every change is committed before the run waits for the user
  if (!session_->dry() && !engine_.error_log().empty() &&
      prompt_.AskErrorYesNo("Při provádění došlo k chybám, chcete výpis uložit do souboru?")) {
    if (auto file = prompt_.ChooseSaveFile(log_file_name_, "txt", "Textový soubor (*.txt)|*.txt")) {
      log_file_name_ = *file;
      engine_.error_log().Save(engine_.own_file_system(), *file);
    }
  }

  old_db_.Disconnect();
  new_db_.Disconnect();

  FinishRun();
  ending_ = RunEnding::kFinished;
}

}  // namespace engine
