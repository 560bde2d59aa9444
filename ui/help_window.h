#pragma once
// The program's help: our own HTML document, "help/KVT.HLP" in the program
// folder, shown in a text browser window.
#include <QDialog>
#include <QString>

class QTextBrowser;

namespace brisko {

class HelpWindow : public QDialog {
  Q_OBJECT
 public:
  explicit HelpWindow(QWidget* parent = nullptr);
  // Loads the document afresh; false (and a box) when it cannot be read.
  bool Load(const QString& path);

  QTextBrowser* Browser = nullptr;
};

// The help document's path: "help/KVT.HLP" under the program folder.
QString help_document_path();

}  // namespace brisko
