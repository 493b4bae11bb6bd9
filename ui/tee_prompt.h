// The run's questions in the windows of a batch job or of the main window, for scripts too.
//
// Every message and the error lines also go to `echo` (standard error in a batch job; none in
// the main window), so a script sees what the boxes showed: the lines before the save question,
// or through EchoErrorLines when the run asks none (a dry run, one ended by a failure). With a log file
// (UPDATE_DATABASE_ERROR_LOG) the save question is answered Yes without a box and the file is
// chosen without a dialog; otherwise the windows ask. After a stop signal (platform/signals.h)
// no box is shown and nothing asked: messages go to `echo` only, the question is answered No
// unasked. Notices (Prompt::ShowNotice) go to `echo` only. Texts on `echo` are in the locale's
// character set.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/prompt.h"

namespace ui {

class TeePrompt : public engine::Prompt {
 public:
  TeePrompt(engine::Prompt& windows, std::ostream* echo, std::function<std::vector<std::string>()> error_lines,
            std::optional<std::string> log_file)
      : windows_(windows), echo_(echo), error_lines_(std::move(error_lines)), log_file_(std::move(log_file)) {}

  void ShowMessage(const std::string& text) override;
  bool AskErrorYesNo(const std::string& text) override;
  std::optional<std::string> ChooseSaveFile(const std::string& initial_name, const std::string& default_ext,
                                            const std::string& filter) override;
  void ShowNotice(const std::string& text) override { Echo(text); }

  // A line for echo only (an unhandled failure, the summary).
  void Echo(const std::string& text);
  // The error lines on echo, unless the question already put them there.
  void EchoErrorLines();

 private:
  engine::Prompt& windows_;
  std::ostream* echo_;
  std::function<std::vector<std::string>()> error_lines_;
  std::optional<std::string> log_file_;
  bool lines_echoed_ = false;
};

}  // namespace ui
