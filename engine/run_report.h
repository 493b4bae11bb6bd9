// What one run did, collected as it happens, for UPDATE_DATABASE_REPORT=FILE: the job as given
// and as resolved, start and end, the rows deleted and imported (SOUBOR and the row's primary
// key, or every column of a table without one), the rows skipped because their object file is
// missing, the rows that failed with their error line, the previews written and deleted, the
// folder pictures copied and deleted, the folders removed, the error log, the exit code and
// whether a stop signal ended the run.
//
// The phases call it; it records nothing until Start, so runs without a report pay one test
// per call. Paths are recorded as the run names them: a dry run and the real run that follows
// give the same report apart from "started", "ended" and "dry_run".
//
// Each preview written is read back (ReadPreviewsWith) on threads of the report's own while the
// run goes on: whether anything is drawn on it, and for the page (Page) the picture as a PNG.
// With the extents the import stored, that makes the "suspicious" objects (suspicious_objects.h),
// listed in the JSON text and first on the page.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue_db/catalogue_table.h"
#include "engine/run_counts.h"
#include "engine/suspicious_objects.h"
#include "engine/update_job.h"

namespace engine {

class RunReport {
 public:
  RunReport();
  ~RunReport();
  RunReport(RunReport&&) noexcept;
  RunReport& operator=(RunReport&&) noexcept;

  // Starts collecting for one run; forgets an earlier run's record. job: as the caller filled it
  // and the settings completed it; new_db and app_exe: its two given paths as host paths.
  void Start(const UpdateJob& job, const std::string& new_db, const std::string& app_exe, bool dry_run);
  bool recording() const { return recording_; }
  void set_bitmap_root(const std::string& root) { bitmap_root_ = root; }

  // How to read a preview the run wrote, by the path the run gave it (after Start). concurrent:
  // read may be called from other threads while the run goes on; otherwise each preview is read
  // as it is recorded. pictures: keep each as a PNG, for Page. Without a reader no preview is
  // looked at, and none is shown.
  using PreviewReader = std::function<std::string(const std::string& path)>;
  void ReadPreviewsWith(PreviewReader read, bool concurrent, bool pictures);
  // Stops reading previews and forgets the reader (before what it reads through goes away).
  void StopReadingPreviews();

  // The current row of table (just before its deletion, just after its post). An imported row
  // also gives the extents it stored (SIRKA, HLOUBKA, VYSKA) to the preview written for it.
  void RowDeleted(const catalogue_db::CatalogueTable& table, const std::string& name);
  void RowImported(const catalogue_db::CatalogueTable& table, const std::string& name);
  void RowSkipped(const std::string& name);
  void RowFailed(const std::string& name, const std::string& line);
  void PreviewWritten(const std::string& path);
  void PreviewDeleted(const std::string& path);
  void PictureCopied(const std::string& from, const std::string& to);
  void PictureDeleted(const std::string& path);
  void FolderRemoved(const std::string& dir);
  void FolderCreated(const std::string& dir);
  // A warning the run gave (run_warnings.h).
  void Warning(const std::string& text);
  // Takes back the last rows recorded as deleted and imported: changes a failed commit lost.
  void ForgetRows(size_t deleted, size_t imported);

  // A stop signal ended the run at a row boundary: "interrupted" is true.
  void set_interrupted() { interrupted_ = true; }

  // Ends the record; the JSON text of the whole report. failure: the message of a failure that
  // ended the run, empty when it ended as planned. Waits for the previews still being read.
  std::string Finish(const std::vector<std::string>& error_log, int exit_code, const std::string& failure = "");
  // After Finish: the same record as one self-contained HTML page in Czech (run_report_page.cpp),
  // with the run's counts in its summary line; json, the text Finish returned, goes inside it
  // (script#zprava-json) for programs that read the page.
  std::string Page(const RunCounts& counts, const std::string& json) const;

 private:
  class PreviewStudies;
  struct Row {
    std::string file;
    std::vector<std::pair<std::string, std::string>> key;  // column name, JSON value
  };
  // A preview written, the row it was written for, and what Finish found on it.
  struct Preview {
    std::string path;
    std::string file;                // SOUBOR of its row
    std::optional<size_t> imported;  // its row in imported_, once that was posted
    std::optional<Extents> extents;  // as that row stored them
    bool read = false;               // its picture could be read back
    bool blank = false;
    std::string picture;  // the page's <img> with the PNG, up to its alt text
    std::vector<std::string> reasons;  // why it looks wrong; empty when it does not
  };
  Row RowOf(const catalogue_db::CatalogueTable& table, const std::string& name) const;
  // The preview of the row being finished gets the row's name; nullptr when none was written.
  Preview* PendingPreview(const std::string& name);

  bool recording_ = false;
  bool dry_run_ = false;
  bool interrupted_ = false;
  UpdateJob job_;
  std::string new_db_, app_exe_, bitmap_root_;
  std::chrono::system_clock::time_point started_;
  std::vector<Row> deleted_, imported_;
  std::vector<std::string> skipped_;
  std::vector<std::pair<std::string, std::string>> failed_;
  std::vector<Preview> previews_;
  std::optional<size_t> pending_preview_;  // written for the row now being finished
  std::vector<std::string> previews_deleted_, pictures_deleted_, folders_removed_, folders_created_;
  std::vector<std::pair<std::string, std::string>> pictures_copied_;
  std::vector<std::string> warnings_;
  std::unique_ptr<PreviewStudies> studies_;
  bool pictures_ = false;
  // What Finish was given and found, for Page.
  std::chrono::system_clock::time_point ended_;
  std::vector<std::string> error_log_;
  int exit_code_ = 0;
  std::string failure_;
};

// True when the report file asks for the page (".html" or ".htm", any letter case), not JSON.
bool ReportIsPage(const std::string& file);

// A JSON string literal of UTF-8 text.
std::string JsonString(const std::string& text);
// A value as JSON: null, true/false, numbers as numbers, everything else as its text.
std::string JsonValue(const jet::Value& value);
// "2026-12-18T21:12:06.123Z".
std::string UtcTimeText(std::chrono::system_clock::time_point t);

}  // namespace engine
