// The Prompt of a run without windows: messages go to a stream (standard error) as lines in
// the locale's character set; the error question is printed and answered No, so no save
// dialog is ever needed.
#pragma once

#include <ostream>

#include "engine/prompt.h"

namespace app {

class ConsolePrompt : public engine::Prompt {
 public:
  explicit ConsolePrompt(std::ostream& out) : out_(out) {}
  void ShowMessage(const std::string& text) override;
  bool AskErrorYesNo(const std::string& text) override;
  std::optional<std::string> ChooseSaveFile(const std::string& initial_name, const std::string& default_ext,
                                            const std::string& filter) override;

 private:
  std::ostream& out_;
};

}  // namespace app
