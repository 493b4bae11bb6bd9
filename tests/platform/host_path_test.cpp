/*
 * Checks how a host path is split as text into its folder, its prefix and its name.
 */
#include "platform/host_path.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Except in the two rows ending in a slash below "/", prefix and name joined give the path back;
// there the prefix alone does.
TEST(HostPath, FolderPrefixAndNameOfEveryShapeOfPath) {
  struct Case {
    const char *path, *folder, *prefix, *name;
  } cases[] = {
      {"/srv/Veru.mdb", "/srv", "/srv/", "Veru.mdb"},
      {"/Veru.mdb", "/", "/", "Veru.mdb"},
      {"Veru.mdb", ".", "", "Veru.mdb"},
      {"/srv/bitmap/", "/srv", "/srv/bitmap/", ""},  // a folder's own folder; its prefix is itself
      {"/srv/bitmap//", "/srv", "/srv/bitmap//", ""},
      {"/", "/", "/", ""},
      {"", ".", "", ""},
      {"a/b", "a", "a/", "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(FolderPrefix(c.path), c.prefix) << c.path;
    EXPECT_EQ(NameOf(c.path), c.name) << c.path;
  }
}

}  // namespace
}  // namespace platform
