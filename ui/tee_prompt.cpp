/*
 * Echoes what the boxes show, then lets a stop signal, next a preset log file, and last the
 * wrapped prompt decide the answer to the save question.
 */
#include "ui/tee_prompt.h"

#include "platform/signals.h"
#include "platform/text.h"
#include "ui/console_prompt.h"

namespace ui {

void TeePrompt::Echo(const std::string& text) {
  if (echo_ == nullptr) return;
  *echo_ << platform::Utf8ToLocaleCharset(text) << '\n';
  // Flushed per line, so a script reads the message while the box that follows still blocks.
  echo_->flush();
}

void TeePrompt::ShowMessage(const std::string& text) {
  Echo(text);
  // Nobody is there to close the box once the program is asked to end.
  if (platform::StopSignal() == 0) windows_.ShowMessage(text);
}

void TeePrompt::EchoErrorLines() {
  if (lines_echoed_) return;
  // Set even when nothing can be echoed; a second call prints nothing, so two error lines appear
  // twice in no case.
  lines_echoed_ = true;
  if (echo_ != nullptr && error_lines_) {
    for (const std::string& line : error_lines_()) Echo(line);
  }
}

bool TeePrompt::AskErrorYesNo(const std::string& text) {
  EchoErrorLines();
  // Tested before the log file, so a stop answers No even when a file is preset.
  if (platform::StopSignal() != 0) return false;
  if (log_file_) {
    Echo(AnsweredQuestion(text, log_file_));
    return true;
  }
  const bool yes = windows_.AskErrorYesNo(text);
  // Echoed after the box closes because the line carries the answer: "X?" becomes "X? Ano".
  Echo(text + (yes ? " Ano" : " Ne"));
  return yes;
}

std::optional<std::string> TeePrompt::ChooseSaveFile(const std::string& initial_name, const std::string& default_ext,
                                                     const std::string& filter) {
  if (log_file_) return log_file_;
  return windows_.ChooseSaveFile(initial_name, default_ext, filter);
}

}  // namespace ui
