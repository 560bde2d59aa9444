/*
 * Sets Spanish (Spain) as the default locale and installs Qt's own Spanish translation from Qt's
 * translations folder, but only when that translation loads.
 */
#include "ui/spanish_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace brisko {

bool install_spanish_language(QCoreApplication& app) {
  const QLocale spanish(QLocale::Spanish, QLocale::Spain);
  QLocale::setDefault(spanish);
  auto* translator = new QTranslator(&app);
  if (!translator->load(spanish, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // A translator that failed to load is deleted here rather than left as an idle child of the
    // application.
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

}  // namespace brisko
