/*
 * Builds the help wizard's eight pages and steps between them. Each page is a dialog made from one
 * row of kPageTexts: a picture from the wizard resource, the text, and buttons whose clicks call
 * back into HelpWizard with the page's index. HelpWizard makes pages lazily into made_ and keeps
 * them there. It moves by closing the current page, showing the other one centred on the primary
 * screen, focusing its forward or back button, and switching the main window's tab by object name.
 * The pages have no Qt parent, so the wizard deletes them itself.
 */
#include "ui/help_wizard.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

// Q_INIT_RESOURCE cannot be used inside a namespace, so it sits in this global function. The
// wizard's constructor calls it before any page loads ":/wizard/…" pictures.
static void load_wizard_pictures() { Q_INIT_RESOURCE(wizard); }

namespace brisko {

namespace {

struct PageText {
  const char* name;
  const char* caption;
  const char* text;
  // The main window's tab brought forward on arrival going forwards, and going
  // back; null for none.
  const char* tab_forward;
  const char* tab_back;
};

// Indexed by page number. The tab names are object names that BringForward looks up in the main
// window's tab control.
const PageText kPageTexts[HelpWizard::kPages] = {
    {"Asist00", "Asistente (1/8)",
     "Bienvenido a Brisko Copia Remota.\n\n"
     "Este asistente le muestra, paso a paso, cómo preparar sus copias de seguridad remotas: "
     "el aviso por correo electrónico, las definiciones de copia con su contenido y sus filtros, "
     "la planificación, la copia en sí y el soporte técnico.\n\n"
     "Pulse \"Siguiente >\" para empezar.",
     nullptr, nullptr},
    {"Asist01", "Correo electrónico (2/8)",
     "Al terminar cada copia, el programa puede enviar un informe por correo electrónico.\n\n"
     "Las direcciones que deben recibirlo se indican en la ventana de configuración, que abre "
     "el botón \"Configuración\" o el menú \"Configuración\" > \"Modificar\".",
     nullptr, nullptr},
    {"Asist02", "Definición de copia de seguridad remota (3/8)",
     "Una definición de copia reúne las carpetas y ficheros que se copian juntos.\n\n"
     "Cree una con el botón \"Nueva Def.\" y elíjala en la lista DEFINICION de la parte superior. "
     "En MAXIMO COPIAS COMPLETAS indique cuántas copias completas de ella guarda el servidor.",
     nullptr, "TabSheet1"},
    {"Asist03", "Contenido (4/8)",
     "En la página \"Definición\", busque en el EXPLORADOR DE ARCHIVOS las carpetas y ficheros "
     "que desea proteger y añádalos al CONTENIDO con \"Añadir a Contenido\" en el menú del botón "
     "derecho del ratón.",
     "TabSheet1", "TabSheet1"},
    {"Asist04", "Filtros (5/8)",
     "Los FILTROS dejan fuera de la copia lo que no necesita guardar: una ruta, los ficheros de "
     "cierto tamaño o los de ciertas extensiones.\n\n"
     "Créelos con \"Crear Filtro\" en el menú del botón derecho del explorador o del contenido.",
     "TabSheet1", "TabSheet1"},
    {"Asist05", "Planificador (6/8)",
     "En la página \"Planificador\" puede programar copias completas o incrementales: una sola "
     "vez, ciertos días de la semana o ciertos días del mes, y apagar el ordenador al terminar.\n\n"
     "Guarde lo elegido con \"Aplicar Cambios\".",
     "TabSheet4", "TabSheet4"},
    {"Asist06", "Copia remota (7/8)",
     "Para copiar ahora, elija la definición y pulse \"Completa\" o \"Incremental\".\n\n"
     "La página \"Registros\" muestra cómo avanza la copia, y \"Cancelar\" detiene la tarea en curso.",
     "TabSheet1", "TabSheet1"},
    {"Asist07", "Soporte técnico (8/8)",
     "Si necesita ayuda, escriba a nuestro soporte técnico desde la página \"Soporte\": el asunto, "
     "su dirección de correo y el texto del mensaje, y pulse \"Enviar Mensaje\".",
     "TabSheet5", "TabSheet5"},
};

}  // namespace

WizardPage::WizardPage(HelpWizard& wizard, int index) {
  // index is not checked here; Make gets it only from Open (0) or from Next and Back after their
  // range checks.
  const PageText& t = kPageTexts[index];
  setObjectName(QLatin1String(t.name));
  setWindowTitle(QString::fromUtf8(t.caption));
  // The window-customising hint with only the title hint gives a title bar without system buttons,
  // so the page is left only through its own buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  auto* column = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  Picture = new QLabel(this);
  Picture->setObjectName(QStringLiteral("Image1"));
  // Zero-pads the index to two digits, so page 3 loads ":/wizard/asist03.png".
  Picture->setPixmap(QPixmap(QStringLiteral(":/wizard/asist%1.png").arg(index, 2, 10, QLatin1Char('0'))));
  Picture->setAlignment(Qt::AlignTop);
  Text = new QLabel(QString::fromUtf8(t.text), this);
  Text->setObjectName(QStringLiteral("Label1"));
  Text->setWordWrap(true);
  Text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  Text->setMinimumWidth(320);
  row->addWidget(Picture);
  row->addWidget(Text, 1);
  column->addLayout(row, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  // autoDefault is off so no button becomes the dialog's default for Enter. Focus plus Space is
  // what steps through the pages.
  auto add = [this, buttons](const char* name, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    buttons->addWidget(b);
    return b;
  };
  // The first page gets no back button and the last no forward button; every page gets Cancel.
  if (index > 0) Button1 = add("Button1", "< Anterior");
  if (index < HelpWizard::kPages - 1) Button2 = add("Button2", "Siguiente >");
  Button3 = add("Button3", "Cancelar");
  column->addLayout(buttons);
  // Each lambda captures the index by value, so every page reports itself. The wizard is the
  // context object, so these connections end when it is destroyed.
  if (Button1) connect(Button1, &QPushButton::clicked, &wizard, [&wizard, index] { wizard.Back(index); });
  if (Button2) connect(Button2, &QPushButton::clicked, &wizard, [&wizard, index] { wizard.Next(index); });
  connect(Button3, &QPushButton::clicked, &wizard, [&wizard, index] { wizard.Cancel(index); });
  // As high as the picture and the buttons need: the picture fills the page.
  setFixedSize(sizeHint().expandedTo(QSize(520, 0)));
}

// The wizard is a child of the tab control and is destroyed with it.
HelpWizard::HelpWizard(QTabWidget* pages) : QObject(pages), pages_(pages) { load_wizard_pictures(); }

HelpWizard::~HelpWizard() {
  // Unvisited entries are null, and deleting null does nothing.
  for (WizardPage* p : made_) delete p;
}

// Returns null outside 0..kPages-1 as well as for a page not yet made.
WizardPage* HelpWizard::Page(int index) const {
  if (index < 0 || index >= kPages) return nullptr;
  return made_[static_cast<size_t>(index)];
}

WizardPage* HelpWizard::Make(int index) {
  // Taken by reference, so a new page is stored in made_ in place.
  WizardPage*& page = made_[static_cast<size_t>(index)];
  if (!page) page = new WizardPage(*this, index);
  return page;
}

void HelpWizard::ShowCentred(WizardPage* page) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    // Example: an available area of 1920×1040 at the origin and a 520×300 page give (960−260,
    // 520−150) = (700, 370). With no primary screen the page keeps its position.
    page->move(area.center() - QPoint(page->width() / 2, page->height() / 2));
  }
  page->show();
  page->raise();
}

void HelpWizard::BringForward(const char* tab) {
  if (!tab) return;
  // Searches all descendants of the tab control by object name; an unknown name leaves the current
  // tab as it is.
  if (QWidget* w = pages_->findChild<QWidget*>(QLatin1String(tab))) pages_->setCurrentWidget(w);
}

void HelpWizard::Open() { ShowCentred(Make(0)); }

void HelpWizard::Next(int from) {
  // From the last page there is nowhere forward, so nothing happens.
  if (from < 0 || from + 1 >= kPages) return;
  // The next page is made before the current one closes, so a failure to show it cannot leave the
  // user with no page.
  WizardPage* next = Make(from + 1);
  if (WizardPage* here = Page(from)) here->close();
  ShowCentred(next);
  // Space after Space goes on the same way; the last page offers the way back.
  (next->Button2 ? next->Button2 : next->Button1)->setFocus(Qt::OtherFocusReason);
  // Page 0's forward tab is null, so arriving on the welcome page never switches tabs.
  BringForward(kPageTexts[from + 1].tab_forward);
}

void HelpWizard::Back(int from) {
  if (from <= 0 || from >= kPages) return;
  WizardPage* previous = Make(from - 1);
  if (WizardPage* here = Page(from)) here->close();
  ShowCentred(previous);
  (previous->Button1 ? previous->Button1 : previous->Button2)->setFocus(Qt::OtherFocusReason);
  // Arriving back on pages 0 or 1 leaves the tab alone, because their back tabs are null.
  BringForward(kPageTexts[from - 1].tab_back);
}

// Only hides the page; made_ keeps it, so Open or the next visit shows the same window.
void HelpWizard::Cancel(int on) {
  if (WizardPage* here = Page(on)) here->close();
}

}  // namespace brisko
