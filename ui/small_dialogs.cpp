/*
 * Builds the program's small modal dialogs. Each one is a column of labels or fields over a row of
 * buttons, with a fixed caption and object names. A button ends its dialog with done() and a
 * result code, and the Answer methods turn result() (plus the field and box, for the password)
 * into a typed answer once the dialog has ended. SmallDialog decides what Escape and closing do:
 * with an escape result set, reject ends the dialog with that code; without one, Escape is
 * swallowed. prepare sets modality and the title-bar flags; add_button and add_labels fill the
 * layouts.
 */
#include "ui/small_dialogs.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/restore_tree.h"
#include "ui/image_list.h"

namespace brisko {

// Texts with '\n' are split by add_labels into one label per line.
const char* const kCancelTaskText = "¿ Desea detener la tarea en curso ?";
const char* const kContinueBackupText =
    "ATENCION: Copia incompleta.\nLa última copia de seguridad llevada a cabo\n"
    "sobre la definición seleccionada no se completó.";
const char* const kOverwriteText = "La carpeta o fichero destino existe.\n¿ Desea sobreescribirlo ?";
const char* const kMissedRunsText =
    "¡¡¡ ATENCION !!!\nLas siguientes copias de seguridad planificadas no se  pudieron\n"
    "realizar debido a que su ordenador o el programa de copia no se\n"
    "encontraban operativos en la fecha planificada.";

namespace {

// The byte count is passed explicitly, so the whole std::string is converted from UTF-8.
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A dialog with the dialog border, a fixed caption and, unless asked, no close box.
void prepare(QDialog* d, const char* name, const char* caption, bool close_box) {
  d->setObjectName(QLatin1String(name));
  d->setWindowTitle(QString::fromUtf8(caption));
  d->setModal(true);
  // CustomizeWindowHint with only the title hint gives a title bar with no system menu and no
  // close button. close_box adds both back.
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (close_box) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  d->setWindowFlags(flags);
}

QPushButton* add_button(QDialog* d, QHBoxLayout* row, const char* name, const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text), d);
  b->setObjectName(QLatin1String(name));
  // Without autoDefault, Enter does not press whichever button has the focus; only a button set as
  // default reacts to it.
  b->setAutoDefault(false);
  row->addWidget(b);
  return b;
}

void add_labels(QDialog* d, QVBoxLayout* box, const char* text) {
  // One QLabel per '\n'-separated line, in order.
  for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'))) box->addWidget(new QLabel(line, d));
}

// The password field shows each character as '#'.
class HashPasswordStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    // Masks each typed character in a password field with '#'; every other hint is left to the
    // base style.
    if (hint == SH_LineEdit_PasswordCharacter) return '#';
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

}  // namespace

// QDialog routes both Escape and the close box through reject. With escape_result_ at 0 or above,
// the dialog ends with that code instead of the plain rejected result.
void SmallDialog::reject() {
  if (escape_result_ >= 0) return done(escape_result_);
  QDialog::reject();
}

// When no escape result is set, Escape is consumed here so it never reaches QDialog's reject.
void SmallDialog::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && escape_result_ < 0) {
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

QString about_version_line(uint32_t major, uint32_t minor, uint32_t release, uint32_t build) {
  if (major == 0) return {};
  return QStringLiteral("Versión: %1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build).left(63);
}

// Escape counts as Cancel, and there is no close box.
AccessPasswordDialog::AccessPasswordDialog(QWidget* parent) : SmallDialog(parent, kResultCancel) {
  prepare(this, "PassForm", "Clave de acceso", false);
  auto* box = new QVBoxLayout(this);
  auto* label = new QLabel(QStringLiteral("Clave de Acceso:"), this);
  label->setObjectName(QStringLiteral("Label7"));
  box->addWidget(label);
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  // The style is parented to Edit1 so it is deleted with the field, because setStyle does not take
  // ownership.
  auto* style = new HashPasswordStyle;
  style->setParent(Edit1);
  Edit1->setStyle(style);
  Edit1->setEchoMode(QLineEdit::Password);
  box->addWidget(Edit1);
  SavePass = new QCheckBox(QStringLiteral("Guardar clave"), this);
  SavePass->setObjectName(QStringLiteral("SavePass"));
  box->addWidget(SavePass);
  auto* row = new QHBoxLayout;
  box->addLayout(row);
  BitBtn1 = add_button(this, row, "BitBtn1", "Aceptar");
  BitBtn2 = add_button(this, row, "BitBtn2", "Cancelar");
  connect(BitBtn1, &QPushButton::clicked, this, [this] { done(kResultAccept); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { done(kResultCancel); });
  // Enter accepts a typed password; in an empty field it does nothing.
  connect(Edit1, &QLineEdit::returnPressed, this, [this] {
    if (!Edit1->text().isEmpty()) done(kResultAccept);
  });
}

// accepted is true only for kResultAccept. The password text and the save box are read whatever
// the result.
PasswordAnswer AccessPasswordDialog::Answer() const {
  PasswordAnswer a;
  a.accepted = result() == kResultAccept;
  a.password = Edit1->text().toStdString();
  a.save = SavePass->isChecked();
  return a;
}

// Both Escape and the close box end the dialog as kResultCancel, the same as pressing "No".
CancelTaskDialog::CancelTaskDialog(QWidget* parent) : SmallDialog(parent, kResultCancel) {
  prepare(this, "CancelForm", "Detener tarea", true);
  auto* box = new QVBoxLayout(this);
  add_labels(this, box, kCancelTaskText);
  auto* row = new QHBoxLayout;
  box->addLayout(row);
  BitBtn1 = add_button(this, row, "BitBtn1", "Sí");
  BitBtn3 = add_button(this, row, "BitBtn3", "No");
  connect(BitBtn1, &QPushButton::clicked, this, [this] { done(kResultAccept); });
  connect(BitBtn3, &QPushButton::clicked, this, [this] { done(kResultCancel); });
}

ContinueBackupDialog::ContinueBackupDialog(QWidget* parent) : SmallDialog(parent) {
  prepare(this, "ContinueBackup", "Continuar copia incompleta", false);
  auto* box = new QVBoxLayout(this);
  add_labels(this, box, kContinueBackupText);
  auto* row = new QHBoxLayout;
  box->addLayout(row);
  BitBtn1 = add_button(this, row, "BitBtn1", "Continuar Copia");
  BitBtn2 = add_button(this, row, "BitBtn2", "Nueva Copia");
  connect(BitBtn1, &QPushButton::clicked, this, [this] { done(kResultAccept); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { done(kResultNewCopy); });
}

ContinueAnswer ContinueBackupDialog::Answer() const {
  // Any result other than the two buttons' codes, such as ending the dialog by Escape, reads as
  // Closed.
  if (result() == kResultAccept) return ContinueAnswer::Continue;
  if (result() == kResultNewCopy) return ContinueAnswer::NewCopy;
  return ContinueAnswer::Closed;
}

OverwriteDialog::OverwriteDialog(QWidget* parent) : SmallDialog(parent) {
  prepare(this, "OverwriteDialog", "¿ Sobreescribir ?", false);
  auto* box = new QVBoxLayout(this);
  add_labels(this, box, kOverwriteText);
  auto* row = new QHBoxLayout;
  box->addLayout(row);
  BitBtn1 = add_button(this, row, "BitBtn1", "Si");
  BitBtn2 = add_button(this, row, "BitBtn2", "Si a todo");
  BitBtn4 = add_button(this, row, "BitBtn4", "No");
  BitBtn3 = add_button(this, row, "BitBtn3", "No a todo");
  connect(BitBtn1, &QPushButton::clicked, this, [this] { Choose(OverwriteAnswer::Yes); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { Choose(OverwriteAnswer::YesToAll); });
  connect(BitBtn4, &QPushButton::clicked, this, [this] { Choose(OverwriteAnswer::No); });
  connect(BitBtn3, &QPushButton::clicked, this, [this] { Choose(OverwriteAnswer::NoToAll); });
}

// Records the chosen answer before done(), so result() is kResultAccept when closeEvent is
// checked.
void OverwriteDialog::Choose(OverwriteAnswer a) {
  answer_ = a;
  done(kResultAccept);
}

// A close is accepted only after a button has chosen an answer; before that, the close request is
// ignored.
void OverwriteDialog::closeEvent(QCloseEvent* e) {
  if (result() == kResultAccept) {
    e->accept();
    return;
  }
  e->ignore();
}

MissedRunsDialog::MissedRunsDialog(QWidget* parent) : SmallDialog(parent) {
  prepare(this, "EventsForm", "Eventos", false);
  auto* box = new QVBoxLayout(this);
  add_labels(this, box, kMissedRunsText);
  TreeView1 = new QTreeWidget(this);
  TreeView1->setObjectName(QStringLiteral("TreeView1"));
  TreeView1->setHeaderHidden(true);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  box->addWidget(TreeView1);
  auto* row = new QHBoxLayout;
  box->addLayout(row);
  BitBtn1 = add_button(this, row, "BitBtn1", "Aceptar");
  BitBtn1->setDefault(true);
  connect(BitBtn1, &QPushButton::clicked, this, [this] { done(kResultAccept); });
}

// Clears the tree first, so each Fill replaces what an earlier call showed. Every run becomes an
// expanded root with the copy picture, and its lines become children with the day-log picture.
void MissedRunsDialog::Fill(const std::vector<MissedRun>& runs) {
  TreeView1->clear();
  for (const MissedRun& run : runs) {
    // A planned copy, and its details, as the queue of planned copies shows them.
    auto* node = new QTreeWidgetItem(TreeView1, QStringList(qs(run.text)));
    set_picture(node, IMAGE_COPY);
    for (const std::string& child : run.children)
      set_picture(new QTreeWidgetItem(node, QStringList(qs(child))), IMAGE_DAY_LOG);
  }
  TreeView1->expandAll();
}

// Has a close box, and Button1 is the default button, so Enter accepts.
AboutDialog::AboutDialog(const QString& version_line, QWidget* parent) : SmallDialog(parent) {
  prepare(this, "About", "Acerca de ...", true);
  auto* box = new QVBoxLayout(this);
  auto* label1 = new QLabel(QStringLiteral("Brisko Copia Remota"), this);
  label1->setObjectName(QStringLiteral("Label1"));
  box->addWidget(label1);
  box->addWidget(new QLabel(QStringLiteral("Copia de seguridad remota de sus ficheros"), this));
  Label10 = new QLabel(version_line, this);
  Label10->setObjectName(QStringLiteral("Label10"));
  box->addWidget(Label10);
  auto* row = new QHBoxLayout;
  box->addLayout(row);
  Button1 = add_button(this, row, "Button1", "Aceptar");
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, [this] { done(kResultAccept); });
}

}  // namespace brisko
