#include "ui/console_prompt.h"

namespace ui {

void ConsolePrompt::ShowMessage(const std::string& text) {
  out_ << text << '\n';
  out_.flush();
}

bool ConsolePrompt::AskErrorYesNo(const std::string& text) {
  if (error_lines_) {
    for (const std::string& line : error_lines_()) out_ << line << '\n';
  }
  out_ << text << " Ne\n";
  out_.flush();
  return false;
}

}  // namespace ui
