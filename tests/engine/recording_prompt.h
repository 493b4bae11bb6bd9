// A Prompt for tests: records every message and question, answers from a script.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "engine/prompt.h"

namespace testing_support {

// Stands in for the user: each call appends its text to a list, and the two questions return
// whatever the test has put in answer_yes or save_choice beforehand. The lists are not cleared
// between calls, so counts add up over several runs that share one prompt.
class RecordingPrompt : public engine::Prompt {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  bool AskErrorYesNo(const std::string& text) override {
    questions.push_back(text);
    return answer_yes;
  }
  std::optional<std::string> ChooseSaveFile(const std::string& initial_name, const std::string& default_ext,
                                            const std::string& filter) override {
    save_requests.push_back(initial_name + "|" + default_ext + "|" + filter);
    return save_choice;
  }

  void ShowNotice(const std::string& text) override { notices.push_back(text); }

  std::vector<std::string> messages;
  std::vector<std::string> notices;
  std::vector<std::string> questions;
  std::vector<std::string> save_requests;  // "initial_name|default_ext|filter"
  bool answer_yes = false;
  // Empty unless a test sets it, so ChooseSaveFile names no file by default.
  std::optional<std::string> save_choice;
};

}  // namespace testing_support
