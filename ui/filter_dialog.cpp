/*
 * Builds the "Selector de Filtro" dialog and the two parsers that check its parameter text.
 * Showing the dialog rebuilds the kind list: three fixed kinds, then one per user filter. Each
 * change of kind swaps the example and shows or hides the comparison, edit and unit controls.
 * "Aceptar" runs the chosen kind's parser, and only on success writes def_.CurrentFilter and ends
 * with 1; a refusal shows a warning and leaves the dialog open.
 */
#include "ui/filter_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>

#include "core/bdef.h"
#include "core/filters.h"
#include "core/input_checks.h"
#include "core/log.h"
#include "ui/window_style.h"

namespace brisko {

namespace {

// Indexes follow the order FormShow adds the kinds in: user filters start at 3, so item 4 is
// UserFilters[1].
constexpr int kSizeItem = 1;
constexpr int kExtensionsItem = 2;
constexpr int kFirstUserItem = 3;
// What the parameter edit takes: the longest size text and extension list.
constexpr int kParameterChars = 1682;
constexpr int kExtensionChars = 1680;

const char* const kNoParameters = "<<< ESTE FILTRO NO REQUIERE PARAMETROS >>>";
const char* const kSizeMessage = "Tamaño de fichero incorrecto.";
const char* const kListMessage =
    "Lista de estensiones de fichero incorrecta.\r\n"
    "Los elementos de la lista tiene que ir separados por un único espacio en blanco.\r\n"
    "La lista de extensiones no puede empezar ni terminar con espacio en blanco.";

QString qs(const char* s) { return QString::fromUtf8(s); }

}  // namespace

bool filter_size_from_text(const std::string& text, int unit, uint64_t& size) {
  if (text.empty() || text.size() > static_cast<size_t>(kParameterChars)) return false;
  // The length passed counts the terminating null of c_str as well as the text.
  if (!lex_number(text.c_str(), static_cast<int>(text.size()) + 1)) return false;
  // The unit is ComboBox2's index, one step of 1024 per unit.
  if (unit < 0 || unit > 3) return false;
  // Read whole, in 64 bits: a number or a product that does not fit is refused
  // rather than cut to another size.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t n = 0;
  for (char c : text) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // n * 10 + digit fits only when n is at most (kMax - digit) / 10, so the bound is checked
    // before multiplying.
    if (n > (kMax - digit) / 10) return false;
    n = n * 10 + digit;
  }
  // Each unit shifts by 10 bits: MegaBytes (2) gives 1 << 20 = 1048576, so "100" becomes
  // 104857600.
  const uint64_t factor = uint64_t{1} << (10 * unit);
  if (n > kMax / factor) return false;
  size = n * factor;
  return true;
}

bool extension_list_from_text(const std::string& text, std::string& list) {
  if (text.size() > static_cast<size_t>(kExtensionChars)) return false;
  // A blank in front, as the stored list has; each token must end at one blank or
  // at the end of the text.
  const std::string buffer = " " + text;
  static const char kEnds[] = {' ', '\0'};
  // Scanning begins after the added blank; end points at the null of buffer.
  const char* at = buffer.c_str() + 1;
  const char* end = buffer.c_str() + buffer.size();
  for (;;) {
    // A null result refuses the text; otherwise the scan moves on from the blank that stopped the
    // token. "doc xls" stops after "doc", then at the end; "doc " leaves at equal to end and is
    // refused below.
    const char* stop = lex_lower_token(at, static_cast<int>(end - at) + 1, kEnds, 2);
    if (!stop) return false;
    if (stop == end) break;
    at = stop + 1;
    if (at == end) return false;  // a trailing blank
  }
  // A closing blank is added, so every extension sits between two blanks.
  list = buffer + " ";
  return true;
}

FilterDialog::FilterDialog(TBRDef& def, QWidget* parent) : QDialog(parent), def_(def) {
  setObjectName(QStringLiteral("FilterSel"));
  setWindowTitle(QStringLiteral("Selector de Filtro"));
  auto* column = new QVBoxLayout(this);
  auto* filter_label = make_header_label(this, "Label2", QStringLiteral("FILTRO:"));
  TypeComboBox = new QComboBox(this);
  TypeComboBox->setObjectName(QStringLiteral("TypeComboBox"));
  Label3 = make_header_label(this, "Label3", QStringLiteral("PARAMETROS:"));
  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label5 = new QLabel(this);
  Label5->setObjectName(QStringLiteral("Label5"));
  Label5->setFont(QFont(QStringLiteral("Monospace")));
  ComboBox1 = new QComboBox(this);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->addItems({">", ">=", "=", "<", "<="});
  ParEdit = new QLineEdit(this);
  ParEdit->setObjectName(QStringLiteral("ParEdit"));
  // The edit cannot hold more characters than filter_size_from_text accepts.
  ParEdit->setMaxLength(kParameterChars);
  ComboBox2 = new QComboBox(this);
  ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
  ComboBox2->addItems({"Bytes", "KiloBytes", "MegaBytes", "GigaBytes"});
  BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("Aceptar"), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setDefault(true);
  BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancelar"), this);
  BitBtn2->setObjectName(QStringLiteral("BitBtn2"));

  auto* parameters = new QHBoxLayout;
  parameters->addWidget(ComboBox1);
  parameters->addWidget(ParEdit, 1);
  parameters->addWidget(ComboBox2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);
  column->addWidget(filter_label);
  column->addWidget(TypeComboBox);
  column->addSpacing(6);
  column->addWidget(Label3);
  column->addWidget(Label1);
  column->addWidget(Label5);
  column->addLayout(parameters);
  column->addStretch(1);
  column->addLayout(buttons);
  setMinimumWidth(460);

  // Typed text is shown (and so stored) in lower case.
  connect(ParEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
    const QString lower = text.toLower();
    if (lower == text) return;
    // setText moves the cursor to the end; putting it back keeps typing in the middle of the text
    // in place.
    const int at = ParEdit->cursorPosition();
    ParEdit->setText(lower);
    ParEdit->setCursorPosition(at);
  });
  connect(TypeComboBox, &QComboBox::currentIndexChanged, this, [this] { TypeComboBoxChange(); });
  connect(BitBtn1, &QPushButton::clicked, this, &FilterDialog::BitBtn1Click);
  connect(BitBtn2, &QPushButton::clicked, this, &FilterDialog::BitBtn2Click);
}

void FilterDialog::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

void FilterDialog::FormShow() {
  // The result starts at 0 on each showing, so neither 1 nor 2 is left from an earlier use.
  setResult(0);
  // The blocker keeps clear, addItem and setCurrentIndex from calling TypeComboBoxChange on every
  // step; it is called once below instead.
  const QSignalBlocker quiet(TypeComboBox);
  TypeComboBox->clear();
  TypeComboBox->addItem(QStringLiteral("EXCLUIR"));
  TypeComboBox->addItem(QStringLiteral("EXCLUIR POR TAMAÑO"));
  TypeComboBox->addItem(QStringLiteral("EXCLUIR EXTENSIONES"));
  for (const FilterRecord& user : def_.UserFilters)
    TypeComboBox->addItem(QStringLiteral("EXCLUIR ") + QString::fromStdString(user.Name));
  TypeComboBox->setCurrentIndex(0);
  TypeComboBoxChange();
}

void FilterDialog::TypeComboBoxChange() {
  const int item = TypeComboBox->currentIndex();
  const bool size = item == kSizeItem;
  const bool extensions = item == kExtensionsItem;
  if (size) {
    Label1->setText(QStringLiteral("Ejemplo. Para excluir ficheros mayores o iguales a 100 Megas:"));
    Label5->setText(QStringLiteral(">=") + QString(36, ' ') + QStringLiteral("100") + QString(4, ' ') +
                    QStringLiteral("MegaBytes"));
    // A fixed width sets both the minimum and the maximum, which is why the extensions branch
    // resets both.
    ParEdit->setFixedWidth(97);
  } else if (extensions) {
    Label1->setText(QStringLiteral("Ejemplo. Para excluir de la copia ficheros de Word y Excel:"));
    Label5->setText(QStringLiteral("doc xls"));
    ParEdit->setMinimumWidth(0);
    ParEdit->setMaximumWidth(QWIDGETSIZE_MAX);
  } else {
    Label1->setText(qs(kNoParameters));
    Label5->setText(QString());
  }
  ComboBox1->setVisible(size);
  ComboBox2->setVisible(size);
  ParEdit->setVisible(size || extensions);
  // The edit is emptied on each change of kind, so text typed for one kind never reaches another
  // kind's parser.
  if (size || extensions) ParEdit->clear();
}

void FilterDialog::BitBtn1Click() {
  setResult(0);
  FilterRecord& f = def_.CurrentFilter;
  const int item = TypeComboBox->currentIndex();
  const std::string text = ParEdit->text().toStdString();
  // currentIndex is -1 only when the combo holds no items.
  if (item < 0) return;  // no kind chosen: nothing is made
  if (item == 0) {
    f.Type = FILTER_EXCLUDE;
  } else if (item == kSizeItem) {
    uint64_t size = 0;
    if (!filter_size_from_text(text, ComboBox2->currentIndex(), size)) {
      WARNING_BOX("%s", kSizeMessage);
      return;
    }
    f.Type = FILTER_SIZE;
    f.Size = size;
    // The comparison index is stored as it is: 0 ">", 1 ">=", 2 "=", 3 "<", 4 "<=".
    f.Comparison = static_cast<uint8_t>(ComboBox1->currentIndex());
  } else if (item == kExtensionsItem) {
    std::string list;
    if (!extension_list_from_text(text, list)) {
      WARNING_BOX("%s", kListMessage);
      return;
    }
    f.Type = FILTER_EXTENSIONS;
    f.ExtList = list;
  } else {
    const size_t user = static_cast<size_t>(item - kFirstUserItem);
    // An index past the user filters leaves the dialog open with no message.
    if (user >= def_.UserFilters.size()) return;
    f.Type = FILTER_USER;
    f.Name = def_.UserFilters[user].Name;
    f.ExtList = def_.UserFilters[user].ExtList;
  }
  done(1);
}

void FilterDialog::BitBtn2Click() { done(2); }

}  // namespace brisko
