// TMainForm: the window of the interactive mode.
//
// The user picks the delivered database (EditNewDB), one of its tables and one of that table's
// producers, points to the catalogue application's executable, chooses the operation and
// starts the update, which runs in the progress window shown modally. Closing the window ends
// the program. The handlers catch nothing themselves: a failure stops the handler and is shown
// in the application's error box, and the lists keep what they held before the failing step.
//
// Paths in the fields are kept as typed (a Windows-form path included); the engine's path
// mapper turns them into host paths wherever a file is tested or opened.
#pragma once

#include <string>

#include <QDialog>

#include "catalogue_db/catalogue_db.h"
#include "catalogue_db/catalogue_table.h"
#include "engine/update_engine.h"
#include "ui/qt_prompt.h"

class QButtonGroup;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;

namespace ui {

class TFilenameEdit;
class TProgressForm;

class TMainForm : public QDialog {
  Q_OBJECT

 public:
  // opener: how the delivered database is opened (the jet engine on the engine's file system
  // unless given).
  explicit TMainForm(engine::UpdateEngine& engine, QWidget* parent = nullptr,
                     catalogue_db::StorageOpener opener = {});
  ~TMainForm() override;

  // The window the runs are shown in; created after this one, with this one as its parent.
  void SetProgressForm(TProgressForm* progress) { progress_ = progress; }

  // Shows a finished run's summary line in the status line below the form (LabelRunSummary),
  // until the next run's replaces it.
  void ShowRunSummary(const std::string& text);

  // The file name a field's text stands for (file_name_rule.h), tested through the engine.
  std::string FileName(const TFilenameEdit& field) const;

  // Event handlers.
  void EditNewDBChange();
  void ComboBoxTableChange();
  void ButtonProceedClick();
  void ButtonCloseClick();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  engine::UpdateEngine& engine_;
  QtPrompt prompt_;
  TProgressForm* progress_ = nullptr;

  // The window's components, in their declaration order.
  QPushButton* ButtonProceed;
  catalogue_db::CatalogueDb ADOConnectionNewDB;
  catalogue_db::CatalogueTable TableNew;
  QPushButton* ButtonClose;
  QFrame* PanelTop;
  QFrame* BevelTop;
  QLabel* LabelTop1;
  QLabel* Label1;
  QGroupBox* RadioGroupOperation;
  QComboBox* ComboBoxTable;
  QLabel* LabelTable;
  QLabel* LabelProducer;
  QComboBox* ComboBoxProducer;
  TFilenameEdit* EditNewDB;
  QLabel* Label2;
  TFilenameEdit* EditVelorinPath;
  QLabel* LabelVelorinPath;
  QLabel* LabelRunSummary;  // the status line, below the form's own area

  QButtonGroup* operation_buttons_;
};

}  // namespace ui
