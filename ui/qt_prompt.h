// The run's questions as the windows put them: message boxes and the save dialog of the error log.
//
// The save dialog offers the name the run passes the first time (a bare name in the current
// folder) and afterwards the file chosen last, for as long as this object lives (the progress
// window keeps one for the whole program). It does not ask before replacing an existing file.
#pragma once

#include <optional>
#include <string>

#include "engine/prompt.h"

class QWidget;

namespace ui {

// A plain modal message box: OK button, no icon, captioned "Update databáze".
void ShowPlainMessage(const std::string& text, QWidget* parent = nullptr);

class QtPrompt : public engine::Prompt {
 public:
  explicit QtPrompt(QWidget* parent) : parent_(parent) {}

  void ShowMessage(const std::string& text) override;
  // Captioned "Error" (Qt's own word) with the stop icon; Yes is the default, Esc answers No.
  bool AskErrorYesNo(const std::string& text) override;
  std::optional<std::string> ChooseSaveFile(const std::string& initial_name, const std::string& default_ext,
                                            const std::string& filter) override;

 private:
  QWidget* parent_;
  std::optional<std::string> last_file_;
};

}  // namespace ui
