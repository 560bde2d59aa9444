// The configuration window's frame, its mail, security and server tabs and its
// three buttons. The filter tab is in configuration_filters.cpp.
#include "ui/configuration_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>

#include "core/bdef.h"
#include "core/cfg.h"
#include "core/globals.h"
#include "core/input_checks.h"
#include "core/keystore.h"
#include "core/log.h"
#include "core/record_edit.h"
#include "platform/little_endian.h"
#include "ui/image_list.h"
#include "ui/window_style.h"

namespace brisko {

namespace {

// Cap on the rows of MailList, checked in BitBtn1Click before the file is searched.
constexpr int kMaxMails = 10;
constexpr int kMailImage = 19;
// Where the account record keeps KeepKeyOnServer.
constexpr size_t kKeepKeyAt = 6;
constexpr int kDefaultCompression = 6;

// The key fields echo '#'.
class HashEchoStyle : public QProxyStyle {
 public:
  // Gives '#' as the echo character of any edit using this style; every other hint goes to the
  // base style.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '#';
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

QString qs(const char* utf8) { return QString::fromUtf8(utf8); }

template <typename T>
T* named(T* w, const char* name) {
  w->setObjectName(QLatin1String(name));
  return w;
}

// No button is the default: Enter in a field runs that field's action only.
QPushButton* make_button(QWidget* parent, const char* name, const char* text, QStyle::StandardPixmap picture) {
  auto* b = named(new QPushButton(standard_picture(picture), qs(text), parent), name);
  b->setAutoDefault(false);
  return b;
}

// At most 16 bytes of what was typed, as a 17-byte zero-filled buffer would hold it.
std::string key_field(const QLineEdit* edit) {
  std::string typed = edit->text().toStdString();
  if (typed.size() > PASSWORD_KEY_BYTES) typed.resize(PASSWORD_KEY_BYTES);
  return typed;
}

std::string mailing_list_path() { return program_path(g().cfg.MAILINGLIST_FILE); }


}  // namespace

// The tabs are built before the connections because the button and edit pointers connected below
// are created in the Build functions; FormCreate comes last because it fills those widgets.
ConfigurationWindow::ConfigurationWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("WConf"));
  setWindowTitle(qs("Configuración"));
  setModal(true);
  auto* column = new QVBoxLayout(this);
  PageControl1 = named(new QTabWidget(this), "PageControl1");
  TabSheet2 = BuildMailTab();
  TabSheet1 = BuildSecurityTab();
  TabSheet3 = BuildServerTab();
  TabSheet4 = BuildFiltersTab();
  PageControl1->addTab(TabSheet2, QStringLiteral("EMail"));
  PageControl1->addTab(TabSheet1, QStringLiteral("Seguridad"));
  PageControl1->addTab(TabSheet3, QStringLiteral("Servidor"));
  PageControl1->addTab(TabSheet4, QStringLiteral("Filtros"));
  AplicarButton = make_button(this, "AplicarButton", "Aplicar", QStyle::SP_DialogApplyButton);
  AceptarButton = make_button(this, "AceptarButton", "Aceptar", QStyle::SP_DialogOkButton);
  CancelarButton = make_button(this, "CancelarButton", "Cancelar", QStyle::SP_DialogCancelButton);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(AplicarButton);
  buttons->addWidget(AceptarButton);
  buttons->addWidget(CancelarButton);
  column->addWidget(PageControl1, 1);
  column->addLayout(buttons);

  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
  connect(BitBtn4, &QPushButton::clicked, this, [this] { BitBtn4Click(); });
  connect(BitBtn7, &QPushButton::clicked, this, [this] { BitBtn7Click(); });
  connect(BitBtn8, &QPushButton::clicked, this, [this] { BitBtn8Click(); });
  connect(BitBtn6, &QPushButton::clicked, this, [this] { BitBtn6Click(); });
  connect(BitBtn5, &QPushButton::clicked, this, [this] { BitBtn5Click(); });
  connect(UserFilters, &QComboBox::currentIndexChanged, this, [this] { UserFiltersChange(); });
  connect(AplicarButton, &QPushButton::clicked, this, [this] { AplicarButtonClick(); });
  connect(AceptarButton, &QPushButton::clicked, this, [this] { AceptarButtonClick(); });
  connect(CancelarButton, &QPushButton::clicked, this, [this] { CancelarButtonClick(); });
  // Each entry pairs an edit with the handler its Enter runs; the filter installed next sends
  // their key events to eventFilter.
  enter_fields_ = {{NewEmail, &ConfigurationWindow::BitBtn1Click},
                   {NewFilter, &ConfigurationWindow::BitBtn7Click},
                   {NewExt, &ConfigurationWindow::BitBtn6Click}};
  for (const EnterField& f : enter_fields_) f.edit->installEventFilter(this);
  FormCreate();
}

ConfigurationWindow::~ConfigurationWindow() = default;

QWidget* ConfigurationWindow::BuildMailTab() {
  auto* tab = named(new QWidget(PageControl1), "TabSheet2");
  auto* grid = new QGridLayout(tab);
  NewEmail = named(new QLineEdit(tab), "NewEmail");
  NewEmail->setMaxLength(256);
  BitBtn1 = make_button(tab, "BitBtn1", "Añadir", QStyle::SP_FileDialogNewFolder);
  MailList = named(new QTreeWidget(tab), "MailList");
  MailList->setHeaderLabels({qs("Correo Electrónico")});
  MailList->setRootIsDecorated(false);
  MailList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  MailList->setSortingEnabled(true);
  MailList->sortByColumn(0, Qt::AscendingOrder);
  BitBtn2 = make_button(tab, "BitBtn2", "Borrar", QStyle::SP_TrashIcon);
  grid->addWidget(NewEmail, 0, 0);
  grid->addWidget(BitBtn1, 0, 1);
  grid->addWidget(MailList, 1, 0);
  grid->addWidget(BitBtn2, 1, 1, Qt::AlignTop);
  return tab;
}

QWidget* ConfigurationWindow::BuildSecurityTab() {
  auto* tab = named(new QWidget(PageControl1), "TabSheet1");
  auto* grid = new QGridLayout(tab);
  // One style object is shared by the three key edits and parented to the tab, so it is deleted
  // with the tab.
  auto* echo = new HashEchoStyle;
  echo->setParent(tab);
  // Each key edit takes at most 16 characters and echoes '#' instead of what is typed.
  auto key_edit = [&](const char* name) {
    auto* e = named(new QLineEdit(tab), name);
    e->setMaxLength(16);
    e->setEchoMode(QLineEdit::Password);
    e->setStyle(echo);
    return e;
  };
  CurrentPassEdit = key_edit("CurrentPassEdit");
  PassEdit1 = key_edit("PassEdit1");
  PassEdit2 = key_edit("PassEdit2");
  SavePass = named(new QCheckBox(qs("Guardar clave"), tab), "SavePass");
  BitBtn3 = make_button(tab, "BitBtn3", "Modificar clave", QStyle::SP_DialogSaveButton);
  SaveUserKey = named(new QCheckBox(qs("Sí, deseo mantener copia de mi clave en el servidor."), tab), "SaveUserKey");
  grid->addWidget(new QLabel(qs("Clave actual:"), tab), 0, 0);
  grid->addWidget(CurrentPassEdit, 0, 1);
  grid->addWidget(new QLabel(qs("Nueva clave:"), tab), 1, 0);
  grid->addWidget(PassEdit1, 1, 1);
  grid->addWidget(new QLabel(qs("Reescribir nueva clave:"), tab), 2, 0);
  grid->addWidget(PassEdit2, 2, 1);
  grid->addWidget(SavePass, 3, 1);
  grid->addWidget(BitBtn3, 4, 1, Qt::AlignLeft);
  grid->addWidget(SaveUserKey, 5, 0, 1, 2);
  grid->setRowStretch(6, 1);
  grid->setColumnStretch(2, 1);
  return tab;
}

QWidget* ConfigurationWindow::BuildServerTab() {
  auto* tab = named(new QWidget(PageControl1), "TabSheet3");
  auto* grid = new QGridLayout(tab);
  server_name = named(new QLabel(tab), "server_name");
  server_port = named(new QLabel(tab), "server_port");
  auto* level = named(new QGroupBox(qs("Nivel de compresión"), tab), "GroupBox1");
  auto* level_grid = new QGridLayout(level);
  // Levels 0 to 9, one step per click or page key; BitBtn4 returns it to kDefaultCompression.
  zlib_compression_level = named(new QSlider(Qt::Horizontal, level), "zlib_compression_level");
  zlib_compression_level->setRange(0, 9);
  zlib_compression_level->setTickPosition(QSlider::TicksBothSides);
  zlib_compression_level->setTickInterval(1);
  zlib_compression_level->setPageStep(1);
  level_grid->addWidget(zlib_compression_level, 0, 0, 1, 3);
  level_grid->addWidget(new QLabel(QStringLiteral("Min"), level), 1, 0, Qt::AlignLeft);
  level_grid->addWidget(new QLabel(QStringLiteral("Def"), level), 1, 1, Qt::AlignCenter);
  level_grid->addWidget(new QLabel(QStringLiteral("Max"), level), 1, 2, Qt::AlignRight);
  BitBtn4 = make_button(tab, "BitBtn4", "Restaurar valores por defecto", QStyle::SP_BrowserReload);
  grid->addWidget(new QLabel(qs("Servidor:"), tab), 0, 0);
  grid->addWidget(server_name, 0, 1);
  grid->addWidget(new QLabel(qs("Puerto:"), tab), 1, 0);
  grid->addWidget(server_port, 1, 1);
  grid->addWidget(level, 2, 0, 1, 2);
  grid->addWidget(BitBtn4, 3, 0, 1, 2, Qt::AlignLeft);
  grid->setRowStretch(4, 1);
  grid->setColumnStretch(1, 1);
  return tab;
}

// Runs once, from the constructor; later openings go through Prepare and FormShow instead.
void ConfigurationWindow::FormCreate() {
  const Globals& gl = g();
  server_name->setText(QString::fromStdString(gl.cfg.SERVER_NAME));
  server_port->setText(QString::fromStdString(gl.cfg.SERVER_PORT));
  CurrentPassEdit->clear();
  PassEdit1->clear();
  PassEdit2->clear();
  zlib_compression_level->setValue(gl.cfg.ZLIB_COMPRESSION_LEVEL);
  // The box follows the global value, which SaveKeepKey changes only after the account file was
  // written.
  SaveUserKey->setChecked(gl.keep_key_on_server != 0);
  FillUserFilters();
  ShowStartTab();
}

// Called before each opening: it replaces the mail rows and sets the start tab that FormShow then
// selects.
void ConfigurationWindow::Prepare(const ConfigurationRequest& request) {
  start_filters_tab = request.filters_tab;
  MailList->clear();
  for (const std::string& row : request.mail_list) {
    auto* item = new QTreeWidgetItem(MailList, {QString::fromStdString(row)});
    set_picture(item, IMAGE_MAIL);
  }
}

void ConfigurationWindow::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

void ConfigurationWindow::FormShow() {
  NewEmail->clear();
  CurrentPassEdit->clear();
  PassEdit1->clear();
  PassEdit2->clear();
  ShowStartTab();
}

// The filter tab only when the last request asked for it; otherwise the mail tab.
void ConfigurationWindow::ShowStartTab() { PageControl1->setCurrentWidget(start_filters_tab ? TabSheet4 : TabSheet2); }

// Enter runs the field's action, except the Enter right after one: that one closed
// the action's message box.
bool ConfigurationWindow::eventFilter(QObject* watched, QEvent* e) {
  // Only key releases are looked at; the event is always passed on, never eaten.
  if (e->type() != QEvent::KeyRelease) return QDialog::eventFilter(watched, e);
  for (EnterField& f : enter_fields_) {
    if (f.edit != watched) continue;
    const int key = static_cast<QKeyEvent*>(e)->key();
    // Any other key clears the flag, so the next Enter runs the action again.
    if (key != Qt::Key_Return && key != Qt::Key_Enter) {
      f.last_was_enter = false;
      break;
    }
    if (f.last_was_enter) {
      f.last_was_enter = false;
      break;
    }
    // The flag is set before the action runs, so the release of the Enter that closes the action's
    // box is skipped.
    f.last_was_enter = true;
    setResult(0);
    (this->*f.action)();
    break;
  }
  return QDialog::eventFilter(watched, e);
}

// Checks run in order: length cut to 255, empty, address syntax, MAX of kMaxMails rows, already in
// the file; only an address passing all of them is appended to the file and shown.
void ConfigurationWindow::BitBtn1Click() {
  setResult(0);
  std::string address = NewEmail->text().toStdString();
  if (address.size() > 255) address.resize(255);
  if (address.empty()) return;
  static const char at_sign[] = {'@'};
  static const char end[] = {'\0'};
  const char* text = address.c_str();
  const int n = static_cast<int>(address.size()) + 1;
  const char* at = lex_recipient_name(text, n, at_sign, 1);
  if (!at) {
    WARNING_BOX("El correo electrónico no es válido.");
    return;
  }
  const char* domain = at + 1;
  if (!lex_domain_name(domain, n - static_cast<int>(domain - text), end, 1)) {
    WARNING_BOX("El correo electrónico no es válido (dominio incorrecto).");
    return;
  }
  if (MailList->topLevelItemCount() >= kMaxMails) {
    WARNING_BOX("Se permite un máximo de %d correos electrónicos.", kMaxMails);
    return;
  }
  const std::string path = mailing_list_path();
  // Duplicates are looked for in the mailing list file, not in the shown rows.
  if (file_has_line(address, path)) {
    WARNING_BOX("El correo electrónico '%s' ya existe.", address.c_str());
    return;
  }
  append_line(address, path);
  auto* item = new QTreeWidgetItem(MailList, {QString::fromStdString(address)});
  set_picture(item, IMAGE_MAIL);
  NewEmail->clear();
}

// Selected rows are gathered first and deleted only after their lines are removed from the file;
// deleting while walking the indexes would shift the rows still to visit.
void ConfigurationWindow::BitBtn2Click() {
  setResult(0);
  const std::string path = mailing_list_path();
  std::vector<QTreeWidgetItem*> chosen;
  for (int i = 0; i < MailList->topLevelItemCount(); ++i)
    if (MailList->topLevelItem(i)->isSelected()) chosen.push_back(MailList->topLevelItem(i));
  for (QTreeWidgetItem* item : chosen) remove_line(item->text(0).toStdString(), path);
  for (QTreeWidgetItem* item : chosen) delete item;
}

// Returns false at the first failed check: current password, new password syntax, repetition, then
// the change of the store. On success the saved-password file is written or removed to match
// SavePass, and the fields are cleared.
bool ConfigurationWindow::BitBtn3Click() {
  setResult(0);
  Globals& gl = g();
  KeyContext typed;
  // The typed current password goes through the same key setup as the access key, and the two
  // KeyText values are compared.
  key_ctx_set_password(&typed, key_field(CurrentPassEdit));
  if (std::strcmp(typed.KeyText, gl.key_ctx_access.KeyText) != 0) {
    WARNING_BOX("La clave de acceso actual no es correcta.");
    return false;
  }
  const std::string next = key_field(PassEdit1);
  static const char end[] = {'\0'};
  if (!lex_password(next.c_str(), static_cast<int>(next.size()) + 1, end, 1)) {
    WARNING_BOX(
        "Clave de acceso no válida.\r\nLa clave tiene que contener caracteres imprimibles y\r\ntener entre %d y %d "
        "caracteres.",
        4, 16);
    return false;
  }
  if (key_field(PassEdit2) != next) {
    WARNING_BOX("La claves no coinciden.");
    return false;
  }
  KeyContext renewed;
  key_ctx_set_password(&renewed, next);
  // A store that could not be re-enciphered keeps its old password, and so does the
  // saved-password file; the red line has told why.
  if (!change_access_password(&renewed)) return false;
  if (SavePass->isChecked()) {
    save_access_password();
  } else {
    std::remove(program_path(gl.cfg.LICENSE2).c_str());
  }
  WARNING_BOX("Clave de acceso modificada satisfactoriamente.");
  CurrentPassEdit->clear();
  PassEdit1->clear();
  PassEdit2->clear();
  return true;
}

void ConfigurationWindow::BitBtn4Click() {
  setResult(0);
  zlib_compression_level->setValue(kDefaultCompression);
}

// Returns an empty string on success or the error's message. The record is read whole, the flag
// written as a little-endian 32-bit value at kKeepKeyAt, and the record written back; the global
// follows only after that write succeeded.
std::string ConfigurationWindow::SaveKeepKey() {
  Globals& gl = g();
  const std::string path = program_path(gl.cfg.LICENSE3);
  uint8_t account[KEY_BLOCK_SIZE];
  if (KeyFileError e = read_key_file(path, account, sizeof account)) return e.Message();
  const uint32_t keep = SaveUserKey->isChecked() ? 1 : 0;
  put_u32le(account + kKeepKeyAt, keep);
  // Written beside the account file and renamed over it: a failed write leaves the
  // old record whole.
  if (KeyFileError e = write_key_file(path, account, sizeof account)) {
    // Marks the error as a write failure before its message is built.
    e.step = KeyFileError::WRITE;
    return e.Message();
  }
  gl.keep_key_on_server = keep;
  return {};
}

// A failure of the account file stops everything else: nothing more is saved. Otherwise the user
// filters and the configuration are saved, cfg_save running even when the filters failed, and a
// password change runs only when one of the three key fields holds text.
bool ConfigurationWindow::AplicarButtonClick() {
  setResult(0);
  apply_failure_ = SaveKeepKey();
  if (!apply_failure_.empty()) {
    status_log(LOG_STAMPED, clRed, 1, "%s", apply_failure_.c_str());
    return false;
  }
  bool saved = true;
  if (TBRDef* def = g().current_bdef) saved = user_filters_save(*def);
  cfg_take_from_window(server_name->text().toStdString(), server_port->text().toStdString(),
                       zlib_compression_level->value());
  saved = cfg_save() && saved;
  const bool change_asked =
      !CurrentPassEdit->text().isEmpty() || !PassEdit1->text().isEmpty() || !PassEdit2->text().isEmpty();
  if (change_asked && !BitBtn3Click()) return false;
  return saved;
}

// The window closes with 1 only when applying succeeded and the key fields are empty; a successful
// password change clears them, so a failed one keeps the window open.
void ConfigurationWindow::AceptarButtonClick() {
  setResult(0);
  const bool applied = AplicarButtonClick();
  const bool fields_empty =
      CurrentPassEdit->text().isEmpty() && PassEdit1->text().isEmpty() && PassEdit2->text().isEmpty();
  if (applied && fields_empty) {
    done(1);
    return;
  }
  // The account file's failure went to the status window behind this one: it is
  // shown here too, and the window stays open. Other failures showed their box.
  if (!apply_failure_.empty()) WARNING_BOX("%s", apply_failure_.c_str());
  setResult(0);
}

// The user filters are saved even on cancel: their edits were made in place on the definition's
// table.
void ConfigurationWindow::CancelarButtonClick() {
  setResult(0);
  if (TBRDef* def = g().current_bdef) user_filters_save(*def);
  done(2);
}

// Escape and the close button go through the same path as Cancelar.
void ConfigurationWindow::reject() { CancelarButtonClick(); }

// The window is created once and kept in slot; each call refreshes it from the request and opens
// it window-modal, and the show event then clears the fields and picks the start tab.
void show_configuration_window(ConfigurationWindow*& slot, QWidget* parent, const ConfigurationRequest& request) {
  if (!slot) slot = new ConfigurationWindow(parent);
  slot->Prepare(request);
  slot->open();
}

}  // namespace brisko
