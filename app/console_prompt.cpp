/*
 * Converts each text from UTF-8 to the locale's character set and writes it as a line, flushing at
 * once and reading no input.
 */
#include "app/console_prompt.h"

#include "platform/text.h"

namespace app {

void ConsolePrompt::ShowMessage(const std::string& text) {
  out_ << platform::Utf8ToLocaleCharset(text) << '\n' << std::flush;
}

bool ConsolePrompt::AskErrorYesNo(const std::string& text) {
  out_ << platform::Utf8ToLocaleCharset(text) << " [No]\n" << std::flush;
  return false;
}

std::optional<std::string> ConsolePrompt::ChooseSaveFile(const std::string&, const std::string&, const std::string&) {
  return std::nullopt;
}

}  // namespace app
