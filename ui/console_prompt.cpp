/*
 * Stands in for the user in a headless run: each text first ends the progress line, then goes out
 * in the locale's character set. The answer to the error question depends only on whether a log
 * file was given.
 */
#include "ui/console_prompt.h"

#include <cstdlib>
#include <filesystem>

#include "platform/signals.h"
#include "platform/text.h"

namespace ui {

std::string AnsweredQuestion(const std::string& question, const std::optional<std::string>& log_file) {
  return log_file ? question + " Ano: " + *log_file : question + " Ne";
}

std::optional<std::string> ErrorLogFileFromEnvironment() {
  const char* file = std::getenv("UPDATE_DATABASE_ERROR_LOG");
  if (file == nullptr || *file == '\0') return std::nullopt;
  // Made absolute so that the file printed with the answer can be found from any directory; if
  // that fails, the name is used as given.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  return ec ? std::string(file) : absolute.string();
}

void ConsolePrompt::ShowMessage(const std::string& text) {
  if (sink_ != nullptr) sink_->Finish();
  out_ << platform::Utf8ToLocaleCharset(text) << '\n';
  out_.flush();
}

void ConsolePrompt::ShowErrorLines() {
  if (lines_shown_) return;
  // Set before printing, so the lines come out once however the question and the end of the run
  // follow each other.
  lines_shown_ = true;
  if (sink_ != nullptr) sink_->Finish();
  if (error_lines_) {
    for (const std::string& line : error_lines_()) out_ << platform::Utf8ToLocaleCharset(line) << '\n';
  }
  out_.flush();
}

bool ConsolePrompt::AskErrorYesNo(const std::string& text) {
  ShowErrorLines();
  if (platform::StopSignal() != 0) return false;
  const std::optional<std::string> file = log_file_.empty() ? std::nullopt : std::optional<std::string>(log_file_);
  out_ << platform::Utf8ToLocaleCharset(AnsweredQuestion(text, file)) << '\n';
  out_.flush();
  return file.has_value();
}

}  // namespace ui
