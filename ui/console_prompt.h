// The run's questions in a headless run: messages go to standard error; the question whether to
// save the error log prints the log's lines first and is answered No, so no file is written;
// with a log file (UPDATE_DATABASE_ERROR_LOG) it is answered Yes and that file is chosen. After a
// stop signal (platform/signals.h) it is not put at all: the lines are printed, no file written. A run
// that asks nothing (a dry run, one ended by a failure) has its lines printed by
// ShowErrorLines once it is over. Texts are written in the locale's character set.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/prompt.h"
#include "ui/console_sink.h"

namespace ui {

class ConsolePrompt : public engine::Prompt {
 public:
  // error_lines: the run's error log as it stands when the question is put. sink: the progress
  // on the same stream, whose line is ended before anything is printed.
  // log_file: the file the log is saved to without asking; empty to answer No.
  ConsolePrompt(std::ostream& out, std::function<std::vector<std::string>()> error_lines,
                ConsoleSink* sink = nullptr, std::string log_file = {})
      : out_(out), error_lines_(std::move(error_lines)), sink_(sink), log_file_(std::move(log_file)) {}

  void ShowMessage(const std::string& text) override;
  bool AskErrorYesNo(const std::string& text) override;
  std::optional<std::string> ChooseSaveFile(const std::string&, const std::string&, const std::string&) override {
    if (log_file_.empty()) return std::nullopt;
    return log_file_;
  }
  void ShowNotice(const std::string& text) override { ShowMessage(text); }
  // Prints the error lines unless the question already did.
  void ShowErrorLines();

 private:
  std::ostream& out_;
  std::function<std::vector<std::string>()> error_lines_;
  ConsoleSink* sink_;
  std::string log_file_;
  bool lines_shown_ = false;
};

// The question and its answer as a script reads them: "QUESTION Ne", or "QUESTION Ano: FILE".
std::string AnsweredQuestion(const std::string& question, const std::optional<std::string>& log_file);

// The file UPDATE_DATABASE_ERROR_LOG names, if any (empty counts as unset).
std::optional<std::string> ErrorLogFileFromEnvironment();

}  // namespace ui
