#include "engine/producer_removal.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "catalogue_db/db_error.h"
#include "engine/bitmap_tree.h"
#include "engine/object_index.h"
#include "engine/path_helpers.h"
#include "engine/run_interruption.h"
#include "platform/text.h"
#include "player/preview_pool.h"

namespace engine {

namespace {

// Whether root, a folder right below folder (as the bitmap root lies below the bitmap folder), is
// itself a link. A root that is folder itself, or lies elsewhere, is not judged here.
bool IsLinkRightBelow(platform::FileSystem& fs, const std::string& folder, const std::string& root) {
  if (root.size() <= folder.size() || root.compare(0, folder.size(), folder) != 0) return false;
  std::string name = root.substr(folder.size());
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (name.empty() || name.find('/') != std::string::npos) return false;
  try {
    const std::vector<platform::DirEntry> entries =
        fs.List(folder, {.pattern = name, .literal = true, .include_files = false, .include_hidden = true});
    for (const platform::DirEntry& e : entries) {
      if (e.name == name) return e.is_link;
    }
    return !entries.empty() && entries.front().is_link;
  } catch (const platform::FsError&) {
    return false;
  }
}

}  // namespace

void RemoveProducer(UpdateEngine& engine, catalogue_db::CatalogueTable& target, const std::string& bitmap_root,
                    ProgressSink& sink, bool index_tree) {
  const UpdateJob& job = engine.job();
  platform::FileSystem& fs = engine.file_system();
  sink.SetStatusText(platform::Format("Probíhá update tabulky %s", job.table_name));
  // Outside the GROUPS table the producer names the folder searched; one that could reach
  // outside the bitmap tree is not searched at all.
  const std::optional<std::string> producer_problem =
      platform::EqualsIgnoreAsciiCase(job.table_name, "GROUPS") ? std::nullopt
                                                                 : UnsafeFileNameReason(job.producer, "název výrobce");

  int count = 0;
  for (target.First(); !target.Eof(); target.Next()) {
    if (platform::EqualsIgnoreAsciiCase(target.FieldText("VYROBCE"), job.producer)) ++count;
  }
  sink.ResetProgress(count);
  engine.dir_list().Clear();
  // Previews are deleted, and emptied folders removed, only inside the bitmap tree: a link that
  // leads out of it is not searched, and no folder reached through a link is removed.
  const SearchLimits limits{BitmapFolder(job), false, IsLinkRightBelow(fs, BitmapFolder(job), bitmap_root)};

  // Every row searching the whole tree again costs rows x files; one listing serves them all.
  // Where a link to a folder could take the limits' part, every row searches.
  std::unique_ptr<ObjectIndex> index;
  if (index_tree && count > 1 && !producer_problem && !limits.root_through_link) {
    index = std::make_unique<ObjectIndex>(fs, bitmap_root, std::min(8u, player::WorkerCount()));
    if (index->met_folder_links()) index.reset();
  }
  target.First();
  while (!target.Eof()) {
    if (!platform::EqualsIgnoreAsciiCase(target.FieldText("VYROBCE"), job.producer)) {
      target.Next();
      continue;
    }
    if (StopRequested()) {
      // The folders its deletions emptied go as at the phase's end: a later run would not know them.
      RemoveEmptyDirs(engine);
      StopAtRowBoundary(RunStop::Phase::kRemoval, engine.counts().rows_removed, count);
    }
    const std::string name = target.FieldText("SOUBOR");
    sink.SetDescriptionText(name);
    std::optional<std::string> reason = producer_problem ? producer_problem : UnsafeFileNameReason(name);
    if (reason) {
      engine.error_log().Add(platform::Format(kRowFailed, name, *reason));
    } else {
      const std::string found = FindExisting(fs, index.get(), bitmap_root, name + ".bmp", engine.dir_list(), limits);
      if (!found.empty()) {
        try {
          fs.DeleteFile(found);
          ++engine.counts().previews_removed;
          engine.report().PreviewDeleted(found);
        } catch (const platform::FsError&) {
          // A preview that cannot be deleted (a read-only one, for instance) only stays behind,
          // and keeps its folder.
        }
      }
    }
    engine.report().RowDeleted(target, name);
    try {
      target.Delete();
    } catch (const catalogue_db::CommitFailed&) {
      engine.report().ForgetRows(1, 0);  // the failed call's own row stays
      throw;
    }
    ++engine.counts().rows_removed;
    sink.StepProgress();
    sink.RepaintPanel();
  }

  sink.SetDescriptionText("Zpracování adresářů...");
  sink.RepaintPanel();
  RemoveEmptyDirs(engine);
}

void RemoveEmptyDirs(UpdateEngine& engine) {
  platform::FileSystem& fs = engine.file_system();
  const DirList& dirs = engine.dir_list();
  const size_t count = dirs.size();
  for (size_t i = 0; i < count; ++i) {
    const std::string& dir = dirs[i];
    if (!engine.IsDirEmpty(dir)) continue;
    try {
      fs.RemoveDir(dir);
      ++engine.counts().folders_removed;
      engine.report().FolderRemoved(dir);
    } catch (const platform::FsError&) {
      engine.error_log().Add(platform::Format("Nepodařilo se smazat adresář: %s", dir));
    }
    const std::string picture = StripTrailingSeparator(dir) + ".bmp";
    try {
      fs.DeleteFile(picture);
      engine.report().PictureDeleted(picture);
    } catch (const platform::FsError&) {
      engine.error_log().Add(platform::Format("Nepodařilo se smazat soubor: %s", picture));
    }
  }
}

}  // namespace engine
