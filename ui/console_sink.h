// The progress of a headless run, on standard error.
//
// On a terminal the bar is redrawn in place on one line ("[#####.....]  30 % 12/40 name"), each
// status text on a line of its own; once a phase has run kEstimateAfter, the bar also says how long
// the rest of it will take at the pace so far ("zbývá 1:05"). Elsewhere (a log file, a pipe) every status text is one line and a
// phase with a bar ends with one line of its count ("  40/40"); the per-row descriptions are not
// printed there, only descriptions set outside a running bar ("  Zpracování adresářů...").
// On a terminal a bar state within the redraw interval of the last one drawn waits for the next
// draw; a phase's last row, and the state before anything else is written, are always drawn.
// Texts are written in the locale's character set. The cursor and the close timer mean nothing
// here.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "engine/progress_sink.h"

namespace ui {

class ConsoleSink : public engine::ProgressSink {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // terminal: draw the bar in place; width: the terminal's columns; redraw: the least time between
  // two drawn states of a bar (zero: every state is drawn); clock: what "now" is (steady_clock's
  // when empty).
  ConsoleSink(std::ostream& out, bool terminal, int width = 80,
              std::chrono::steady_clock::duration redraw = std::chrono::steady_clock::duration::zero(),
              Clock clock = {});
  // A phase's first seconds say too little of its pace to tell the time left.
  static constexpr std::chrono::seconds kEstimateAfter{3};
  // Standard error, drawn as a bar when it is a terminal, at most kRedraw apart.
  static constexpr std::chrono::milliseconds kRedraw{50};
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
  // force: now, whatever the interval.
  void DrawBar(bool force = false);

  std::ostream& out_;
  bool terminal_;
  int width_;
  bool bar_active_ = false;
  bool bar_drawn_ = false;  // terminal: the cursor stands at the end of a drawn bar line
  int maximum_ = 0;
  int position_ = 0;
  std::string description_;
  std::chrono::steady_clock::duration redraw_;
  std::chrono::steady_clock::time_point drawn_at_;
  std::chrono::steady_clock::time_point started_at_;  // the current bar's
  Clock clock_;
  bool pending_ = false;  // terminal: a state not drawn yet
};

}  // namespace ui
