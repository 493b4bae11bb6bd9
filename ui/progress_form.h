// TProgressForm: the borderless window in which every update runs.
//
// Shown, it starts the run by itself (TimerProceed, 200 ms after FormShow); the run reports
// through this window as its ProgressSink and asks its questions through prompt(); every ending
// the run handles arms TimerClose, and 200 ms later the window closes. A failure that escapes the
// run is shown in the application's error box; the window then stays open with the hourglass
// cursor until the user closes it.
//
// The panel is redrawn at most once a screen frame (RepaintPanel): a run of thousands of rows a
// second would otherwise spend most of its time drawing what no screen shows.
//
// The window creates the object player once, when it is created, and lends it to every run.
// A player that cannot be created makes the constructor throw (start-up fails).
//
// In interactive mode the main window shows it modally (ShowModal) any number of times; in batch
// mode it is the only window (show()) and its closing (the finished signal) ends the program.
#pragma once

#include <functional>
#include <memory>

#include <QDialog>
#include <QElapsedTimer>

#include "engine/progress_sink.h"
#include "player/object_player.h"
#include "ui/qt_prompt.h"

class QFrame;
class QLabel;
class QProgressBar;
class QTimer;

namespace ui {

class TProgressForm : public QDialog, public engine::ProgressSink {
  Q_OBJECT

 public:
  using PlayerFactory = std::function<std::unique_ptr<player::ObjectPlayer>()>;
  // The whole run; called by TimerProceedTimer with this window.
  using RunFunction = std::function<void(TProgressForm&)>;

  explicit TProgressForm(const PlayerFactory& make_player, QWidget* parent = nullptr);
  ~TProgressForm() override;

  void SetRun(RunFunction run) { run_ = std::move(run); }
  // A dry run's window says so on its panel (LabelDryRun), above the status line.
  void SetDryRun(bool dry);

  engine::ProgressSink& sink() { return *this; }
  engine::Prompt& prompt() { return prompt_; }
  player::ObjectPlayer& player() { return *player_; }

  // Shows the window modally and returns when it has closed.
  void ShowModal();

  // ProgressSink.
  void SetStatusText(const std::string& text) override;
  void SetDescriptionText(const std::string& text) override;
  void RepaintPanel() override;
  void ResetProgress(int maximum) override;
  void StepProgress() override;
  void SetBusyCursor(bool busy) override;
  void ArmCloseTimer() override;
  void ProcessMessages() override;

  // Event handlers.
  void FormShow();
  void TimerProceedTimer();
  void TimerCloseTimer();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QFrame* PanelClient;
  QProgressBar* ProgressBar;
  QLabel* LabelStatus;
  QLabel* LabelDescription;
  QLabel* LabelDryRun;
  QWidget* ObjectPlayerAC;
  QTimer* TimerClose;
  QTimer* TimerProceed;

  QtPrompt prompt_;
  std::unique_ptr<player::ObjectPlayer> player_;
  RunFunction run_;
  bool shown_before_ = false;
  QElapsedTimer painted_;  // since the panel was last redrawn
};

}  // namespace ui
