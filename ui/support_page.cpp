#include "ui/support_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>

#include "ui/job_commands.h"
#include "ui/page_controls.h"
#include "ui/window_style.h"

namespace brisko {

namespace {

// The sender's width, and the subject's and the text's when the window is wide.
constexpr int kSenderWidth = 400;
constexpr int kWideSubjectWidth = 585;
constexpr int kWideBodyWidth = 641;
// The sender is read as the field's first 255 characters.
constexpr qsizetype kSenderMax = 255;

// The width of the page's layout left to its first column, beside the others.
int first_column_room(QWidget* page, int page_width, QWidget* beside) {
  auto* grid = qobject_cast<QGridLayout*>(page->layout());
  if (!grid) return page_width;
  const QMargins m = grid->contentsMargins();
  return page_width - m.left() - m.right() - grid->horizontalSpacing() - beside->sizeHint().width();
}

}  // namespace

SupportPage::SupportPage(QTabWidget* pages) {
  BuildPage(pages);
  connect(BitBtn12, &QPushButton::clicked, this, &SupportPage::Send);
}

void SupportPage::BuildPage(QTabWidget* pages) {
  TabSheet5 = add_page(pages, "TabSheet5", QStringLiteral("Soporte"));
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
  // Tab moves on to "Enviar Mensaje" as in the other fields; Ctrl+Tab writes a tab.
  MsgBody->setTabChangesFocus(true);
  MsgBody->installEventFilter(this);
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

// Wide, the subject and the text keep their widths; narrow, they are a little
// wider than the sender. None reaches under the picture.
void SupportPage::LayOut(QSize area, bool narrow) {
  const int room = first_column_room(TabSheet5, area.width(), Image1);
  const int sender = std::min(kSenderWidth, narrow ? room - 64 : room);
  MsgFrom->setMaximumWidth(sender);
  MsgSubject->setMaximumWidth(narrow ? sender + 32 : std::min(kWideSubjectWidth, room));
  MsgBody->setMaximumWidth(narrow ? sender + 64 : std::min(kWideBodyWidth, room));
}

bool SupportPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched != MsgBody || event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Tab || key->modifiers() != Qt::ControlModifier) return false;
  MsgBody->insertPlainText(QStringLiteral("\t"));
  return true;
}

void SupportPage::ClearMessage() {
  MsgFrom->clear();
  MsgSubject->clear();
  MsgBody->clear();
}

void SupportPage::Send() {
  MsgFrom->selectAll();
  support_mail_command(MsgSubject->text().toStdString(), MsgFrom->text().left(kSenderMax).toStdString(),
                       MsgBody->toPlainText().toStdString());
}

}  // namespace brisko
