#include "ui/main_form.h"

#include <algorithm>
#include <vector>

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>

#include "catalogue_db/connection_string.h"
#include "catalogue_db/jet_storage.h"
#include "platform/text.h"
#include "ui/app_error.h"
#include "ui/file_name_rule.h"
#include "ui/fonts.h"
#include "ui/filename_edit.h"
#include "ui/placement.h"
#include "ui/progress_form.h"

namespace ui {
namespace {

constexpr int kClientWidth = 510;
constexpr int kClientHeight = 310;
// The status line below the form's own area: room for a summary line in two lines of text.
constexpr int kStatusHeight = 34;

// A bevel showing a single sunken line along its top edge.
class TopLineBevel : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    // drawLine includes both end points, hence width() - 1. The dark row above a light one gives
    // the sunken look; the rest of the widget stays unpainted.
    painter.drawLine(0, 0, width() - 1, 0);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, 1, width() - 1, 1);
  }
};

QLabel* MakeLabel(const char* name, const char* text, QWidget* parent, int left, int top) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(name);
  label->move(left, top);
  // No layout sizes the label, so it takes the size of its text in the font it has now; a later
  // change of font needs another adjustSize.
  label->adjustSize();
  return label;
}

QComboBox* MakeDropDownList(const char* name, QWidget* parent, int left, int top, int width) {
  auto* combo = new QComboBox(parent);  // not editable: a pick from the list only
  combo->setObjectName(name);
  combo->setGeometry(left, top, width, 21);
  return combo;
}

QPushButton* MakeButton(const char* name, const char* text, QWidget* parent, QRect place) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(name);
  button->setGeometry(place);
  return button;
}

TFilenameEdit* MakeFilenameEdit(const char* name, const char* filter, QWidget* parent, QRect place) {
  auto* edit = new TFilenameEdit(parent);
  edit->setObjectName(name);
  edit->SetFilter(filter);
  edit->setGeometry(place);
  return edit;
}

// Adds value to a list kept sorted under the locale collation, unless an equal one is there.
void AddCollated(std::vector<std::string>& list, const std::string& value) {
  // The search uses the same collation the list was built with and finds the first item not less
  // than value, the only place an equal one can start. With "Alfa" and "Gama" in the list, "Beta"
  // stops at "Gama" and is put before it.
  auto it = std::lower_bound(list.begin(), list.end(), value, [](const std::string& a, const std::string& b) {
    return platform::CollateCompare(a, b) < 0;
  });
  // Of several spellings that collate as equal, the first one met stays.
  if (it != list.end() && platform::CollateEquals(*it, value)) return;
  list.insert(it, value);
}

QStringList ToQStringList(const std::vector<std::string>& items) {
  QStringList list;
  for (const std::string& s : items) list << QString::fromUtf8(s);
  return list;
}

// The two buttons keep their distance to the right and bottom edges.
constexpr QRect kProceedPlace(323, 277, 99, 25);
// The gap between the buttons is 428 - (323 + 99) = 6 pixels, and 510 - (428 + 75) = 7 remain to
// the right edge.
constexpr QRect kClosePlace(428, 277, 75, 25);

}  // namespace

TMainForm::TMainForm(engine::UpdateEngine& engine, QWidget* parent, catalogue_db::StorageOpener opener)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      engine_(engine),
      prompt_(this),
      ButtonProceed(nullptr),
      ADOConnectionNewDB("ADOConnectionNewDB",
                         opener ? std::move(opener) : catalogue_db::JetStorageOpener(engine.file_system()),
                         engine.path_mapper()),
      TableNew("TableNew", ADOConnectionNewDB) {
  setObjectName("MainForm");
  setWindowTitle(QString::fromUtf8("Update databáze VELORIN"));
  KeepCentred(this);
  setFixedSize(kClientWidth, kClientHeight + kStatusHeight);
  setFont(LayoutFont("MS Sans Serif", 8));

  PanelTop = new QFrame(this);
  PanelTop->setObjectName("PanelTop");
  PanelTop->setFrameStyle(QFrame::NoFrame);
  PanelTop->setGeometry(0, 0, kClientWidth, 49);
  PanelTop->setAutoFillBackground(true);
  QPalette white = PanelTop->palette();
  white.setColor(QPalette::Window, Qt::white);
  PanelTop->setPalette(white);

  LabelTop1 = MakeLabel("LabelTop1", "lumo digital: VELORIN pro Kubra 1.0 CZ", PanelTop, 8, 8);
  QFont bold = LabelTop1->font();
  bold.setBold(true);
  LabelTop1->setFont(bold);
  LabelTop1->adjustSize();
  Label1 = MakeLabel("Label1", "Tento nástroj slouží k update databáze a katalogu VELORIN ", PanelTop, 8, 24);

  BevelTop = new TopLineBevel(this);
  BevelTop->setObjectName("BevelTop");
  BevelTop->setGeometry(0, 49, kClientWidth, 8);

  Label2 = MakeLabel("Label2", "Vyberte soubor s  novou databází VELORIN:", this, 14, 63);
  EditNewDB = MakeFilenameEdit("EditNewDB", "Databáze MDB (*.mdb)|*.mdb", this, QRect(14, 80, 488, 21));
  LabelTable = MakeLabel("LabelTable", "Vyberte tabulku:", this, 14, 109);
  ComboBoxTable = MakeDropDownList("ComboBoxTable", this, 14, 128, 139);
  LabelProducer = MakeLabel("LabelProducer", "Vyberte výrobce:", this, 174, 109);
  ComboBoxProducer = MakeDropDownList("ComboBoxProducer", this, 174, 128, 139);
  LabelVelorinPath = MakeLabel(
      "LabelVelorinPath",
      "Zadejte umístění aplikace VELORIN (např. C:\\..\\Kubra\\Program\\Standard\\Makros\\VELORIN.exe):", this, 14,
      162);
  EditVelorinPath = MakeFilenameEdit("EditVelorinPath", "Aplikace VELORIN|VELORIN.EXE", this, QRect(14, 181, 488, 21));

  RadioGroupOperation = new QGroupBox(QString::fromUtf8("Typ operace"), this);
  RadioGroupOperation->setObjectName("RadioGroupOperation");
  RadioGroupOperation->setGeometry(14, 215, 232, 49);
  operation_buttons_ = new QButtonGroup(this);
  const char* items[] = {"Nový výrobce", "Update výrobce"};
  for (int i = 0; i < 2; ++i) {
    auto* radio = new QRadioButton(QString::fromUtf8(items[i]), RadioGroupOperation);
    radio->setObjectName(QString("RadioGroupOperationItem%1").arg(i));
    radio->setGeometry(8 + i * 112, 20, 108, 21);
    operation_buttons_->addButton(radio, i);
  }
  operation_buttons_->button(0)->setChecked(true);

  ButtonProceed = MakeButton("ButtonProceed", "Provést update", this, kProceedPlace);
  ButtonProceed->setDefault(true);
  ButtonClose = MakeButton("ButtonClose", "Zavřít", this, kClosePlace);

  // Below everything else, so that the form's own components keep their places.
  LabelRunSummary = new QLabel(this);
  LabelRunSummary->setObjectName("LabelRunSummary");
  LabelRunSummary->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  LabelRunSummary->setGeometry(0, kClientHeight, kClientWidth, kStatusHeight);
  LabelRunSummary->setWordWrap(true);
  LabelRunSummary->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  LabelRunSummary->setContentsMargins(4, 0, 4, 0);
  LabelRunSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  LabelRunSummary->setFocusPolicy(Qt::NoFocus);

  QWidget* tab_order[] = {ButtonProceed,
                          ButtonClose,
                          operation_buttons_->button(0),
                          operation_buttons_->button(1),
                          ComboBoxTable,
                          ComboBoxProducer,
                          EditNewDB->lineEdit(),
                          EditVelorinPath->lineEdit()};
  for (size_t i = 0; i + 1 < std::size(tab_order); ++i) setTabOrder(tab_order[i], tab_order[i + 1]);
  ButtonProceed->setFocus();

  connect(EditNewDB, &TFilenameEdit::textChanged, this, [this] { GuardHandler([this] { EditNewDBChange(); }, this); });
  connect(ComboBoxTable, &QComboBox::activated, this,
          [this] { GuardHandler([this] { ComboBoxTableChange(); }, this); });
  connect(ButtonProceed, &QPushButton::clicked, this,
          [this] { GuardHandler([this] { ButtonProceedClick(); }, this); });
  connect(ButtonClose, &QPushButton::clicked, this, [this] { GuardHandler([this] { ButtonCloseClick(); }, this); });
}

TMainForm::~TMainForm() = default;

// The tests look for the file under HostPath's form of the name, while the name returned keeps the
// form typed in the field.
std::string TMainForm::FileName(const TFilenameEdit& field) const {
  platform::FileSystem& fs = engine_.file_system();
  return FieldFileName(
      field.Text(), [&](const std::string& p) { return fs.FileExists(engine_.HostPath(p)); },
      [&](const std::string& p) { return fs.DirExists(engine_.HostPath(p)); });
}

void TMainForm::EditNewDBChange() {
  const std::string name = FileName(*EditNewDB);
  if (name.empty() || !engine_.file_system().FileExists(engine_.HostPath(name))) return;
  if (ADOConnectionNewDB.connected()) ADOConnectionNewDB.Disconnect();
  ADOConnectionNewDB.SetConnectionString(catalogue_db::BuildConnectionString(name, /*read_only=*/true));
  ADOConnectionNewDB.Connect();
  const QStringList tables = ToQStringList(ADOConnectionNewDB.TableNames());
  ComboBoxTable->clear();
  ComboBoxTable->addItems(tables);
  ComboBoxTable->setCurrentIndex(tables.isEmpty() ? -1 : 0);
  ComboBoxTableChange();
}

void TMainForm::ComboBoxTableChange() {
  const std::string table = ComboBoxTable->currentIndex() < 0 ? std::string()
                                                               : ComboBoxTable->currentText().toStdString();
  std::vector<std::string> producers;
  TableNew.Open(table);
  try {
    // Reads every row of the table; a producer found in many rows enters the list once, in
    // collation order.
    for (; !TableNew.Eof(); TableNew.Next()) AddCollated(producers, TableNew.FieldText("VYROBCE"));
  } catch (...) {
    // Closes the table before passing the failure on, so a bad row does not leave it open for the
    // next choice.
    TableNew.Close();
    throw;
  }
  TableNew.Close();
  // The list is replaced only after the whole table has been read; a failure on the way leaves the
  // previous producers in place.
  ComboBoxProducer->clear();
  ComboBoxProducer->addItems(ToQStringList(producers));
  ComboBoxProducer->setCurrentIndex(producers.empty() ? -1 : 0);
}

void TMainForm::ButtonProceedClick() {
  engine::UpdateJob& job = engine_.job();
  job.new_db_path = FileName(*EditNewDB);
  job.app_exe_path = FileName(*EditVelorinPath);
  job.table_name = ComboBoxTable->currentText().toStdString();
  job.producer = ComboBoxProducer->currentText().toStdString();
  // checkedId is -1 when no button is checked; max turns that into 0, the first operation, where
  // the cast alone would give 255.
  job.operation = static_cast<uint8_t>(std::max(operation_buttons_->checkedId(), 0));
  // The check comes after the job is filled, as the engine receives no other inputs here. When it
  // fails the form stays open with its fields and connection untouched.
  if (!engine_.CheckInputs(prompt_)) return;
  // Lets go of the new database, so this form does not hold it open while the progress window is
  // up.
  ADOConnectionNewDB.Disconnect();
  if (progress_ != nullptr) progress_->ShowModal();
}

void TMainForm::ShowRunSummary(const std::string& text) {
  LabelRunSummary->setText(QString::fromUtf8(text));
  LabelRunSummary->setToolTip(LabelRunSummary->text());
}

void TMainForm::ButtonCloseClick() { close(); }

void TMainForm::keyPressEvent(QKeyEvent* event) {
  // Esc presses the cancel button, as Enter presses the default one.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Going through click makes Esc take the same guarded path as the mouse, instead of QDialog's
    // own handling of the key.
    ButtonClose->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace ui
