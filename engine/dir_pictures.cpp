#include "engine/dir_pictures.h"

#include "engine/bitmap_tree.h"
#include "engine/path_helpers.h"
#include "platform/text.h"

namespace engine {

void CopyDirPictures(UpdateEngine& engine) {
  platform::FileSystem& fs = engine.file_system();
  const UpdateJob& job = engine.job();
  const DirList& dirs = engine.dir_list();
  const size_t count = dirs.size();
  BitmapTreeCheck tree_check(engine.own_file_system(), job);
  for (size_t i = 0; i < count; ++i) {
    const std::string source = StripTrailingSeparator(dirs[i]) + ".dir";
    if (!fs.FileExists(source)) continue;
    const std::string target = WithBmpExtension(BitmapFolder(job) + RelativeToBase(job.object_dir, source));
    try {
      // A place outside the bitmap tree gets neither folders nor the picture: a failed copy.
      // Judged on the disk itself, not on a dry run's copy of the tree, which lies elsewhere.
      tree_check.Require(target);
      try {
        fs.CreateDirs(ParentFolder(target));
      } catch (const platform::FsError&) {
        // Shows up as the failed copy that follows.
      }
      fs.CopyFile(source, target);
      ++engine.counts().pictures;
      engine.report().PictureCopied(source, target);
    } catch (const platform::FsError&) {
      engine.error_log().Add(platform::Format("Nepodařilo se zkopírovat soubor: %s", source));
    }
  }
}

}  // namespace engine
