/*
 * Drives the main window through its widgets, found by object name, and checks the lists, message
 * boxes and jobs that follow. A path put into the database field fills the table list, the chosen
 * table fills the producer list, and the proceed button hands a job to the progress window, which
 * calls whatever callback SetRun installed. The fixture serves databases from memory and installs
 * a callback that records the job; two of its tests put a real engine::UpdateRun there, and the
 * tests outside the fixture read database files from disk. A ModalAnswerer has to exist before the
 * action that opens a box, and what it saw is checked afterwards.
 */
#include "ui/main_form.h"

#include <filesystem>
#include <set>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "engine/update_run.h"
#include "jet/create.h"
#include "jet/table_writer.h"
#include "testing/catalogue_db/memory_storage.h"
#include "tests/common/catalogue_layout.h"
#include "tests/common/files.h"
#include "tests/common/fixtures.h"
#include "tests/common/temp_dir.h"
#include "tests/ui/fake_player.h"
#include "tests/ui/modal_answerer.h"
#include "ui/filename_edit.h"
#include "ui/progress_form.h"

namespace ui {
namespace {

using catalogue_db::MemoryColumn;
using jet::ColumnType;
using testing_support::ModalAnswerer;

// Entries come back in display order, so comparing the result with a list checks sorting as well
// as content.
QStringList Items(const QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

// A null pointer has to be caught before std::string is built from it. It becomes a
// default-constructed value, the database null, which stays distinct from the empty text that ""
// gives.
jet::Value Text(const char* s) { return s == nullptr ? jet::Value() : jet::Value(std::string(s)); }

// The main window over databases held in memory (each with a placeholder file on disk, so that
// the window's file tests see it), its progress window running a recorded run.
class MainFormTest : public ::testing::Test {
 protected:
  MainFormTest()
      : engine_(platform::DefaultFileSystem(), platform::PathMapper()),
        form_(engine_, nullptr, databases_.Opener()),
        progress_(testing_support::MakeNullPlayer, &form_) {
    // The two windows refer to each other: progress_ is built with a pointer to form_, so form_
    // can learn of it only here, once both exist.
    form_.SetProgressForm(&progress_);
    // Stands in for the real update: it copies the engine's job as it is when the run starts, then
    // arms the close timer as a finished run does. Tests that need a real update replace it with
    // their own SetRun call.
    progress_.SetRun([this](TProgressForm& f) {
      runs_.push_back(engine_.job());
      f.sink().ArmCloseTimer();
    });
  }

  template <typename T>
  T* Child(const char* name) {
    // The check is EXPECT because the ASSERT macros return from a void function only, and this one
    // returns a pointer. Callers use the result without looking, so the name and the type must
    // match the form's.
    T* w = form_.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QComboBox* Tables() { return Child<QComboBox>("ComboBoxTable"); }
  QComboBox* Producers() { return Child<QComboBox>("ComboBoxProducer"); }
  TFilenameEdit* NewDb() { return Child<TFilenameEdit>("EditNewDB"); }
  TFilenameEdit* AppPath() { return Child<TFilenameEdit>("EditVelorinPath"); }

  // A database file with a table of producers "VYROBCE" (nullptr for null).
  catalogue_db::MemoryDatabase& AddDatabase(const std::string& name) {
    // The path returned for the file is also the key of the database in memory. Both must be the
    // same string, or the window would see a file for which the opener has other content.
    const std::string path = dir_.Write(name, "placeholder");
    return databases_.At(path);
  }
  static void AddProducerTable(catalogue_db::MemoryDatabase& db, const std::string& table,
                               std::vector<const char*> producers) {
    auto& t = db.AddTable(table, {MemoryColumn("VYROBCE", ColumnType::kText), MemoryColumn("SOUBOR", ColumnType::kText)});
    // Rows keep the given order, duplicates included, because the tests on spelling depend on
    // which one is met first. The file name "a" is mere filler.
    for (const char* p : producers) t.AddRow({{"VYROBCE", Text(p)}, {"SOUBOR", Text("a")}});
  }

  // The columns of a catalogue table: an autonumber ID, producer, file and the three sizes.
  static std::vector<jet::ColumnDef> CatalogueColumns() {
    // The order matters to the update test below, which reads producer and file by position, as
    // row[1] and row[2]. Rows are added without an ID, since that column numbers itself.
    return {MemoryColumn("ID", ColumnType::kLong, true), MemoryColumn("VYROBCE", ColumnType::kText),
            MemoryColumn("SOUBOR", ColumnType::kText),   MemoryColumn("SIRKA", ColumnType::kLong),
            MemoryColumn("HLOUBKA", ColumnType::kLong),  MemoryColumn("VYSKA", ColumnType::kLong)};
  }

  // The user picks a table from the list.
  void PickTable(const QString& name) {
    const int index = Tables()->findText(name);
    ASSERT_GE(index, 0) << name.toStdString();
    Tables()->setCurrentIndex(index);
    // Qt emits activated() for a user's choice but not for setCurrentIndex(), so the signal is
    // sent by hand; without it the form would not hear of the new table.
    emit Tables()->activated(index);
  }
  void TypeInto(TFilenameEdit* field, const std::string& text) {
    // Keys go to the inner line edit one by one, so the form meets each unfinished path just as it
    // does when a user types.
    field->lineEdit()->setFocus();
    QTest::keyClicks(field->lineEdit(), QString::fromStdString(text));
  }

  // Declaration order is construction order, and each member comes after those it needs: form_
  // uses engine_ and the opener of databases_, and progress_ takes the address of form_.
  // Destruction runs the other way, so progress_ is gone before form_; a Qt parent that outlived
  // its child would otherwise try to delete a member.
  testing_support::TempDir dir_;
  catalogue_db::MemoryCatalogue databases_;
  engine::UpdateEngine engine_;
  TMainForm form_;
  TProgressForm progress_;
  // Filled by the recording callback of the constructor, one entry for each run; a test that
  // installs its own callback leaves it empty.
  std::vector<engine::UpdateJob> runs_;
};

TEST_F(MainFormTest, ComponentsHaveTheirNamesTextsAndPlaces) {
  EXPECT_EQ(form_.windowTitle().toStdString(), "Update databáze VELORIN");
  // The form's 510 x 310, and below it the status line of the last run.
  EXPECT_EQ(form_.minimumSize(), QSize(510, 344));
  // Equal minimum and maximum sizes keep the window from being resized. The height is 310 plus the
  // 34 of LabelRunSummary, which starts at y = 310.
  EXPECT_EQ(form_.maximumSize(), QSize(510, 344));
  EXPECT_EQ(form_.font().family(), "MS Sans Serif");
  EXPECT_EQ(form_.font().pointSize(), 8);

  struct Expected {
    const char* name;
    const char* kind;
    const char* text;  // nullptr: none to check
    // Positions are relative to the parent widget, so {8, 8} in PanelTop is counted from the
    // panel's corner, not the window's.
    QRect place;       // width 0: only the position is fixed (the label sizes itself)
    const char* parent = "MainForm";
  };
  const Expected components[] = {
      {"PanelTop", "QFrame", nullptr, {0, 0, 510, 49}},
      {"LabelTop1", "QLabel", "lumo digital: VELORIN pro Kubra 1.0 CZ", {8, 8, 0, 0}, "PanelTop"},
      {"Label1", "QLabel", "Tento nástroj slouží k update databáze a katalogu VELORIN ", {8, 24, 0, 0}, "PanelTop"},
      {"BevelTop", "QFrame", nullptr, {0, 49, 510, 8}},
      {"Label2", "QLabel", "Vyberte soubor s  novou databází VELORIN:", {14, 63, 0, 0}},
      {"EditNewDB", "ui::TFilenameEdit", "", {14, 80, 488, 21}},
      {"LabelTable", "QLabel", "Vyberte tabulku:", {14, 109, 0, 0}},
      {"ComboBoxTable", "QComboBox", "", {14, 128, 139, 21}},
      {"LabelProducer", "QLabel", "Vyberte výrobce:", {174, 109, 0, 0}},
      {"ComboBoxProducer", "QComboBox", "", {174, 128, 139, 21}},
      {"LabelVelorinPath", "QLabel",
       "Zadejte umístění aplikace VELORIN (např. C:\\..\\Kubra\\Program\\Standard\\Makros\\VELORIN.exe):",
       {14, 162, 0, 0}},
      {"EditVelorinPath", "ui::TFilenameEdit", "", {14, 181, 488, 21}},
      {"RadioGroupOperation", "QGroupBox", "Typ operace", {14, 215, 232, 49}},
      {"ButtonProceed", "QPushButton", "Provést update", {323, 277, 99, 25}},
      {"ButtonClose", "QPushButton", "Zavřít", {428, 277, 75, 25}},
      {"LabelRunSummary", "QLabel", "", {0, 310, 510, 34}},
  };
  for (const Expected& e : components) {
    // The search goes by name for any QWidget, so that a widget of the wrong class is reported as
    // such by the check of its kind and not as missing.
    QWidget* w = form_.findChild<QWidget*>(e.name);
    ASSERT_NE(w, nullptr) << e.name;
    EXPECT_TRUE(w->inherits(e.kind)) << e.name << " is a " << w->metaObject()->className();
    EXPECT_EQ(w->parentWidget()->objectName().toStdString(), e.parent) << e.name;
    if (e.place.width() == 0) {
      EXPECT_EQ(w->pos(), e.place.topLeft()) << e.name;
    } else {
      EXPECT_EQ(w->geometry(), e.place) << e.name;
    }
    if (e.text == nullptr) continue;
    QString text;
    // qobject_cast gives null for a widget of another class, so the text comes from the branch
    // that matches. The plain frames have no text and were skipped above by their nullptr. The
    // combo box branch also checks that the lists start empty and cannot be typed into.
    if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
    if (auto* button = qobject_cast<QPushButton*>(w)) text = button->text();
    if (auto* box = qobject_cast<QGroupBox*>(w)) text = box->title();
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      text = combo->currentText();
      EXPECT_FALSE(combo->isEditable()) << e.name;
      EXPECT_EQ(combo->count(), 0) << e.name;
    }
    if (auto* edit = qobject_cast<TFilenameEdit*>(w)) text = QString::fromStdString(edit->Text());
    EXPECT_EQ(text.toStdString(), e.text) << e.name;
  }
  EXPECT_TRUE(Child<QLabel>("LabelTop1")->font().bold());
  EXPECT_EQ(NewDb()->filter(), "Databáze MDB (*.mdb)|*.mdb");
  EXPECT_EQ(AppPath()->filter(), "Aplikace VELORIN|VELORIN.EXE");
  EXPECT_TRUE(Child<QPushButton>("ButtonProceed")->isDefault());

  const auto radios = Child<QGroupBox>("RadioGroupOperation")->findChildren<QRadioButton*>();
  ASSERT_EQ(radios.size(), 2);
  EXPECT_EQ(radios[0]->text().toStdString(), "Nový výrobce");
  EXPECT_EQ(radios[1]->text().toStdString(), "Update výrobce");
  EXPECT_TRUE(radios[0]->isChecked());
  // The first button's last pixel column is x + width - 1: at x = 10 and width 100 it covers 10 to
  // 109, so the second must start at 110 or later.
  EXPECT_GT(radios[1]->x(), radios[0]->x() + radios[0]->width() - 1) << "two columns";
  EXPECT_EQ(radios[1]->y(), radios[0]->y());
}

TEST_F(MainFormTest, OpensWithFocusOnProceedAndTabsInItsOrder) {
  form_.show();
  // Keyboard focus exists only in an active window, so the test has to wait for activation before
  // it asks for the focus widget.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "ButtonProceed");
  std::vector<std::string> order;
  // Seven steps make a full round: six other stops and then back to ButtonProceed, which shows
  // that the order closes on itself. Of the two radio buttons only the checked one is a stop.
  for (int i = 0; i < 7; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr);
    // In a file name field the focus sits on the inner line edit, named "Edit" in both fields; the
    // parent's name tells which field it is.
    const QString name = w->objectName() == "Edit" ? w->parentWidget()->objectName() : w->objectName();
    order.push_back(name.toStdString());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"ButtonClose", "RadioGroupOperationItem0", "ComboBoxTable",
                                             "ComboBoxProducer", "EditNewDB", "EditVelorinPath", "ButtonProceed"}));
  // Esc presses "Zavřít", which closes the window.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(form_.isVisible());
}

TEST_F(MainFormTest, TypingAPathLoadsTheListsOnlyWhenItNamesAFile) {
  auto& db = AddDatabase("nova.mdb");
  AddProducerTable(db, "Zidle", {"Acme", "ACME", "Beta"});
  AddProducerTable(db, "Stoly", {"Gama"});
  auto& other = AddDatabase("druha.mdb");
  AddProducerTable(other, "Police", {"Delta", "Alfa"});

  const std::string path = dir_ / "nova.mdb";
  // Types all but the last character and checks after each that nothing was loaded: for "a/b" the
  // loop sends 'a' and '/', and the 'b' follows below. Characters are sent as single bytes, so the
  // path is expected to be ASCII.
  for (size_t n = 1; n < path.size(); ++n) {
    QTest::keyClick(NewDb()->lineEdit(), path[n - 1]);
    ASSERT_EQ(Tables()->count(), 0) << "after typing " << path.substr(0, n);
  }
  QTest::keyClick(NewDb()->lineEdit(), path.back());
  EXPECT_EQ(Items(Tables()), (QStringList{"Zidle", "Stoly"}));
  EXPECT_EQ(Tables()->currentText(), "Zidle");
  // 'ACME' equals 'Acme' under the collation: the form met first stays.
  EXPECT_EQ(Items(Producers()), (QStringList{"Acme", "Beta"}));
  EXPECT_EQ(Producers()->currentIndex(), 0);
  // A single open served both the table list and the producer list, and none of the unfinished
  // paths caused another.
  EXPECT_EQ(databases_.opens(), 1);

  // Another table reloads the producers and selects the first.
  Producers()->setCurrentIndex(1);
  // The selection was moved to index 1 beforehand, so finding index 0 afterwards shows that the
  // new list selects its first entry.
  PickTable("Stoly");
  EXPECT_EQ(Items(Producers()), (QStringList{"Gama"}));
  EXPECT_EQ(Producers()->currentIndex(), 0);

  // One more letter names no file: the lists stay.
  QTest::keyClick(NewDb()->lineEdit(), 'x');
  EXPECT_EQ(Items(Tables()), (QStringList{"Zidle", "Stoly"}));
  EXPECT_EQ(Items(Producers()), (QStringList{"Gama"}));

  // Another database, while the window stays open, switches the lists to it.
  NewDb()->SetText(dir_ / "druha.mdb");
  EXPECT_EQ(Items(Tables()), (QStringList{"Police"}));
  // The rows were added as Delta, Alfa, so this order comes from sorting and not from the table.
  EXPECT_EQ(Items(Producers()), (QStringList{"Alfa", "Delta"}));
}

TEST_F(MainFormTest, ProducersAreCollatedWithTheEmptyOneFirstAndSelected) {
  auto& db = AddDatabase("nova.mdb");
  AddProducerTable(db, "Cerpadla", {"Čerpadla", "ČERPADLA", "Beta", nullptr, "čerpadla", "", "Škoda", "Acme"});
  AddProducerTable(db, "Male", {"čerpadla", "Čerpadla"});
  NewDb()->SetText(dir_ / "nova.mdb");
  // Eight rows give five entries: null and "" share the empty one, and the three spellings of
  // Čerpadla shrink to the one met first. Č sorts after Beta and before Škoda, where a comparison
  // by bytes would put it after all the plain letters.
  EXPECT_EQ(Items(Producers()), (QStringList{"", "Acme", "Beta", "Čerpadla", "Škoda"}));
  EXPECT_EQ(Producers()->currentIndex(), 0);
  EXPECT_EQ(Producers()->currentText(), "");
  PickTable("Male");
  // The same two spellings in the other order keep the lower-case form, so it is row order and not
  // letter case that decides.
  EXPECT_EQ(Items(Producers()), (QStringList{"čerpadla"}));
}

TEST_F(MainFormTest, ATableWithoutProducersFailsThenAnotherLoads) {
  auto& db = AddDatabase("nova.mdb");
  AddProducerTable(db, "Zidle", {"Acme"});
  auto& bad = db.AddTable("Ceny", {MemoryColumn("SOUBOR", ColumnType::kText), MemoryColumn("CENA", ColumnType::kMoney)});
  // The table has a row but no VYROBCE column, so the failure comes from the missing column and
  // not from an empty table.
  bad.AddRow({{"SOUBOR", Text("a")}});
  AddProducerTable(db, "Stoly", {"Beta"});
  NewDb()->SetText(dir_ / "nova.mdb");
  ASSERT_EQ(Items(Producers()), (QStringList{"Acme"}));

  ModalAnswerer answerer({ModalAnswerer::Press(QMessageBox::Ok)});
  PickTable("Ceny");
  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].name, "ApplicationErrorBox");
  EXPECT_EQ(answerer.seen()[0].title, "Update databáze");
  EXPECT_EQ(answerer.seen()[0].text, "TableNew: Pole 'VYROBCE' nebylo nalezeno");
  EXPECT_EQ(Items(Producers()), (QStringList{"Acme"})) << "the list keeps what it held";

  PickTable("Stoly");
  EXPECT_EQ(Items(Producers()), (QStringList{"Beta"}));
  // Still the one box from "Ceny": after a failed load the next table loads without a further
  // message.
  EXPECT_EQ(answerer.seen().size(), 1u);
}

TEST_F(MainFormTest, ADatabaseWithoutTablesOrAFileThatIsNoneFailsInTheErrorBox) {
  AddDatabase("prazdna.mdb");
  auto& broken = AddDatabase("rozbita.mdb");
  broken.not_a_database = true;
  auto& db = AddDatabase("nova.mdb");
  AddProducerTable(db, "Zidle", {"Acme"});
  // A good database is loaded first, so that the checks below can tell lists that were kept from
  // lists that were never filled.
  NewDb()->SetText(dir_ / "nova.mdb");

  ModalAnswerer answerer;
  answerer.Add(ModalAnswerer::Press(QMessageBox::Ok));
  NewDb()->SetText(dir_ / "rozbita.mdb");
  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].name, "ApplicationErrorBox");
  // The file cannot be read as a database, so neither list is touched and both still show the
  // earlier one.
  EXPECT_EQ(Items(Tables()), (QStringList{"Zidle"}));
  EXPECT_EQ(Items(Producers()), (QStringList{"Acme"}));

  answerer.Add(ModalAnswerer::Press(QMessageBox::Ok));
  NewDb()->SetText(dir_ / "prazdna.mdb");
  ASSERT_EQ(answerer.seen().size(), 2u);
  EXPECT_EQ(answerer.seen()[1].name, "ApplicationErrorBox");
  // Here the file does open, and its empty set of tables replaces the old list before the error is
  // shown. The producer list is not reached and keeps its content, unlike the table list.
  EXPECT_EQ(Tables()->count(), 0);
  EXPECT_EQ(Items(Producers()), (QStringList{"Acme"}));
}

TEST_F(MainFormTest, ABrowsedNameWithBlanksIsQuotedAndStillNamesTheFile) {
  auto& db = AddDatabase("s mezerou/nova.mdb");
  AddProducerTable(db, "Zidle", {"Acme"});
  const std::string path = dir_ / "s mezerou/nova.mdb";
  ModalAnswerer answerer({ModalAnswerer::SelectFile(path)});
  QTest::mouseClick(NewDb()->browseButton(), Qt::LeftButton);
  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].name, "BrowseDialog");
  // The field holds the path in double quotes, while FileName() returns it without them. File
  // checks and opening need the bare form, as no file on disk has the quotes in its name; the
  // filled table list shows that it was used.
  EXPECT_EQ(NewDb()->Text(), "\"" + path + "\"");
  EXPECT_EQ(form_.FileName(*NewDb()), path);
  EXPECT_EQ(Items(Tables()), (QStringList{"Zidle"}));
}

TEST_F(MainFormTest, ProceedingWithABadApplicationPathShowsTheSettingsMessageOnly) {
  auto& db = AddDatabase("nova.mdb");
  AddProducerTable(db, "Zidle", {"Acme"});
  NewDb()->SetText(dir_ / "nova.mdb");
  // The folder "nikde" is never created, so the settings file looked for below it cannot exist.
  // The expected message is built from the same folder, which ties it to the path typed here.
  TypeInto(AppPath(), dir_ / "nikde/VELORIN.exe");

  ModalAnswerer answerer({ModalAnswerer::Press(QMessageBox::Ok)});
  QTest::mouseClick(Child<QPushButton>("ButtonProceed"), Qt::LeftButton);
  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].name, "MessageBox");
  EXPECT_EQ(answerer.seen()[0].title, "Update databáze");
  EXPECT_EQ(answerer.seen()[0].text, "Nelze nalézt soubor VELORIN.ini: " + (dir_ / "nikde/VELORIN/VELORIN.ini"));
  // The settings are checked before anything starts: no job reached the callback and the progress
  // window was not left open.
  EXPECT_TRUE(runs_.empty());
  EXPECT_FALSE(progress_.isVisible());
}

TEST_F(MainFormTest, ProceedRunsTheJobInTheProgressWindowAndAgainUnchanged) {
  const auto layout = testing_support::CatalogueLayout::Make(dir_);
  auto& db = AddDatabase("nova.mdb");
  AddProducerTable(db, "Zidle", {"Acme", "Beta"});
  AddProducerTable(db, "Stoly", {"Čerpadla"});
  TypeInto(NewDb(), dir_ / "nova.mdb");
  // The second table is picked, and the second operation below, so that the job's values cannot be
  // the defaults by chance.
  PickTable("Stoly");
  TypeInto(AppPath(), layout.app_exe);
  QTest::mouseClick(Child<QRadioButton>("RadioGroupOperationItem1"), Qt::LeftButton);

  ModalAnswerer answerer;  // nothing may be asked
  QTest::mouseClick(Child<QPushButton>("ButtonProceed"), Qt::LeftButton);
  ASSERT_EQ(runs_.size(), 1u);
  const engine::UpdateJob& job = runs_[0];
  EXPECT_EQ(job.new_db_path, dir_ / "nova.mdb");
  EXPECT_EQ(job.app_exe_path, layout.app_exe);
  EXPECT_EQ(job.table_name, "Stoly");
  EXPECT_EQ(job.producer, "Čerpadla");
  EXPECT_EQ(job.operation, engine::kUpdateProducer);
  // No field of the window holds the data file; it has to be worked out from the application path,
  // and the layout knows the answer.
  EXPECT_EQ(job.data_file, layout.data_file);
  EXPECT_FALSE(progress_.isVisible());
  EXPECT_TRUE(answerer.seen().empty());

  // The window is as it was; pressing Enter (the default button) runs the same job again.
  EXPECT_EQ(Items(Tables()), (QStringList{"Zidle", "Stoly"}));
  EXPECT_EQ(Tables()->currentText(), "Stoly");
  EXPECT_EQ(Items(Producers()), (QStringList{"Čerpadla"}));
  form_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
  // The key goes to the form and not to the button, so it is the default button that answers.
  // Nothing is entered again before it, which shows that the fields survived the first run.
  QTest::keyClick(&form_, Qt::Key_Return);
  ASSERT_EQ(runs_.size(), 2u);
  EXPECT_EQ(runs_[1].table_name, "Stoly");
  EXPECT_EQ(runs_[1].producer, "Čerpadla");
  EXPECT_EQ(runs_[1].operation, engine::kUpdateProducer);
  EXPECT_EQ(runs_[1].new_db_path, runs_[0].new_db_path);
  EXPECT_TRUE(answerer.seen().empty());
}

TEST_F(MainFormTest, AnUpdateRunFromTheWindowAndTheSameAgainGiveTheSameCatalogue) {
  const auto layout = testing_support::CatalogueLayout::Make(dir_);
  // The target is registered under the data file path that the job will carry, so the run opens
  // this very table and the test can look into it afterwards.
  auto& target = databases_.At(layout.data_file).AddTable("Zidle", CatalogueColumns());
  // Spelled differently from the "Acme" chosen in the window; the run must still treat it as the
  // same producer and remove this row. The Beta row belongs to another producer and has to stay.
  target.AddRow({{"VYROBCE", Text("ACME")}, {"SOUBOR", Text("stara")}});
  target.AddRow({{"VYROBCE", Text("Beta")}, {"SOUBOR", Text("b")}});
  auto& source = AddDatabase("nova.mdb").AddTable("Zidle", CatalogueColumns());
  for (const char* file : {"a", "c", "chybi"}) source.AddRow({{"VYROBCE", Text("Acme")}, {"SOUBOR", Text(file)}});
  source.AddRow({{"VYROBCE", Text("Beta")}, {"SOUBOR", Text("a")}});
  // Only "a" and "c" get an object file, one of them in a subfolder and with another extension.
  // "chybi" has none, so its row must be left out, without an error line.
  dir_.Write("objects/a.aco", "object");
  dir_.Write("objects/sub/c.dat", "object");

  testing_support::NullPlayer player;
  engine::UpdateRun run(engine_, player, progress_.sink(), progress_.prompt(), databases_.Opener());
  // Replaces the recording callback. The lambda holds run by reference, so each click on the
  // proceed button must come while run is alive.
  progress_.SetRun([&](TProgressForm&) { run.RunUpdate(); });
  TypeInto(NewDb(), dir_ / "nova.mdb");
  TypeInto(AppPath(), layout.app_exe);
  QTest::mouseClick(Child<QRadioButton>("RadioGroupOperationItem1"), Qt::LeftButton);
  ASSERT_EQ(Items(Producers()), (QStringList{"Acme", "Beta"}));

  auto producers_and_files = [&] {
    std::vector<std::string> rows;
    // std::get throws if the value is not text, which is fine here because the rows of this test
    // have both a producer and a file. Column 0 is the ID, which is left out of the comparison.
    for (const auto& row : target.LiveRows()) rows.push_back(std::get<std::string>(row[1]) + "/" + std::get<std::string>(row[2]));
    return rows;
  };
  ModalAnswerer answerer;  // a run without error lines asks nothing
  QTest::mouseClick(Child<QPushButton>("ButtonProceed"), Qt::LeftButton);
  EXPECT_EQ(run.ending(), engine::RunEnding::kFinished);
  const std::vector<std::string> after_first = producers_and_files();
  // Beta/b was there before and stays first, ACME/stara is gone, and the two rows with object
  // files follow in source order. The source's Beta/a is not taken over, as the job names Acme
  // only.
  EXPECT_EQ(after_first, (std::vector<std::string>{"Beta/b", "Acme/a", "Acme/c"}));

  QTest::mouseClick(Child<QPushButton>("ButtonProceed"), Qt::LeftButton);
  EXPECT_EQ(run.ending(), engine::RunEnding::kFinished);
  // The second run removes the two Acme rows it finds and imports them again, so the rows neither
  // double nor change their order.
  EXPECT_EQ(producers_and_files(), after_first);
  EXPECT_TRUE(answerer.seen().empty());
  EXPECT_FALSE(progress_.isVisible());
}

// Loading fails for the object files named in `failing`.
class FailingPlayer : public testing_support::NullPlayer {
 public:
  void LoadObjectFile(const std::string& path) override {
    // Only the file name is compared, so the folder plays no part. The exception text carries the
    // full path, and the expected error lines below are built from it.
    if (failing.count(std::filesystem::path(path).filename().string())) throw player::PlayerError("nelze načíst " + path);
  }
  // Public so that a test can change it between runs while the update run keeps its reference to
  // the same player; empty means that loading does not fail.
  std::set<std::string> failing;
};

TEST_F(MainFormTest, EachRunFromTheWindowAsksAboutAndSavesOnlyItsOwnErrorLines) {
  const auto layout = testing_support::CatalogueLayout::Make(dir_);
  databases_.At(layout.data_file).AddTable("Zidle", CatalogueColumns());
  auto& source = AddDatabase("nova.mdb").AddTable("Zidle", CatalogueColumns());
  for (const char* file : {"a", "b"}) source.AddRow({{"VYROBCE", Text("Acme")}, {"SOUBOR", Text(file)}});
  dir_.Write("objects/a.aco", "object");
  dir_.Write("objects/b.aco", "object");

  FailingPlayer player;
  engine::UpdateRun run(engine_, player, progress_.sink(), progress_.prompt(), databases_.Opener());
  progress_.SetRun([&](TProgressForm&) { run.RunUpdate(); });
  TypeInto(NewDb(), dir_ / "nova.mdb");
  TypeInto(AppPath(), layout.app_exe);
  QTest::mouseClick(Child<QRadioButton>("RadioGroupOperationItem1"), Qt::LeftButton);
  // For "a" this gives the run's own words with the record name, followed by the text
  // FailingPlayer throws for objects/a.aco.
  const auto line = [&](const std::string& file) {
    return "Při zpracování záznamu " + file + " došlo k chybě: nelze načíst " + (dir_ / ("objects/" + file + ".aco"));
  };
  const auto names = [](const ModalAnswerer& answerer) {
    std::vector<std::string> out;
    for (const auto& seen : answerer.seen()) out.push_back(seen.name);
    return out;
  };
  const std::string log = dir_ / "chyby.txt";

  // First run: 'a' fails and its line is saved.
  player.failing = {"a.aco"};
  {
    // Answers are used in the order given: Yes to the question, then the file for the save dialog.
    // Each run has its own block and answerer, so seen() covers that run alone.
    ModalAnswerer answerer({ModalAnswerer::Press(QMessageBox::Yes), ModalAnswerer::AcceptFile(log)});
    QTest::mouseClick(Child<QPushButton>("ButtonProceed"), Qt::LeftButton);
    EXPECT_EQ(run.ending(), engine::RunEnding::kFinished);
    EXPECT_EQ(engine_.error_log().lines(), std::vector<std::string>{line("a")});
    EXPECT_EQ(names(answerer), (std::vector<std::string>{"ErrorQuestionBox", "SaveDialogLog"}));
    EXPECT_EQ(testing_support::ReadFileBytes(log), line("a") + "\r\n");
  }
  // Second run: only 'b' fails; the file chosen before is offered and then holds b's line alone.
  player.failing = {"b.aco"};
  {
    ModalAnswerer answerer({ModalAnswerer::Press(QMessageBox::Yes), ModalAnswerer::AcceptFile()});
    QTest::mouseClick(Child<QPushButton>("ButtonProceed"), Qt::LeftButton);
    // The log belongs to engine_, which is shared by all three runs. Were it not emptied for each
    // run, the line for "a" would still stand before this one.
    EXPECT_EQ(engine_.error_log().lines(), std::vector<std::string>{line("b")});
    ASSERT_EQ(names(answerer), (std::vector<std::string>{"ErrorQuestionBox", "SaveDialogLog"}));
    // AcceptFile() without a name takes what the dialog offers, so the offer itself is checked
    // here: it must be the file chosen in the first run.
    EXPECT_EQ(answerer.seen()[1].text, log);
    // The file is replaced and not appended to; otherwise it would hold two lines.
    EXPECT_EQ(testing_support::ReadFileBytes(log), line("b") + "\r\n");
  }
  // Third run: nothing fails, nothing is asked, the file stays as it was.
  player.failing.clear();
  {
    ModalAnswerer answerer;
    QTest::mouseClick(Child<QPushButton>("ButtonProceed"), Qt::LeftButton);
    EXPECT_EQ(run.ending(), engine::RunEnding::kFinished);
    EXPECT_TRUE(engine_.error_log().empty());
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(answerer.seen().empty()) << answerer.seen().front().name;
    EXPECT_EQ(testing_support::ReadFileBytes(log), line("b") + "\r\n");
  }
}

// A database file made with the project's own writer: tables of "VYROBCE" values, nullptr for
// null; a table named "Ceny" has no "VYROBCE" column.
void WriteDatabase(const std::string& path, const std::vector<std::pair<std::string, std::vector<const char*>>>& tables) {
  auto db = jet::CreateDatabase(path);
  for (const auto& [name, producers] : tables) {
    // The producer column comes second here and first in the tables held in memory, so both
    // layouts work only if the form finds it by name.
    jet::TableSpec table_spec{name, {{"SOUBOR", ColumnType::kText}}, {}};
    if (name != "Ceny") table_spec.columns.push_back({"VYROBCE", ColumnType::kText});
    jet::CreateTable(*db, table_spec);
    auto table = db->OpenTable(name);
    jet::TableWriter writer(*db, *table);
    for (const char* p : producers) {
      std::vector<jet::Value> row = {jet::Value(std::string("a"))};
      // A row must have as many values as the table has columns, in the same order, so the
      // producer is left out for "Ceny". Its nullptr entry merely makes the loop write one row.
      if (name != "Ceny") row.push_back(Text(p));
      writer.Append(row);
    }
  }
  // Saving comes last, after the tables have been created and their rows appended.
  jet::SaveDatabase(*db, path);
}

TEST(MainFormFileTest, ListsComeFromDatabaseFilesAndATableWithoutProducersFails) {
  testing_support::TempDir dir;
  const std::string first = dir / "nova.mdb", second = dir / "Druhá dodávka.MDB";
  WriteDatabase(first, {{"Zidle", {"Acme", "ACME", nullptr, "Beta", "čerpadla", "Čerpadla"}}, {"Ceny", {nullptr}}});
  WriteDatabase(second, {{"Stoly", {"Škoda", "škoda", "Alfa"}}});
  engine::UpdateEngine engine(platform::DefaultFileSystem(), platform::PathMapper());
  // No opener is passed, unlike in the fixture, so the form reads the files with its default one.
  TMainForm form(engine);
  auto* edit = form.findChild<TFilenameEdit*>("EditNewDB");
  auto* tables = form.findChild<QComboBox*>("ComboBoxTable");
  auto* producers = form.findChild<QComboBox*>("ComboBoxProducer");

  QTest::keyClicks(edit->lineEdit(), QString::fromStdString(first));
  EXPECT_EQ(Items(tables), (QStringList{"Zidle", "Ceny"}));
  // Six rows give four entries: ACME joins Acme, null becomes the empty one, and the first
  // spelling of čerpadla stays. This matches the result over databases in memory.
  EXPECT_EQ(Items(producers), (QStringList{"", "Acme", "Beta", "čerpadla"}));

  ModalAnswerer answerer({ModalAnswerer::Press(QMessageBox::Ok)});
  tables->setCurrentIndex(1);
  emit tables->activated(1);
  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].text, "TableNew: Pole 'VYROBCE' nebylo nalezeno");
  EXPECT_EQ(Items(producers), (QStringList{"", "Acme", "Beta", "čerpadla"}));
  // Going back to the first table after the failure loads its list again, with no second box to
  // answer.
  tables->setCurrentIndex(0);
  emit tables->activated(0);
  EXPECT_EQ(Items(producers), (QStringList{"", "Acme", "Beta", "čerpadla"}));

  // This path contains a blank but no quotes, so both the bare form and the quoted one that
  // browsing produces are accepted.
  edit->SetText(second);
  EXPECT_EQ(Items(tables), (QStringList{"Stoly"}));
  EXPECT_EQ(Items(producers), (QStringList{"Alfa", "Škoda"}));
  EXPECT_EQ(answerer.seen().size(), 1u);
}

TEST(MainFormFixtureTest, ListsComeFromADeliveredDatabase) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  testing_support::TempDir dir;
  const std::string path = dir / "Nová databáze.mdb";
  // The test works on a copy, which leaves the delivered file alone and gives it a name with a
  // blank and accented letters.
  std::filesystem::copy_file(fixtures / "catalogue/new.mdb", path);
  engine::UpdateEngine engine(platform::DefaultFileSystem(), platform::PathMapper());
  TMainForm form(engine);
  auto* edit = form.findChild<TFilenameEdit*>("EditNewDB");
  auto* tables = form.findChild<QComboBox*>("ComboBoxTable");
  auto* producers = form.findChild<QComboBox*>("ComboBoxProducer");
  // The quotes are put in by hand, in the form that browsing leaves for a name with a blank.
  edit->SetText("\"" + path + "\"");
  EXPECT_EQ(Items(tables), (QStringList{"Zidle", "Stoly", "GROUPS"}));
  EXPECT_EQ(Items(producers), (QStringList{"", "Acme", "Beta", "Čerpadla", "Nový výrobce", "Škoda"}));
  tables->setCurrentIndex(2);
  emit tables->activated(2);
  // GROUPS has producers of its own, so choosing it replaces the list instead of failing as "Ceny"
  // does.
  EXPECT_EQ(Items(producers), (QStringList{"Acme", "VELORIN"}));
}

}  // namespace
}  // namespace ui
