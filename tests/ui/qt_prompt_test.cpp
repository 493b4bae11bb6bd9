/*
 * Runs QtPrompt's blocking dialogs and checks the filter conversion of ToQtNameFilters. Each
 * dialog test queues its answers in a ModalAnswerer before it calls the prompt, since the call
 * returns only when the dialog is closed; titles and texts are read from seen() afterwards. The
 * save dialog test keeps one prompt for three calls, because the last chosen file is remembered
 * between them, and it moves the process's working directory while it runs. The filter test opens
 * no dialog.
 */
#include "ui/qt_prompt.h"

#include <filesystem>
#include <fstream>

#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "tests/common/temp_dir.h"
#include "tests/ui/modal_answerer.h"
#include "ui/file_filter.h"

namespace ui {
namespace {

using testing_support::ModalAnswerer;

TEST(QtPromptTest, PlainMessageIsCaptionedWithTheApplicationTitle) {
  QtPrompt prompt(nullptr);
  ModalAnswerer answerer({ModalAnswerer::Inspect(
      [](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // ASSERT_NE leaves only this lambda, not the whole test.
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
      },
      ModalAnswerer::Press(QMessageBox::Ok))});
  prompt.ShowMessage("Nelze otevřít tabulku Zidle: tabulka 'Zidle' neexistuje");
  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].title, "Update databáze");
  EXPECT_EQ(answerer.seen()[0].text, "Nelze otevřít tabulku Zidle: tabulka 'Zidle' neexistuje");
}

TEST(QtPromptTest, ErrorQuestionIsCaptionedErrorWithYesAsDefaultAndEscForNo) {
  struct Case {
    const char* how;
    ModalAnswerer::Answer answer;
    bool expected;
  };
  const Case cases[] = {
      {"Yes button", ModalAnswerer::Press(QMessageBox::Yes), true},
      {"No button", ModalAnswerer::Press(QMessageBox::No), false},
      {"Enter", ModalAnswerer::Key(Qt::Key_Return), true},
      {"Esc", ModalAnswerer::Key(Qt::Key_Escape), false},
  };
  for (const Case& c : cases) {
    // A new prompt and answerer for each case, so that seen() holds exactly one entry.
    QtPrompt prompt(nullptr);
    ModalAnswerer answerer({ModalAnswerer::Inspect(
        [](QWidget* w) {
          auto* box = qobject_cast<QMessageBox*>(w);
          ASSERT_NE(box, nullptr);
          EXPECT_EQ(box->icon(), QMessageBox::Critical);
          // With no Cancel button in the box, Qt takes the single button of the No role as the one
          // Esc presses.
          EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
          // Enter presses the default button, which is why the Enter case expects true.
          EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
        },
        c.answer)});
    EXPECT_EQ(prompt.AskErrorYesNo("Při provádění došlo k chybám, chcete výpis uložit do souboru?"), c.expected)
        << c.how;
    ASSERT_EQ(answerer.seen().size(), 1u) << c.how;
    EXPECT_EQ(answerer.seen()[0].title, "Error") << c.how;
  }
}

TEST(QtPromptTest, SaveDialogOffersErrorLogFirstThenTheFileChosenLast) {
  testing_support::TempDir dir;
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  // The bare name "ErrorLog.txt" is resolved against the current folder, so the test moves into
  // its own.
  std::filesystem::current_path(dir.path());
  const std::string filter = "Textový soubor (*.txt)|*.txt";
  QtPrompt prompt(nullptr);

  // First time: "ErrorLog.txt" in the current folder; a name typed without extension gets ".txt".
  ModalAnswerer answerer;
  answerer.Add(ModalAnswerer::Inspect(
      [](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->defaultSuffix(), "txt");
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        // This is the object name inside Qt's own widget-based dialog; a native system dialog
        // would have no such child.
        auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
        ASSERT_NE(types, nullptr);
        ASSERT_EQ(types->count(), 1);
        EXPECT_EQ(types->itemText(0).toStdString(), "Textový soubor (*.txt)");
      },
      ModalAnswerer::AcceptFile("chyby")));
  const auto first = prompt.ChooseSaveFile("ErrorLog.txt", "txt", filter);
  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(std::filesystem::path(answerer.seen()[0].text), dir.path() / "ErrorLog.txt");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::filesystem::path(*first), dir.path() / "chyby.txt");

  // Second time the last choice is offered, and choosing it again, though it exists now, asks nothing.
  std::ofstream(*first) << "x";
  answerer.Add(ModalAnswerer::AcceptFile());
  // The remembered file wins over the "ErrorLog.txt" passed in again.
  EXPECT_EQ(prompt.ChooseSaveFile("ErrorLog.txt", "txt", filter), first);
  // Just one more entry: an overwrite question would have been another modal window.
  ASSERT_EQ(answerer.seen().size(), 2u);
  EXPECT_EQ(answerer.seen()[1].text, *first);

  // Cancelled: no file.
  answerer.Add(ModalAnswerer::Cancel());
  EXPECT_EQ(prompt.ChooseSaveFile("ErrorLog.txt", "txt", filter), std::nullopt);
  EXPECT_EQ(answerer.seen().size(), 3u);
  // The working directory is shared by the whole process, so later tests need the old one back.
  std::filesystem::current_path(old_cwd);
}

TEST(FileFilterTest, PairsBecomeQtFiltersMatchingWithoutLetterCase) {
  struct Case {
    std::string filter;
    QStringList expected;
    QStringList matching, not_matching;
  };
  // Each letter of a pattern becomes a class of both cases, a semicolon between patterns becomes a
  // space, and "*.*" has no letters and stays as it is.
  const Case cases[] = {
      {"Textový soubor (*.txt)|*.txt", {"Textový soubor (*.txt) (*.[tT][xX][tT])"}, {"a.txt", "ErrorLog.TXT"}, {"a.txt.bak"}},
      {"Databáze MDB (*.mdb)|*.mdb", {"Databáze MDB (*.mdb) (*.[mM][dD][bB])"}, {"nova.mdb", "NOVA.MDB"}, {"nova.mdbx"}},
      {"Aplikace VELORIN|VELORIN.EXE",
       {"Aplikace VELORIN ([vV][eE][lL][oO][rR][iI][nN].[eE][xX][eE])"},
       {"VELORIN.exe", "velorin.EXE"},
       {"VELORIN.exe.lnk", "XVELORIN.EXE"}},
      {"Obrázky|*.bmp;*.dir|Vše|*.*", {"Obrázky (*.[bB][mM][pP] *.[dD][iI][rR])", "Vše (*.*)"}, {}, {}},
  };
  for (const Case& c : cases) {
    const QStringList filters = ToQtNameFilters(c.filter);
    EXPECT_EQ(filters, c.expected) << c.filter;
    // The name lists apply to single-filter cases; the picture case yields two filters and is
    // judged by its text alone.
    if (filters.size() != 1) continue;
    // The bracketed patterns, matched the way the file dialog matches them.
    const QString patterns = filters[0].section('(', -1).chopped(1);
    auto matches = [&](const QString& name) {
      for (const QString& p : patterns.split(' ')) {
        // The converted expression is anchored at both ends, so "a.txt.bak" and "XVELORIN.EXE"
        // fail. No case option is set, so the letter classes alone have to accept both cases.
        if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(p)).match(name).hasMatch()) return true;
      }
      return false;
    };
    for (const QString& name : c.matching) EXPECT_TRUE(matches(name)) << name.toStdString();
    for (const QString& name : c.not_matching) EXPECT_FALSE(matches(name)) << name.toStdString();
  }
}

}  // namespace
}  // namespace ui
