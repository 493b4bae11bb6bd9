// What a run needs of its window: two text lines, a bar, a busy cursor and the close timer.
// The Qt progress window and the console sink of headless runs implement it.
#pragma once

#include <string>

namespace engine {

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // Upper line; shown at once, pending window messages processed.
  virtual void SetStatusText(const std::string& text) = 0;
  // Lower line; visible at the next repaint.
  virtual void SetDescriptionText(const std::string& text) = 0;
  // Redraws both lines and the bar without processing other messages.
  virtual void RepaintPanel() = 0;
  virtual void ResetProgress(int maximum) = 0;
  virtual void StepProgress() = 0;
  virtual void SetBusyCursor(bool busy) = 0;
  virtual void ArmCloseTimer() = 0;
  // Lets the window process pending messages (once after the directory pass).
  virtual void ProcessMessages() = 0;
};

}  // namespace engine
