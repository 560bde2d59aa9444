// The five pages of the main window and their controls. What fills them belongs
// to the pages' own code; here they are made, named and arranged.
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/main_window.h"
#include "ui/page_controls.h"
#include "ui/window_style.h"

namespace brisko {

namespace {

QCheckBox* make_nod32_box(QWidget* parent, const char* name) {
  auto* c = new QCheckBox(QStringLiteral("Nod32"), parent);
  c->setObjectName(QLatin1String(name));
  c->setChecked(true);
  return c;
}

// A wait message shown over a list while its job runs. It belongs to the page, not
// to the list, which is disabled meanwhile and would grey it out.
QLabel* make_wait_panel(QWidget* page, const char* name, const char* text) {
  auto* p = new QLabel(QString::fromUtf8(text), page);
  p->setObjectName(QLatin1String(name));
  p->setAlignment(Qt::AlignCenter);
  p->setFrameShape(QFrame::Panel);
  p->setFrameShadow(QFrame::Raised);
  p->setAutoFillBackground(true);
  p->setMargin(12);
  p->adjustSize();
  p->hide();
  return p;
}

}  // namespace

// History beside the destination tree; the restore browser (folders beside their
// files) below, each with its restore button.
void MainWindow::BuildRestorePage() {
  TabSheet2 = add_page(PageControl1, "TabSheet2", QStringLiteral("Restauración"));
  auto* grid = new QGridLayout(TabSheet2);
  grid->setContentsMargins(4, 4, 4, 4);
  grid->setHorizontalSpacing(7);
  Label6 = make_header_label(TabSheet2, "Label6", QStringLiteral("HISTORICO DE COPIAS DE SEGURIDAD"));
  HistorV = make_list(TabSheet2, "HistorV",
                      {QStringLiteral("Fecha Inicio"), QStringLiteral("Fecha Fin"), QStringLiteral("Idenficador"),
                       QStringLiteral("Tipo"), QStringLiteral("Estado")},
                      false);
  BitBtn5 = make_button(TabSheet2, "BitBtn5", "Restaurar Copia", QStyle::SP_DialogOpenButton);
  CheckBoxNod32_4 = make_nod32_box(TabSheet2, "CheckBoxNod32_4");
  BitBtn10 = make_button(TabSheet2, "BitBtn10", "Borrar Copia", QStyle::SP_TrashIcon);
  Label12 = make_header_label(TabSheet2, "Label12", QStringLiteral("DIRECTORIO DESTINO:"));
  DstDir = make_tree(TabSheet2, "DstDir");
  DstDirLabel = new QLabel(QStringLiteral("<< DIRECTORIO DESTINO NO DEFINIDO >>>"), TabSheet2);
  DstDirLabel->setObjectName(QStringLiteral("DstDirLabel"));
  Label7 = make_header_label(TabSheet2, "Label7", QStringLiteral("NAVEGADOR DE RESTAURACIÓN"));
  ResDir = make_tree(TabSheet2, "ResDir");
  ResDir->setSortingEnabled(true);
  ResDir->sortByColumn(0, Qt::AscendingOrder);
  ResFiles = make_list(TabSheet2, "ResFiles",
                       {QStringLiteral("Nombre"), QStringLiteral("Tamaño"), QStringLiteral("Fecha de copia")}, true);
  ResFiles->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  BitBtn8 = make_button(TabSheet2, "BitBtn8", "Restaurar Directorio", QStyle::SP_DirOpenIcon);
  CheckBoxNod32_2 = make_nod32_box(TabSheet2, "CheckBoxNod32_2");
  BitBtn9 = make_button(TabSheet2, "BitBtn9", "Restaurar Ficheros", QStyle::SP_FileIcon);
  CheckBoxNod32_3 = make_nod32_box(TabSheet2, "CheckBoxNod32_3");
  Panel1 = make_wait_panel(TabSheet2, "Panel1", "Borrando. Por favor, espere ...");
  Panel2 = make_wait_panel(TabSheet2, "Panel2", "Obteniendo datos del servidor ...");

  auto* history_buttons = new QHBoxLayout;
  history_buttons->addWidget(BitBtn5);
  history_buttons->addWidget(CheckBoxNod32_4);
  history_buttons->addStretch(1);
  history_buttons->addWidget(BitBtn10);
  auto* destination = new QHBoxLayout;
  destination->addSpacing(8);
  destination->addWidget(DstDirLabel, 1);
  auto* dir_buttons = new QHBoxLayout;
  dir_buttons->addWidget(BitBtn8);
  dir_buttons->addWidget(CheckBoxNod32_2);
  dir_buttons->addStretch(1);
  auto* file_buttons = new QHBoxLayout;
  file_buttons->addWidget(BitBtn9);
  file_buttons->addWidget(CheckBoxNod32_3);
  file_buttons->addStretch(1);

  grid->addWidget(Label6, 0, 0);
  grid->addWidget(Label12, 0, 1);
  grid->addWidget(HistorV, 1, 0);
  grid->addWidget(DstDir, 1, 1);
  grid->addLayout(history_buttons, 2, 0);
  grid->addLayout(destination, 2, 1);
  grid->addWidget(make_bevel(TabSheet2, "Bevel8"), 3, 0, 1, 2);
  grid->addWidget(Label7, 4, 0, 1, 2);
  grid->addWidget(ResDir, 5, 0);
  grid->addWidget(ResFiles, 5, 1);
  grid->addLayout(dir_buttons, 6, 0);
  grid->addLayout(file_buttons, 6, 1);
  grid->setColumnStretch(0, 4);
  grid->setColumnStretch(1, 5);
}

// The log history tree on the left; the live status window, or one day's log,
// on the right.
void MainWindow::BuildLogPage() {
  TabSheet3 = add_page(PageControl1, "TabSheet3", QStringLiteral("Registros"));
  auto* row = new QHBoxLayout(TabSheet3);
  row->setContentsMargins(4, 4, 4, 4);
  row->setSpacing(7);
  auto* left = new QVBoxLayout;
  Label9 = make_header_label(TabSheet3, "Label9", QStringLiteral("HISTORICO DE REGISTROS"));
  HistorReg = make_tree(TabSheet3, "HistorReg");
  HistorReg->setFixedWidth(200);
  Label9->setFixedWidth(200);
  left->addWidget(Label9);
  left->addWidget(HistorReg, 1);

  auto* right = new QVBoxLayout;
  Label8 = make_header_label(TabSheet3, "Label8", QStringLiteral("VENTANA DE ESTADO"));
  // Both status windows exist until start-up keeps one of them.
  LogWin = new QTextEdit(TabSheet3);
  LogWin->setObjectName(QStringLiteral("LogWin"));
  LogWinMEMO = new QPlainTextEdit(TabSheet3);
  LogWinMEMO->setObjectName(QStringLiteral("LogWinMEMO"));
  RegWin = new QPlainTextEdit(TabSheet3);
  RegWin->setObjectName(QStringLiteral("RegWin"));
  for (QAbstractScrollArea* c : std::initializer_list<QAbstractScrollArea*>{LogWin, LogWinMEMO, RegWin}) {
    c->setFont(QFont(QStringLiteral("Monospace")));
  }
  LogWin->setReadOnly(true);
  LogWinMEMO->setReadOnly(true);
  RegWin->setReadOnly(true);
  LogWinMEMO->hide();
  RegWin->hide();
  right->addWidget(Label8);
  right->addWidget(LogWin, 1);
  right->addWidget(LogWinMEMO, 1);
  right->addWidget(RegWin, 1);
  row->addLayout(left);
  row->addLayout(right, 1);
  log_.Attach(LogWin);
}

// Subject and sender above the message text, the send button below it, the
// picture on the right.
void MainWindow::BuildSupportPage() {
  TabSheet5 = add_page(PageControl1, "TabSheet5", QStringLiteral("Soporte"));
  auto* grid = new QGridLayout(TabSheet5);
  grid->setContentsMargins(4, 4, 4, 4);
  MsgSubject = new QLineEdit(TabSheet5);
  MsgSubject->setObjectName(QStringLiteral("MsgSubject"));
  MsgSubject->setMaxLength(256);
  MsgFrom = new QLineEdit(TabSheet5);
  MsgFrom->setObjectName(QStringLiteral("MsgFrom"));
  MsgFrom->setMaxLength(256);
  MsgBody = new QPlainTextEdit(TabSheet5);
  MsgBody->setObjectName(QStringLiteral("MsgBody"));
  BitBtn12 = make_button(TabSheet5, "BitBtn12", "Enviar Mensaje", QStyle::SP_ArrowForward);
  Image1 = new QLabel(TabSheet5);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(standard_picture(QStyle::SP_MessageBoxInformation).pixmap(96, 96));
  Image1->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  auto* send = new QHBoxLayout;
  send->addWidget(BitBtn12);
  send->addStretch(1);
  grid->addWidget(make_header_label(TabSheet5, "Label13", QStringLiteral("ASUNTO:")), 0, 0);
  grid->addWidget(MsgSubject, 1, 0);
  grid->addWidget(make_header_label(TabSheet5, "Label14", QStringLiteral("REMITENTE:")), 2, 0);
  grid->addWidget(MsgFrom, 3, 0);
  grid->addWidget(make_header_label(TabSheet5, "Label15", QStringLiteral("TEXTO DEL MENSAJE:")), 4, 0);
  grid->addWidget(MsgBody, 5, 0);
  grid->addLayout(send, 6, 0);
  grid->addWidget(Image1, 0, 1, 7, 1);
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(5, 1);
}

}  // namespace brisko
