#pragma once
// The help wizard: eight small windows that stay on top and walk a new user
// through the program, bringing forward the main window's page each one speaks
// of. Pages are made on first visit and only hidden when closed, so a later visit
// shows the same window.
#include <QDialog>

#include <array>

class QLabel;
class QPushButton;
class QTabWidget;

namespace brisko {

class HelpWizard;

class WizardPage : public QDialog {
  Q_OBJECT
 public:
  WizardPage(HelpWizard& wizard, int index);

  QLabel* Picture = nullptr;
  QLabel* Text = nullptr;
  QPushButton* Button1 = nullptr;  // "< Anterior" (not on the first page)
  QPushButton* Button2 = nullptr;  // "Siguiente >" (not on the last page)
  QPushButton* Button3 = nullptr;  // "Cancelar"
};

class HelpWizard : public QObject {
  Q_OBJECT
 public:
  static constexpr int kPages = 8;

  // pages: the main window's page control, whose tabs the wizard brings forward.
  explicit HelpWizard(QTabWidget* pages);
  ~HelpWizard() override;

  // "Asistente": the first page, made on first use, shown.
  void Open();
  void Next(int from);
  void Back(int from);
  void Cancel(int on);

  // The page, or null when it was never shown.
  WizardPage* Page(int index) const;

 private:
  WizardPage* Make(int index);
  void ShowCentred(WizardPage* page);
  void BringForward(const char* tab);

  QTabWidget* pages_;
  std::array<WizardPage*, kPages> made_{};
};

}  // namespace brisko
