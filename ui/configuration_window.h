#pragma once
// "Configuración": the notification mail list, the access password and the
// keep-my-key choice, the server and the compression level, and the user filters.
// Made once and kept; each opening starts from FormShow. Handlers leave the modal
// result at 0 (the window stays open) unless they close it: 1 accepted, 2 cancelled.
//
// The user filters live in the definitions object's table; the filter box refers to
// each by its name, so deleting one never leaves anything pointing at freed text.
#include <QDialog>

#include <optional>
#include <string>
#include <vector>

#include "ui/configuration_opener.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabWidget;
class QTreeWidget;
class QWidget;

namespace brisko {

class TBRDef;
struct FilterRecord;

class ConfigurationWindow : public QDialog {
  Q_OBJECT

 public:
  explicit ConfigurationWindow(QWidget* parent = nullptr);
  ~ConfigurationWindow() override;

  // What the main window sets before each opening: the mail list's rows and the
  // start tab.
  void Prepare(const ConfigurationRequest& request);

  // The handlers.
  void FormShow();
  void BitBtn1Click();  // add a mail address
  void BitBtn2Click();  // remove the selected addresses
  // Changes the access password; true when it was changed.
  bool BitBtn3Click();
  void BitBtn4Click();  // default compression level
  void BitBtn7Click();  // new user filter
  void UserFiltersChange();
  void BitBtn8Click();  // delete the user filter
  void BitBtn6Click();  // add an extension
  void BitBtn5Click();  // remove the selected extensions
  // true when every setting reached its file (and the asked password change, if
  // any, was made).
  bool AplicarButtonClick();
  void AceptarButtonClick();
  void CancelarButtonClick();
  // Escape and the title bar's close box do what "Cancelar" does.
  void reject() override;

  bool start_filters_tab = false;

  // ---- controls ----
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet2 = nullptr;  // "EMail"
  QWidget* TabSheet1 = nullptr;  // "Seguridad"
  QWidget* TabSheet3 = nullptr;  // "Servidor"
  QWidget* TabSheet4 = nullptr;  // "Filtros"
  QLineEdit* NewEmail = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QTreeWidget* MailList = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QLineEdit* CurrentPassEdit = nullptr;
  QLineEdit* PassEdit1 = nullptr;
  QLineEdit* PassEdit2 = nullptr;
  QCheckBox* SavePass = nullptr;
  QPushButton* BitBtn3 = nullptr;
  QCheckBox* SaveUserKey = nullptr;
  QLabel* server_name = nullptr;
  QLabel* server_port = nullptr;
  QSlider* zlib_compression_level = nullptr;
  QPushButton* BitBtn4 = nullptr;
  QLineEdit* NewFilter = nullptr;
  QPushButton* BitBtn7 = nullptr;
  QComboBox* UserFilters = nullptr;
  QPushButton* BitBtn8 = nullptr;
  QLineEdit* NewExt = nullptr;
  QPushButton* BitBtn6 = nullptr;
  QTreeWidget* ExtList = nullptr;
  QPushButton* BitBtn5 = nullptr;
  QPushButton* AplicarButton = nullptr;
  QPushButton* AceptarButton = nullptr;
  QPushButton* CancelarButton = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QWidget* BuildMailTab();
  QWidget* BuildSecurityTab();
  QWidget* BuildServerTab();
  QWidget* BuildFiltersTab();
  void FormCreate();
  void ShowStartTab();
  // The user-filter box refilled from the table, the first selected.
  void FillUserFilters();
  // The selected user filter's table entry, or null.
  FilterRecord* SelectedFilter();
  // Writes the keep-my-key choice into the account file; the failure's line, or
  // empty.
  std::string SaveKeepKey();

  // The fields whose Enter runs an action, each with its flag: the Enter that
  // closes the action's message box must not run it again.
  struct EnterField {
    QLineEdit* edit;
    void (ConfigurationWindow::*action)();
    bool last_was_enter = false;
  };
  std::vector<EnterField> enter_fields_;
  // The account file's failure in the last "Aplicar", or empty.
  std::string apply_failure_;
};

// Makes the window on first use (into slot), prepares it for the request and opens
// it modal over parent, without a local event loop: the caller returns at once.
void show_configuration_window(ConfigurationWindow*& slot, QWidget* parent, const ConfigurationRequest& request);

}  // namespace brisko
