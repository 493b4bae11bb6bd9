// The run report of a whole run: the objects that look wrong in its JSON text, and its page,
// which must stand alone and say when the run was a dry one.
#include <filesystem>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/run_report.h"
#include "engine/update_run.h"
#include "jet/create.h"
#include "jet/database.h"
#include "jet/table_writer.h"
#include "player/bmp.h"
#include "tests/common/catalogue_tables.h"
#include "tests/common/files.h"
#include "tests/engine/run_support.h"
#include "tools/mdbtool/json.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const mdbtool::Json& At(const mdbtool::Json& object, const char* name) {
  const mdbtool::Json* member = object.Find(name);
  if (member == nullptr) throw std::runtime_error(std::string("no member ") + name);
  return *member;
}
const mdbtool::Json& At(const mdbtool::Json& array, int i) { return array.array().at(static_cast<size_t>(i)); }

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Draws a real 64 x 64 bitmap: white, with a dark square unless the object's name is in blank;
// extents by name, a metre each way otherwise.
class DrawingPlayer : public player::ObjectPlayer {
 public:
  explicit DrawingPlayer(platform::FileSystem& fs) : fs_(fs) {}
  void LoadObjectFile(const std::string& path) override { current_ = path.substr(path.rfind('/') + 1); }
  void RenderToBitmap(int32_t, int16_t, int32_t, int32_t, const std::string& output_path) override {
    player::Image image{64, 64, std::vector<uint8_t>(64 * 64 * 3, 255)};
    if (!blank.count(current_)) {
      for (int y = 20; y < 40; ++y) {
        for (int x = 20; x < 40; ++x) image.rgb[static_cast<size_t>(y * 64 + x) * 3] = 40;
      }
    }
    fs_.WriteFile(output_path, player::EncodeBmp24(image));
  }
  void GetObjectExtents(int16_t, float& x, float& y, float& z) override {
    const auto it = extents.find(current_);
    const std::array<float, 3> e = it == extents.end() ? std::array<float, 3>{1, 1, 1} : it->second;
    x = e[0];
    y = e[1];
    z = e[2];
  }

  std::set<std::string> blank;
  std::map<std::string, std::array<float, 3>> extents;

 private:
  platform::FileSystem& fs_;
  std::string current_;
};

// A catalogue of .mdb files (a dry run needs a database that can take back its changes): five
// chairs of Acme's to import, one of them without an object file.
class RunReportPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UpdateJob& job = engine.job();
    job.app_exe_path = tmp / "app/VELORIN.exe";
    job.app_dir = tmp / "app/";
    job.data_file = tmp / "app/VELORIN/Data/Veru.mdb";
    job.new_db_path = tmp / "new.mdb";
    job.object_dir = tmp / "obj/";
    job.texture_dir = tmp / "tex";
    job.table_name = "Zidle";
    job.producer = "Acme";
    std::filesystem::create_directories(tmp.path() / "app/VELORIN/Data");
    const std::vector<std::string> names = {"chair1", "chair2", "blank", "motor", "chair3", "missing"};
    testing_support::WriteRunCatalogue(job.data_file, {});
    std::vector<std::pair<std::string, std::string>> rows;
    for (const std::string& name : names) rows.emplace_back("Acme", name);
    testing_support::WriteRunCatalogue(job.new_db_path, rows);
    for (const std::string& name : names) {
      if (name != "missing") tmp.Write("obj/Set/" + name + ".aco", "object");
    }
    player.blank.insert("blank.aco");
    player.extents["motor.aco"] = {743.384f, 268.0f, 273.013f};
  }


  std::string Bitmap(const std::string& rel) const { return tmp / ("app/VELORIN/bitmap/" + rel); }

  std::string Run(const std::string& report, bool dry = false) {
    UpdateRun run(engine, player, sink, prompt);
    run.set_options({dry, tmp / report, "", ""});
    run.RunUpdate();
    EXPECT_THAT(prompt.messages, ::testing::IsEmpty());
    return testing_support::ReadFileBytes(tmp / report);
  }

  testing_support::TempDir tmp;
  UpdateEngine engine{platform::DefaultFileSystem(), platform::PathMapper()};
  DrawingPlayer player{platform::DefaultFileSystem()};
  testing_support::RecordingSink sink;
  testing_support::RecordingPrompt prompt;
};

TEST_F(RunReportPageTest, TheJsonReportListsTheBlankPreviewAndTheObjectOfWrongSize) {
  const mdbtool::Json report = mdbtool::ParseJson(Run("report.json"));
  const mdbtool::Json& suspicious = At(report, "suspicious");
  ASSERT_EQ(suspicious.array().size(), 2u);
  EXPECT_EQ(At(At(suspicious, 0), "SOUBOR").string(), "blank");
  EXPECT_EQ(At(At(suspicious, 0), "preview").string(), Bitmap("Set/blank.bmp"));
  EXPECT_EQ(At(At(At(suspicious, 0), "extents"), "SIRKA").number(), 1000);
  EXPECT_THAT(At(At(At(suspicious, 0), "reasons"), 0).string(), HasSubstr("náhled je prázdný"));
  EXPECT_EQ(At(At(suspicious, 1), "SOUBOR").string(), "motor");
  EXPECT_EQ(At(At(At(suspicious, 1), "extents"), "SIRKA").number(), 743384);
  EXPECT_EQ(At(At(suspicious, 1), "reasons").array().size(), 3u);
  EXPECT_EQ(At(report, "previews_written").array().size(), 5u) << "the member it was, beside the new one";
}

TEST_F(RunReportPageTest, ThePageStandsAloneAndShowsEveryPreviewFlaggedOnesFirst) {
  const std::string page = Run("report.html");
  // Nothing that a browser would fetch: every picture is in the page.
  EXPECT_FALSE(std::regex_search(page, std::regex(R"((src|href)="(?!data:))"))) << "only data URIs";
  EXPECT_EQ(Occurrences(page, "<img src=\"data:image/png;base64,"), 5u);
  // The flagged ones first, in the order of the run.
  std::vector<std::string> order;
  const std::regex figure(R"re(<figure class="nahled( podezrely)?" data-soubor="([^"]*)")re");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), figure); it != std::sregex_iterator(); ++it) {
    order.push_back((*it)[2].str() + ((*it)[1].matched ? "!" : ""));
  }
  EXPECT_THAT(order, ElementsAre("blank!", "motor!", "chair1", "chair2", "chair3"));
  EXPECT_THAT(page, HasSubstr("<span class=\"rozmery\">743384 × 268000 × 273013</span>"));
  EXPECT_THAT(page, HasSubstr("<li>missing</li>")) << "the row without an object file";
  EXPECT_EQ(page.find("id=\"zkusebni-beh\""), std::string::npos) << "no dry-run banner on a real run's page";
  // The JSON report of the same run is inside, with "</" kept from closing its element.
  const size_t json = page.find("<script type=\"application/json\" id=\"zprava-json\">");
  ASSERT_NE(json, std::string::npos);
  const size_t start = page.find('>', json) + 1;
  const mdbtool::Json inside = mdbtool::ParseJson(page.substr(start, page.find("</script>", start) - start));
  EXPECT_EQ(At(inside, "suspicious").array().size(), 2u);
}

TEST_F(RunReportPageTest, ADryRunsPageSaysSoBeforeAnythingElse) {
  const std::string page = Run("plan.html", /*dry=*/true);
  const size_t banner = page.find("<p id=\"zkusebni-beh\">ZKUŠEBNÍ BĚH");
  ASSERT_NE(banner, std::string::npos);
  const size_t body = page.find('>', page.find("<body")) + 1;
  EXPECT_EQ(page.substr(body, banner - body), "\n") << "the banner is the body's first element";
  // The previews were drawn into the dry run's copy of the tree, gone by now, yet are shown.
  EXPECT_EQ(Occurrences(page, "<img src=\"data:image/png;base64,"), 5u);
  EXPECT_FALSE(std::filesystem::exists(Bitmap("Set/chair1.bmp")));
}

TEST(RunReportFileTest, TheExtensionChoosesThePage) {
  for (const auto& [file, page] : std::vector<std::pair<std::string, bool>>{
           {"r.html", true}, {"/a/R.HTM", true}, {"r.json", false}, {"r", false}, {"/a.html/r", false}, {"html", false}}) {
    EXPECT_EQ(ReportIsPage(file), page) << file;
  }
}

}  // namespace
}  // namespace engine
