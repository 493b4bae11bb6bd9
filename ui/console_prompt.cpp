#include "ui/console_prompt.h"

#include "platform/text.h"

namespace ui {

void ConsolePrompt::ShowMessage(const std::string& text) {
  if (sink_ != nullptr) sink_->Finish();
  out_ << platform::Utf8ToLocaleCharset(text) << '\n';
  out_.flush();
}

bool ConsolePrompt::AskErrorYesNo(const std::string& text) {
  if (sink_ != nullptr) sink_->Finish();
  if (error_lines_) {
    for (const std::string& line : error_lines_()) out_ << platform::Utf8ToLocaleCharset(line) << '\n';
  }
  out_ << platform::Utf8ToLocaleCharset(text) << " Ne\n";
  out_.flush();
  return false;
}

}  // namespace ui
