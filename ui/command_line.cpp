/*
 * Answers -v/--version and -h/--help from the client's command line with QCommandLineParser; every
 * other argument or option is left for the caller, which treats it as a hidden start. The version
 * is printed at once, with no Qt application. The help text is built only after a QCoreApplication
 * exists and a translator is installed that gives the parser's own headings in Spanish.
 */
#include "ui/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTranslator>

#include <cstdio>
#include <cstring>

#include "codec/brisko_version.h"

namespace brisko {

namespace {

// QCommandLineParser's own headings in Spanish, like every other text of the client.
class SpanishParserWords : public QTranslator {
 public:
  // Answers only the QCommandLineParser context; an empty result for any other text lets Qt keep
  // the source words.
  QString translate(const char* context, const char* source, const char*, int) const override {
    static constexpr const char* kWords[][2] = {
        {"Usage: %1", "Uso: %1"}, {"Options:", "Opciones:"}, {"Arguments:", "Argumentos:"}, {"[options]", "[opciones]"}};
    if (std::strcmp(context, "QCommandLineParser") != 0) return {};
    for (const auto& w : kWords)
      if (std::strcmp(source, w[0]) == 0) return QString::fromUtf8(w[1]);
    return {};
  }
  // Reports itself non-empty: it has no loaded file, only the fixed table above.
  bool isEmpty() const override { return false; }
};

}  // namespace

bool answer_help_or_version(int argc, char** argv) {
  QStringList args;
  // argv[0] is included because parse() takes the first entry as the program name.
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser parser;
  // "-oculto" is one word, not six letters: only -h and -v stand alone.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(QString::fromUtf8(
      "Brisko Copia Remota: copias de seguridad de sus ficheros en el servidor de su cuenta.\n"
      "Trabaja en su carpeta de programa, la del ejecutable: allí lee su configuración (etc/)\n"
      "y escribe sus registros (logs/) y sus ficheros temporales (tmp/). El programa instalado\n"
      "trabaja en la carpeta del usuario, ~/.local/share/brisko ($XDG_DATA_HOME/brisko),\n"
      "que crea al arrancar por primera vez."));
  const QCommandLineOption help({"h", "help"}, QString::fromUtf8("Muestra esta ayuda y termina."));
  const QCommandLineOption version({"v", "version"}, QString::fromUtf8("Muestra la versión y termina."));
  parser.addOption(help);
  parser.addOption(version);
  parser.addPositionalArgument(
      QString::fromUtf8("argumento"),
      QString::fromUtf8("Cualquier otro argumento arranca el programa minimizado (en el área de "
                        "notificación si el escritorio la tiene), cuando la clave de acceso está guardada "
                        "y no queda ninguna copia programada pendiente."),
      QString::fromUtf8("[argumento]"));
  // Any other option is no mistake: it asks for a hidden start like any argument.
  parser.parse(args);
  // Version is checked first, so a line with both options prints only the version.
  if (parser.isSet(version)) {
    std::printf("Brisko Copia Remota %s\n", BRISKO_VERSION_TEXT);
    return true;
  }
  if (!parser.isSet(help)) return false;
  // Only the program name is handed on, so the application does not see the user's arguments; it
  // and the translator last until the help is printed.
  int app_argc = 1;
  QCoreApplication app(app_argc, argv);
  SpanishParserWords words;
  QCoreApplication::installTranslator(&words);
  std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
  return true;
}

}  // namespace brisko
