// The external player with small shell scripts standing in for a catalogue's own program.
#include "player/external_player.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "player/bmp.h"
#include "player/builtin_player.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"
#include "tests/player/test_models.h"

namespace player {
namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;

// The "#!/bin/sh" line and the execute bits let the file be started directly as a program. Without
// the chmod the start itself would fail, and every case would end in the same error.
std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.Write(name, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return path;
}

// A directory iterator promises no order, so the names are sorted before they are compared. Hidden
// files are listed too, which lets a leftover temporary show up under any name.
std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A plain grey picture of 64 x 64 pixels, three bytes each, so 12288 colour bytes. The size
// matters: it matches the 64 x 64 that the tests ask for.
std::string TinyBmp() { return EncodeBmp24(Image{64, 64, std::vector<uint8_t>(64 * 64 * 3, 200)}); }

// The script notes its argument count and first argument, copies the prepared picture to its
// second argument and prints the extents. The line "drawing" comes first, so the player has to
// pick the three numbers out of other output.
TEST(ExternalPlayer, RunsTheProgramWithoutAShellAndReadsItsAnswer) {
  TempDir dir;
  dir.Write("picture.bmp", TinyBmp());
  const std::string program = Script(dir, "player.sh",
                                     "here=$(dirname \"$0\")\n"
                                     "printf '%s\\n' \"$#\" \"$1\" >\"$here/args.txt\"\n"
                                     "cp \"$here/picture.bmp\" \"$2\"\n"
                                     "echo 'drawing'\n"
                                     "echo '1.5 2 0.25'\n");
  // A name a shell would split or expand.
  const std::string object = dir.Write("objects/my chair's $HOME.aco", "proprietary bytes");
  // The preview gets a folder of its own, apart from the script and its notes, so that listing the
  // folder shows just what rendering leaves there.
  const std::string preview = dir / "bitmap/my chair's $HOME.bmp";
  std::filesystem::create_directories(dir.path() / "bitmap");

  ExternalPlayer p(platform::DefaultFileSystem(), program);
  p.LoadObjectFile(object);
  p.RenderToBitmap(2, 0, 64, 64, preview);
  float x, y, z;
  p.GetObjectExtents(0, x, y, z);
  EXPECT_EQ(x, 1.5f);
  EXPECT_EQ(y, 2.0f);
  EXPECT_EQ(z, 0.25f);
  EXPECT_EQ(ReadFileBytes(preview), TinyBmp());
  // The count of 2 and the unchanged path show that the name travelled as one argument. A shell
  // would have split it at the space, taken the apostrophe as an opening quote and expanded $HOME.
  EXPECT_EQ(ReadFileBytes(dir / "args.txt"), "2\n" + object + "\n");
  EXPECT_EQ(Names(dir.path() / "bitmap"), std::vector<std::string>{"my chair's $HOME.bmp"});

  // Asked for extents before any picture, the program is run with a picture thrown away after.
  p.LoadObjectFile(object);
  // Clearing the values keeps the first run's answer from satisfying the next check.
  x = y = z = 0;
  p.GetObjectExtents(0, x, y, z);
  EXPECT_EQ(y, 2.0f);
  // The script copies its 64 x 64 picture whatever is asked, so a request for 32 x 32 meets a
  // picture of the wrong size and must be refused.
  EXPECT_THROW(p.RenderToBitmap(2, 0, 32, 32, preview), PlayerError);
}

// Each case starts with an old preview in place and a script that goes wrong in one way. The error
// must name program, object and cause, and the preview folder must end as it began.
TEST(ExternalPlayer, FailuresQuoteTheProgramAndKeepTheOldPreview) {
  TempDir dir;
  dir.Write("picture.bmp", TinyBmp());
  const std::string object = dir.Write("chair.aco", "proprietary bytes");
  // Shared by the cases that need a good picture, so that they fail for the reason in their name
  // and not for a missing picture.
  const std::string copy = "cp \"$(dirname \"$0\")/picture.bmp\" \"$2\"\n";
  // Several bodies are right except in one point. "exit status" delivers picture and extents yet
  // must fail for its code 3, and "negative extent" prints three numbers, but the -2 makes them no
  // valid answer.
  const struct {
    const char* name;
    std::string body;
    std::vector<std::string> expected;  // parts of the message
  } cases[] = {
      {"exit status", copy + "echo 'unknown format version 7' >&2\necho '1 1 1'\nexit 3\n", {"kódem 3", "unknown format version 7"}},
      {"no picture", "echo 'cannot draw' >&2\necho '1 1 1'\n", {"nevytvořil obrázek", "cannot draw"}},
      {"not a BMP", "echo PNG >\"$2\"\necho '1 1 1'\n", {"není BMP"}},
      {"no extents", copy + "echo 'done'\n", {"nevypsal rozměry", "done"}},
      {"two numbers", copy + "echo '1 2'\n", {"nevypsal rozměry"}},
      {"negative extent", copy + "echo '1 -2 3'\n", {"nevypsal rozměry"}},
      {"killed", copy + "kill -9 $$\n", {"signálem 9"}},
      {"too slow", "exec sleep 10\n", {"neskončil"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    const std::string preview = out.Write("chair.bmp", "old preview");
    // The script is rewritten in the outer folder for each case, because it looks for picture.bmp
    // beside itself.
    const std::string program = Script(dir, "player.sh", c.body);
    // The limit of 1.5 s leaves the quick scripts ample time and is well under the 10 s sleep.
    // That script uses exec, so the sleep takes over the shell's process instead of running as its
    // child.
    ExternalPlayer p(platform::DefaultFileSystem(), program, std::chrono::milliseconds(1500));
    p.LoadObjectFile(object);
    try {
      p.RenderToBitmap(2, 0, 64, 64, preview);
      ADD_FAILURE() << "no failure";
    } catch (const PlayerError& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find(program), std::string::npos) << m;
      EXPECT_NE(m.find(object), std::string::npos) << m;
      for (const std::string& part : c.expected) EXPECT_NE(m.find(part), std::string::npos) << m;
    }
    EXPECT_EQ(ReadFileBytes(preview), "old preview");
    EXPECT_EQ(Names(out.path()), std::vector<std::string>{"chair.bmp"});  // no temporary left behind
  }

  // Construction and loading stand outside the try block: a program that does not exist is to be
  // reported when it is first run, not before.
  ExternalPlayer missing(platform::DefaultFileSystem(), (dir / "no-such-program").c_str());
  missing.LoadObjectFile(object);
  try {
    missing.RenderToBitmap(2, 0, 64, 64, dir / "x.bmp");
    ADD_FAILURE() << "no failure";
  } catch (const PlayerError& e) {
    EXPECT_NE(std::string(e.what()).find("Nelze spustit externí prohlížeč " + (dir / "no-such-program")),
              std::string::npos) << e.what();
  }
  // A missing object is reported by the load itself, so this needs no render call and no working
  // program.
  EXPECT_THROW(missing.LoadObjectFile(dir / "no-such-object.aco"), PlayerError);
}

// The dynamic_cast gives null for the wrong class. Each temporary owner lives until the end of its
// statement, so the raw pointer is still valid when it is tested.
TEST(ObjectPlayerFactory, ExternalWhenTheVariableNamesAProgram) {
  auto& fs = platform::DefaultFileSystem();
  EXPECT_NE(dynamic_cast<ExternalPlayer*>(MakeObjectPlayer(fs, "/opt/catalogue/player").get()), nullptr);
  EXPECT_NE(dynamic_cast<BuiltinPlayer*>(MakeObjectPlayer(fs, "").get()), nullptr);
  EXPECT_NE(dynamic_cast<BuiltinPlayer*>(MakeObjectPlayer(fs, std::nullopt).get()), nullptr);

  // The environment belongs to the whole process. Unsetting the variable below tests the default
  // and also keeps later tests from getting an external player.
  setenv(kExternalPlayerVariable, "/opt/catalogue/player", 1);
  EXPECT_NE(dynamic_cast<ExternalPlayer*>(CreateObjectPlayer(fs).get()), nullptr);
  unsetenv(kExternalPlayerVariable);
  EXPECT_NE(dynamic_cast<BuiltinPlayer*>(CreateObjectPlayer(fs).get()), nullptr);
}

}  // namespace
}  // namespace player
