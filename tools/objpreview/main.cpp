// objpreview MODEL OUT.bmp [--size N]
//
// For catalogue maintainers: what the update run makes of one object file. Writes the preview the
// run would write (64 x 64 unless --size says otherwise) at OUT.bmp, prints the extents "x y z" as
// the run measures them (it stores each times 1000) and the format the built-in player recognised
// by the file's content. With UPDATE_DATABASE_PLAYER set, the external program draws and measures,
// as in the run. A file the run would fail fails here with the same message, on standard error.
//
// Exit codes: 0 done, 1 the object failed, 2 bad command line.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/file_system.h"
#include "player/builtin_player.h"
#include "player/object_player.h"

namespace {

// A bad command line gets the first line and a pointer to --help; --help gets it all.
constexpr const char* kUsage = "Použití: objpreview MODEL VYSTUP.bmp [--size N]\n";
constexpr const char* kMore = "Více: objpreview --help\n";
constexpr const char* kHelp =
    "Zapíše do VYSTUP.bmp náhled objektu MODEL, jaký by zapsal běh UpdateDatabase,\n"
    "a vypíše rozměry \"x y z\", jak je běh změří (a uloží krát 1000), a formát\n"
    "souboru poznaný podle obsahu. Soubor, na kterém by běh selhal, selže i zde,\n"
    "se stejnou zprávou.\n"
    "\n"
    "  --size N       náhled N x N pixelů (výchozí 64)\n"
    "  -h, --help     vypíše tuto nápovědu\n"
    "  -V, --version  vypíše verzi\n"
    "\n"
    "UPDATE_DATABASE_PLAYER=PROGRAM: náhled kreslí a objekt měří tento program,\n"
    "jako při běhu (PROGRAM MODEL VYSTUP.bmp; vypíše \"x y z\").\n"
    "\n"
    "Návratové kódy: 0 hotovo, 1 objekt selhal, 2 chybný příkazový řádek.\n"
    "Podrobnosti: man objpreview\n";

int BadCommandLine() {
  std::fputs(kUsage, stderr);
  std::fputs(kMore, stderr);
  return 2;
}

std::string Number(float v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && (std::string(argv[1]) == "--version" || std::string(argv[1]) == "-V")) {
    std::fputs("objpreview " UPDB_VERSION "\n", stdout);
    return 0;
  }
  std::string model, out;
  int size = 64;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) {
      const std::string n = argv[++i];
      const auto r = std::from_chars(n.data(), n.data() + n.size(), size);
      if (r.ec != std::errc() || r.ptr != n.data() + n.size() || size < 1) return BadCommandLine();
    } else if (model.empty()) {
      model = a;
    } else if (out.empty()) {
      out = a;
    } else {
      return BadCommandLine();
    }
  }
  if (model.empty() || out.empty()) return BadCommandLine();
  platform::FileSystem& fs = platform::DefaultFileSystem();
  const char* external = std::getenv(player::kExternalPlayerVariable);
  try {
    std::unique_ptr<player::ObjectPlayer> p = player::CreateObjectPlayer(fs);
    // The run's calls, in the run's order.
    p->LoadObjectFile(model);
    p->RenderToBitmap(2, 0, size, size, out);
    float x = 0, y = 0, z = 0;
    p->GetObjectExtents(0, x, y, z);
    std::string format;
    if (const auto* own = dynamic_cast<const player::BuiltinPlayer*>(p.get())) {
      format = own->format();
      if (format.empty()) format = "(not recognised by content; the loader chose by itself)";
    } else {
      format = std::string("(drawn by ") + external + ")";
    }
    std::printf("%s %s %s\nformat: %s\n", Number(x).c_str(), Number(y).c_str(), Number(z).c_str(), format.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
