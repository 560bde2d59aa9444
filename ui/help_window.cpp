/*
 * Shows the program's help in a window holding only a text browser, filled from an HTML file.
 * help_document_path builds that file's path under the program folder. Load rereads the file on
 * each call, and when the file cannot be opened it warns and leaves the browser's text as it was.
 */
#include "ui/help_window.h"

#include <QFile>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "core/globals.h"
#include "core/log.h"

namespace brisko {

QString help_document_path() { return QString::fromStdString(program_path("help/KVT.HLP")); }

HelpWindow::HelpWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("HelpWindow"));
  setWindowTitle(QStringLiteral("Ayuda de Brisko Copia Remota"));
  setWindowFlags(Qt::Window);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  Browser = new QTextBrowser(this);
  Browser->setObjectName(QStringLiteral("Browser"));
  // Links are not passed to the system's browser.
  Browser->setOpenExternalLinks(false);
  column->addWidget(Browser);
  resize(720, 600);
}

bool HelpWindow::Load(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    WARNING_BOX("No se puede abrir el fichero de ayuda '%s'.", path.toUtf8().constData());
    return false;
  }
  // Relative images and links in the HTML resolve against the help file's own folder.
  Browser->setSearchPaths({QFileInfo(path).absolutePath()});
  Browser->setHtml(QString::fromUtf8(file.readAll()));
  return true;
}

}  // namespace brisko
