// The progress of a headless run, on standard error.
//
// On a terminal the bar is redrawn in place on one line ("[#####.....] 12/40 name"), each status
// text on a line of its own. Elsewhere (a log file, a pipe) every status text is one line and a
// phase with a bar ends with one line of its count ("  40/40"); the per-row descriptions are not
// printed there, only descriptions set outside a running bar ("  Zpracování adresářů...").
// Texts are written in the locale's character set. The cursor and the close timer mean nothing
// here.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "engine/progress_sink.h"

namespace ui {

class ConsoleSink : public engine::ProgressSink {
 public:
  // terminal: draw the bar in place; width: the terminal's columns.
  ConsoleSink(std::ostream& out, bool terminal, int width = 80);
  // Standard error, drawn as a bar when it is a terminal.
  static std::unique_ptr<ConsoleSink> ForStandardError();
  ~ConsoleSink() override;
  ConsoleSink(const ConsoleSink&) = delete;
  ConsoleSink& operator=(const ConsoleSink&) = delete;

  void SetStatusText(const std::string& text) override;
  void SetDescriptionText(const std::string& text) override;
  void RepaintPanel() override;
  void ResetProgress(int maximum) override;
  void StepProgress() override;
  void SetBusyCursor(bool) override {}
  void ArmCloseTimer() override;
  void ProcessMessages() override {}

  // Ends the current phase's line (done by the next status text, a new bar, and the end of the run).
  void Finish();

 private:
  bool BarRunning() const { return bar_active_ && position_ < maximum_; }
  void DrawBar();

  std::ostream& out_;
  bool terminal_;
  int width_;
  bool bar_active_ = false;
  bool bar_drawn_ = false;  // terminal: the cursor stands at the end of a drawn bar line
  int maximum_ = 0;
  int position_ = 0;
  std::string description_;
};

}  // namespace ui
