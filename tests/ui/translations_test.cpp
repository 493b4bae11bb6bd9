// Qt's own texts in the user's language, Czech where the locale names none.
#include "ui/translations.h"

#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace ui {
namespace {

// The C locale stands for no human language, so the fallback applies; the German case shows that a
// real language is not overridden.
TEST(Translations, CzechWhenTheLocaleNamesNoLanguage) {
  EXPECT_EQ(QtTextsLocale(QLocale::c()).language(), QLocale::Czech);
  EXPECT_EQ(QtTextsLocale(QLocale(QLocale::German, QLocale::Germany)).language(), QLocale::German);
  EXPECT_EQ(QtTextsLocale(QLocale(QLocale::Czech, QLocale::Czechia)).language(), QLocale::Czech);
}

TEST(Translations, TheYesNoBoxReadsAnoNe) {
  // Without Qt's own Czech catalogue there is nothing to translate from, so the test is skipped,
  // not failed.
  if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_cs.qm")) {
    GTEST_SKIP() << "Qt's Czech catalogue (qt6-translations-l10n) is not installed";
  }
  const QLocale::Language language = QtTextsLocale(QLocale::system()).language();
  if (language != QLocale::Czech) GTEST_SKIP() << "the locale names another language";
  // Installed before the box is built, so that its standard buttons are created with the
  // translated texts.
  ASSERT_TRUE(InstallQtTranslations());
  QMessageBox box(QMessageBox::Critical, "Error", "?", QMessageBox::Yes | QMessageBox::No);
  // The ampersand marks the letter used as the keyboard shortcut.
  EXPECT_EQ(box.button(QMessageBox::Yes)->text().toStdString(), "&Ano");
  EXPECT_EQ(box.button(QMessageBox::No)->text().toStdString(), "&Ne");
}

}  // namespace
}  // namespace ui
