#pragma once
// The "Soporte" page: subject and sender above the message text, the send button
// below it, the picture on the right. "Enviar Mensaje" hands the texts to the
// support mail command.
#include <QObject>
#include <QSize>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace brisko {

class SupportPage : public QObject {
  Q_OBJECT

 public:
  // Adds the page to the tab area.
  explicit SupportPage(QTabWidget* pages);

  // The fields' widths, by the width every page gets and the window's form.
  void LayOut(QSize area, bool narrow);
  // Empties the three fields once the message has gone.
  void ClearMessage();

  // ---- controls ----
  QWidget* TabSheet5 = nullptr;
  QLabel* Image1 = nullptr;
  QLineEdit* MsgSubject = nullptr;
  QLineEdit* MsgFrom = nullptr;
  QPlainTextEdit* MsgBody = nullptr;
  QPushButton* BitBtn12 = nullptr;  // "Enviar Mensaje"

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildPage(QTabWidget* pages);
  void Send();
};

}  // namespace brisko
