#include "engine/producer_removal.h"

#include <optional>

#include "engine/bitmap_tree.h"
#include "engine/path_helpers.h"
#include "platform/text.h"

namespace engine {

void RemoveProducer(UpdateEngine& engine, catalogue_db::CatalogueTable& target, const std::string& bitmap_root,
                    ProgressSink& sink) {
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

  target.First();
  while (!target.Eof()) {
    if (!platform::EqualsIgnoreAsciiCase(target.FieldText("VYROBCE"), job.producer)) {
      target.Next();
      continue;
    }
    const std::string name = target.FieldText("SOUBOR");
    sink.SetDescriptionText(name);
    std::optional<std::string> reason = producer_problem ? producer_problem : UnsafeFileNameReason(name);
    if (reason) {
      engine.error_log().Add(platform::Format("Při zpracování záznamu %s došlo k chybě: %s", name, *reason));
    } else {
      const std::string found = engine.FindFileRecursive(bitmap_root, name + ".bmp");
      if (!found.empty() && fs.FileExists(found)) {
        try {
          fs.DeleteFile(found);
        } catch (const platform::FsError&) {
          // A preview that cannot be deleted only stays behind.
        }
      }
    }
    target.Delete();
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
    } catch (const platform::FsError&) {
      engine.error_log().Add(platform::Format("Nepodařilo se smazat adresář: %s", dir));
    }
    const std::string picture = StripTrailingBackslash(dir) + ".bmp";
    try {
      fs.DeleteFile(picture);
    } catch (const platform::FsError&) {
      engine.error_log().Add(platform::Format("Nepodařilo se smazat soubor: %s", picture));
    }
  }
}

}  // namespace engine
