#include "ui/modes.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include <QApplication>
#include <QEventLoop>

#include "catalogue_db/db_error.h"
#include "platform/text.h"
#include "player/object_player.h"
#include "ui/app_error.h"
#include "ui/console_prompt.h"
#include "ui/console_sink.h"
#include "ui/main_form.h"
#include "ui/qt_prompt.h"

namespace ui {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitStartupFailed = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitRunFailed = 3;
constexpr int kExitRunErrors = 4;

constexpr char kNoDisplay[] =
    "Okno nelze otevřít: není nastaveno grafické prostředí (DISPLAY, WAYLAND_DISPLAY ani QT_QPA_PLATFORM).";

bool IsSet(const EnvironmentLookup& env, const char* name) {
  const char* value = env(name);
  return value != nullptr && *value != '\0';
}

const char* ProcessEnvironment(const char* name) { return std::getenv(name); }

TProgressForm::PlayerFactory PlayerFactoryOf(engine::UpdateEngine& engine, const ModeOptions& options) {
  if (options.make_player) return options.make_player;
  return [&engine] { return player::CreateObjectPlayer(engine.file_system()); };
}

// A display that cannot be opened makes Qt end the process; say why first, and end with the
// start-up failure's code instead of an abort.
void FatalStartupMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s\n", platform::Utf8ToLocaleCharset("Okno nelze otevřít: grafický displej není dostupný.").c_str());
    std::_Exit(kExitStartupFailed);
  }
}

// The process's QApplication: the existing one, or one made here. The windows run in a local
// event loop that ends when their window closes, not in the application's own loop, whose
// quit would close every window still open.
// Qt sees only the program's name: the arguments belong to the job (a table named "-reverse"
// must not turn the windows around) and are ignored in interactive mode.
class Application {
 public:
  Application(int argc, char** argv) : program_(argc > 0 && argv[0] != nullptr ? argv[0] : "UpdateDatabase") {
    if (QApplication::instance() == nullptr) {
      argv_[0] = program_.data();
      const QtMessageHandler previous = qInstallMessageHandler(FatalStartupMessage);
      own_ = std::make_unique<QApplication>(argc_, argv_);
      qInstallMessageHandler(previous);
    }
    QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  }

 private:
  std::string program_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QApplication> own_;
};

int RunHeadless(engine::UpdateEngine& engine, const ModeOptions& options) {
  std::ostream& out = options.console != nullptr ? *options.console : std::cerr;
  std::unique_ptr<ConsoleSink> sink =
      options.console != nullptr ? std::make_unique<ConsoleSink>(out, false) : ConsoleSink::ForStandardError();
  ConsolePrompt prompt(out, [&engine] { return engine.error_log().lines(); }, sink.get());
  if (!engine.CheckInputs(prompt)) return kExitBadInput;
  std::unique_ptr<player::ObjectPlayer> player;
  try {
    player = PlayerFactoryOf(engine, options)();
  } catch (const std::exception& e) {
    out << platform::Utf8ToLocaleCharset(catalogue_db::FailureText(e)) << '\n';
    return kExitStartupFailed;
  }
  engine::UpdateRun run(engine, *player, *sink, prompt, options.opener);
  try {
    run.RunUpdate();
  } catch (const std::exception& e) {
    sink->Finish();
    out << platform::Utf8ToLocaleCharset(catalogue_db::FailureText(e)) << '\n';
    return kExitRunFailed;
  }
  sink->Finish();
  return BatchExitCode(run.ending(), run.error_lines());
}

int RunInWindow(engine::UpdateEngine& engine, int argc, char** argv, const ModeOptions& options) {
  Application app(argc, argv);
  std::unique_ptr<TProgressForm> form;
  try {
    form = std::make_unique<TProgressForm>(PlayerFactoryOf(engine, options));
  } catch (const std::exception& e) {
    ShowApplicationError(catalogue_db::FailureText(e));
    return kExitStartupFailed;
  }
  if (!engine.CheckInputs(form->prompt())) return kExitBadInput;
  engine::UpdateRun run(engine, form->player(), form->sink(), form->prompt(), options.opener);
  form->SetRun([&run](TProgressForm&) { run.RunUpdate(); });
  QEventLoop loop;
  QObject::connect(form.get(), &QDialog::finished, &loop, &QEventLoop::quit);
  form->show();
  loop.exec();
  return BatchExitCode(run.ending(), run.error_lines());
}

}  // namespace

bool HasDisplay(const EnvironmentLookup& env) {
  return IsSet(env, "DISPLAY") || IsSet(env, "WAYLAND_DISPLAY") || IsSet(env, "QT_QPA_PLATFORM");
}

bool RunsHeadless(const EnvironmentLookup& env) {
  const char* headless = env("UPDATE_DATABASE_HEADLESS");
  if (headless != nullptr && std::string(headless) == "1") return true;
  return !HasDisplay(env);
}

bool RunsHeadless() { return RunsHeadless(ProcessEnvironment); }

int BatchExitCode(engine::RunEnding ending, size_t error_lines) {
  if (ending != engine::RunEnding::kFinished) return kExitRunFailed;
  return error_lines == 0 ? kExitOk : kExitRunErrors;
}

int RunBatch(engine::UpdateEngine& engine, int argc, char** argv, const ModeOptions& options) {
  const bool headless = options.headless.value_or(RunsHeadless());
  return headless ? RunHeadless(engine, options) : RunInWindow(engine, argc, argv, options);
}

int RunInteractive(engine::UpdateEngine& engine, int argc, char** argv, const ModeOptions& options) {
  if (QApplication::instance() == nullptr && !HasDisplay(ProcessEnvironment)) {
    std::cerr << platform::Utf8ToLocaleCharset(kNoDisplay) << '\n';
    return kExitStartupFailed;
  }
  Application app(argc, argv);
  TMainForm main_form(engine, nullptr, options.opener);
  std::unique_ptr<TProgressForm> progress;
  try {
    progress = std::make_unique<TProgressForm>(PlayerFactoryOf(engine, options), &main_form);
  } catch (const std::exception& e) {
    ShowApplicationError(catalogue_db::FailureText(e));
    return kExitStartupFailed;
  }
  engine::UpdateRun run(engine, progress->player(), progress->sink(), progress->prompt(), options.opener);
  progress->SetRun([&run](TProgressForm&) { run.RunUpdate(); });
  main_form.SetProgressForm(progress.get());
  QEventLoop loop;
  QObject::connect(&main_form, &QDialog::finished, &loop, &QEventLoop::quit);
  main_form.show();
  loop.exec();
  return kExitOk;
}

}  // namespace ui
