// The questions and messages a run puts to its user. The Qt windows show message boxes and a save
// dialog; headless runs print to standard error and answer No; tests record what was asked.
#pragma once

#include <optional>
#include <string>

namespace engine {

class Prompt {
 public:
  virtual ~Prompt() = default;
  // A plain modal message box with an OK button, captioned with the application title.
  virtual void ShowMessage(const std::string& text) = 0;
  // The error-kind Yes/No question (platform caption "Error", Yes default, Esc answers No).
  virtual bool AskErrorYesNo(const std::string& text) = 0;
  // The save dialog; returns the chosen host path, or nullopt when cancelled.
  // initial_name is the file name offered, default_ext without its dot, filter in "Text|*.txt" form.
  virtual std::optional<std::string> ChooseSaveFile(const std::string& initial_name, const std::string& default_ext,
                                                    const std::string& filter) = 0;
  // A line for the record that needs no answer and is worth no box (the run's own housekeeping):
  // standard error in a batch job; the windows show nothing.
  virtual void ShowNotice(const std::string& text) { (void)text; }
};

}  // namespace engine
