// What the run tests share: a player that draws nothing, a sink that records, a catalogue laid
// out in a temporary folder with in-memory databases, and a snapshot of a folder tree.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/progress_sink.h"
#include "engine/update_engine.h"
#include "engine/update_run.h"
#include "platform/file_system.h"
#include "player/object_player.h"
#include "testing/catalogue_db/memory_storage.h"
#include "tests/common/temp_dir.h"
#include "tests/engine/recording_prompt.h"

namespace testing_support {

// Writes "BMP:<object path>" as the picture and reports extents set per object file name
// (default 0.5, 1.0, 0.0625); loading an object whose file name is in `fail` fails.
class FakePlayer : public player::ObjectPlayer {
 public:
  explicit FakePlayer(platform::FileSystem& fs) : fs_(fs) {}

  void LoadObjectFile(const std::string& path) override {
    calls.push_back("load " + path);
    current_ = path;
    if (fail.count(FileName(path))) throw player::PlayerError("objekt nelze načíst: " + path);
  }
  void RenderToBitmap(int32_t kind, int16_t options, int32_t width, int32_t height,
                      const std::string& output_path) override {
    calls.push_back("render " + std::to_string(kind) + " " + std::to_string(options) + " " + std::to_string(width) +
                    " " + std::to_string(height) + " " + output_path);
    fs_.WriteFile(output_path, "BMP:" + current_);
  }
  void GetObjectExtents(int16_t which, float& x, float& y, float& z) override {
    calls.push_back("extents " + std::to_string(which));
    auto it = extents.find(FileName(current_));
    const std::array<float, 3> e = it == extents.end() ? std::array<float, 3>{0.5f, 1.0f, 0.0625f} : it->second;
    x = e[0];
    y = e[1];
    z = e[2];
  }

  static std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

  std::vector<std::string> calls;
  std::map<std::string, std::array<float, 3>> extents;
  std::set<std::string> fail;

 private:
  platform::FileSystem& fs_;
  std::string current_;
};

class RecordingSink : public engine::ProgressSink {
 public:
  void SetStatusText(const std::string& text) override { events.push_back("status " + text); }
  void SetDescriptionText(const std::string& text) override { events.push_back("desc " + text); }
  void RepaintPanel() override { events.push_back("repaint"); }
  void ResetProgress(int maximum) override { events.push_back("reset " + std::to_string(maximum)); }
  void StepProgress() override { ++steps; }
  void SetBusyCursor(bool busy) override { events.push_back(busy ? "busy" : "default cursor"); }
  void ArmCloseTimer() override { events.push_back("close timer"); }
  void ProcessMessages() override { events.push_back("process"); }

  bool Has(const std::string& event) const {
    for (const auto& e : events) {
      if (e == event) return true;
    }
    return false;
  }

  std::vector<std::string> events;
  int steps = 0;
};

// Every file below root (relative path -> content), and every folder (relative path + "/").
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    const std::string rel = std::filesystem::relative(it->path(), root).string();
    if (it->is_directory()) {
      out[rel + "/"] = "";
    } else {
      std::string content;
      if (FILE* f = fopen(it->path().c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
        fclose(f);
      }
      out[rel] = content;
    }
  }
  return out;
}

// A catalogue in a temporary folder: app/VELORIN.exe with app/VELORIN/ below it, the object
// tree obj/, the target database at app/VELORIN/Data/Veru.mdb and the source at new.mdb (both in
// memory), and the engine, player, sink and prompt of a run.
class RunWorld {
 public:
  explicit RunWorld(platform::FileSystem& fs = platform::DefaultFileSystem())
      : fs_(fs), engine(fs, platform::PathMapper()), player(fs) {
    engine::UpdateJob& job = engine.job();
    job.app_exe_path = tmp / "app/VELORIN.exe";
    job.app_dir = tmp / "app/";
    job.new_db_path = tmp / "new.mdb";
    job.data_file = tmp / "app/VELORIN/Data/Veru.mdb";
    job.object_dir = tmp / "obj/";
    job.texture_dir = tmp / "tex";
    job.table_name = "Zidle";
    job.producer = "Acme";
    tmp.Write("obj/.keep-tree", "");
    std::filesystem::create_directories(tmp.path() / "app/VELORIN/bitmap");
  }

  // The standard columns: an autonumber ID, producer, file, the three sizes and a price.
  static std::vector<jet::ColumnDef> Columns(bool with_price = true) {
    using catalogue_db::MemoryColumn;
    using jet::ColumnType;
    std::vector<jet::ColumnDef> c = {MemoryColumn("ID", ColumnType::kLong, true),
                                     MemoryColumn("VYROBCE", ColumnType::kText),
                                     MemoryColumn("SOUBOR", ColumnType::kText),
                                     MemoryColumn("SIRKA", ColumnType::kLong),
                                     MemoryColumn("HLOUBKA", ColumnType::kLong),
                                     MemoryColumn("VYSKA", ColumnType::kLong)};
    if (with_price) c.push_back(MemoryColumn("CENA", ColumnType::kMoney));
    return c;
  }

  catalogue_db::MemoryTable& Target(const std::string& table = "Zidle", bool with_price = true) {
    auto& db = catalogue.At(engine.job().data_file);
    if (auto* t = db.FindTable(table)) return *t;
    return db.AddTable(table, Columns(with_price));
  }
  catalogue_db::MemoryTable& Source(const std::string& table = "Zidle", bool with_price = true) {
    auto& db = catalogue.At(engine.job().new_db_path);
    if (auto* t = db.FindTable(table)) return *t;
    return db.AddTable(table, Columns(with_price));
  }
  static void AddRow(catalogue_db::MemoryTable& t, jet::Value producer, jet::Value file, int32_t id = 0) {
    std::map<std::string, jet::Value> row = {{"VYROBCE", producer}, {"SOUBOR", file}};
    if (id) row["ID"] = id;
    if (t.ColumnIndex("CENA") >= 0) row["CENA"] = jet::Money{125000};
    t.AddRow(row);
  }

  // A file below the object tree; returns its path.
  std::string Object(const std::string& rel) { return tmp.Write("obj/" + rel, "object " + rel); }
  std::string Bitmap(const std::string& rel) const { return tmp / ("app/VELORIN/bitmap/" + rel); }

  engine::UpdateRun& Run() {
    if (!run) run = std::make_unique<engine::UpdateRun>(engine, player, sink, prompt, catalogue.Opener());
    run->RunUpdate();
    return *run;
  }

  // The live rows of a table as "VYROBCE/SOUBOR/SIRKA/HLOUBKA/VYSKA" texts.
  static std::vector<std::string> Rows(const catalogue_db::MemoryTable& t);

  TempDir tmp;
  platform::FileSystem& fs_;
  engine::UpdateEngine engine;
  catalogue_db::MemoryCatalogue catalogue;
  FakePlayer player;
  RecordingSink sink;
  RecordingPrompt prompt;
  std::unique_ptr<engine::UpdateRun> run;
};

inline std::vector<std::string> RunWorld::Rows(const catalogue_db::MemoryTable& t) {
  std::vector<std::string> out;
  for (const auto& row : t.LiveRows()) {
    std::string line;
    for (const char* column : {"ID", "VYROBCE", "SOUBOR", "SIRKA", "HLOUBKA", "VYSKA"}) {
      const int i = t.ColumnIndex(column);
      if (!line.empty()) line += '/';
      if (i < 0) continue;
      const jet::Value& v = row[static_cast<size_t>(i)];
      if (jet::IsNull(v)) line += "null";
      else if (auto* s = std::get_if<std::string>(&v)) line += *s;
      else if (auto* n = std::get_if<int32_t>(&v)) line += std::to_string(*n);
      else line += "?";
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace testing_support
