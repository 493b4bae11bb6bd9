// A prompt in front of another that counts how long its user took to answer: the run's summary
// gives the run's time, not the minutes a question box stayed open.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "engine/prompt.h"

namespace ui {

class TimedPrompt : public engine::Prompt {
 public:
  explicit TimedPrompt(engine::Prompt& inner) : inner_(inner) {}

  void ShowMessage(const std::string& text) override {
    Waiting w(*this);
    inner_.ShowMessage(text);
  }
  bool AskErrorYesNo(const std::string& text) override {
    Waiting w(*this);
    return inner_.AskErrorYesNo(text);
  }
  std::optional<std::string> ChooseSaveFile(const std::string& initial_name, const std::string& default_ext,
                                            const std::string& filter) override {
    Waiting w(*this);
    return inner_.ChooseSaveFile(initial_name, default_ext, filter);
  }
  void ShowNotice(const std::string& text) override { inner_.ShowNotice(text); }

  // Seconds spent waiting for answers so far.
  double waited() const { return std::chrono::duration<double>(waited_).count(); }

 private:
  struct Waiting {
    explicit Waiting(TimedPrompt& p) : prompt(p), start(std::chrono::steady_clock::now()) {}
    ~Waiting() { prompt.waited_ += std::chrono::steady_clock::now() - start; }
    TimedPrompt& prompt;
    std::chrono::steady_clock::time_point start;
  };

  engine::Prompt& inner_;
  std::chrono::steady_clock::duration waited_{};
};

}  // namespace ui
