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

}  // namespace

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
