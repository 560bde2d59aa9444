#pragma once
// The small modal dialogs: the access password, the cancel and continue-backup
// questions, the overwrite question of a restore, the missed scheduled runs and the
// about box. Each hands back the user's choice as a typed answer; the texts are
// the ones the user has always seen. Controls keep their historical names.
#include <QDialog>
#include <QString>
#include <string>
#include <vector>

#include "core/window_services.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace brisko {

// The texts a box shows, also printed on standard error when there is no display.
extern const char* const kCancelTaskText;
extern const char* const kContinueBackupText;
extern const char* const kOverwriteText;
extern const char* const kMissedRunsText;

// Modal results the dialogs end with, as their callers have always read them.
constexpr int kResultAccept = 1;   // "Aceptar", "Sí", "Continuar Copia"
constexpr int kResultCancel = 2;   // "Cancelar", "No", or closing "Detener tarea"
constexpr int kResultNewCopy = 4;  // "Nueva Copia"
constexpr int kResultNone = 0;     // closed without an answer

// A small dialog. Escape acts only where the dialog has a cancel button (it then
// gives that button's result); elsewhere it does nothing. Enter acts only on a
// dialog's one default button, so no question is answered by a stray key.
class SmallDialog : public QDialog {
  Q_OBJECT
 public:
  explicit SmallDialog(QWidget* parent, int escape_result = -1) : QDialog(parent), escape_result_(escape_result) {}
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  int escape_result_;
};

// "Versión: a.b.c.d", or empty when the major number is 0.
QString about_version_line(uint32_t major, uint32_t minor, uint32_t release, uint32_t build);

// "Aceptar" gives 1, "Cancelar" and Escape 2.
class AccessPasswordDialog : public SmallDialog {
  Q_OBJECT
 public:
  explicit AccessPasswordDialog(QWidget* parent = nullptr);
  PasswordAnswer Answer() const;

  QLineEdit* Edit1 = nullptr;
  QCheckBox* SavePass = nullptr;
  QPushButton* BitBtn1 = nullptr;  // "Aceptar"
  QPushButton* BitBtn2 = nullptr;  // "Cancelar"
};

class CancelTaskDialog : public SmallDialog {
  Q_OBJECT
 public:
  explicit CancelTaskDialog(QWidget* parent = nullptr);
  // Stop only for "Sí" (result 1); "No", Escape and closing go on (result 2).
  CancelAnswer Answer() const { return result() == kResultAccept ? CancelAnswer::Stop : CancelAnswer::GoOn; }

  QPushButton* BitBtn1 = nullptr;  // "Sí"
  QPushButton* BitBtn3 = nullptr;  // "No"
};

// No cancel button: Escape does nothing; closed by the window system it gives
// result 0, neither operation.
class ContinueBackupDialog : public SmallDialog {
  Q_OBJECT
 public:
  explicit ContinueBackupDialog(QWidget* parent = nullptr);
  ContinueAnswer Answer() const;

  QPushButton* BitBtn1 = nullptr;  // "Continuar Copia"
  QPushButton* BitBtn2 = nullptr;  // "Nueva Copia"
};

// Has no close box, and neither Escape nor the window system closes it: only one
// of its four answers does, so no file is ever overwritten unasked.
class OverwriteDialog : public SmallDialog {
  Q_OBJECT
 public:
  explicit OverwriteDialog(QWidget* parent = nullptr);
  OverwriteAnswer Answer() const { return answer_; }
  void reject() override {}

  QPushButton* BitBtn1 = nullptr;  // "Si"
  QPushButton* BitBtn2 = nullptr;  // "Si a todo"
  QPushButton* BitBtn4 = nullptr;  // "No"
  QPushButton* BitBtn3 = nullptr;  // "No a todo"

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void Choose(OverwriteAnswer a);
  OverwriteAnswer answer_ = OverwriteAnswer::No;
};

class MissedRunsDialog : public SmallDialog {
  Q_OBJECT
 public:
  explicit MissedRunsDialog(QWidget* parent = nullptr);
  void Fill(const std::vector<MissedRun>& runs);

  QTreeWidget* TreeView1 = nullptr;
  QPushButton* BitBtn1 = nullptr;  // "Aceptar"
};

class AboutDialog : public SmallDialog {
  Q_OBJECT
 public:
  AboutDialog(const QString& version_line, QWidget* parent = nullptr);

  QLabel* Label10 = nullptr;        // the version line
  QPushButton* Button1 = nullptr;   // "Aceptar"
};

}  // namespace brisko
