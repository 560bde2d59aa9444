/*
 * Shows a notification-area icon for a window and turns its context menu and clicks into the
 * RestoreRequested and CloseRequested signals. The menu is built in the constructor, but the
 * QSystemTrayIcon is created only on the first Show that finds a notification area, and then
 * reused. Availability comes from the injected function when one is set, otherwise from Qt. Hide
 * and the destructor only hide the icon, and visible_ follows the last Show or Hide.
 */
#include "ui/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

namespace brisko {

// The tip is cut here, so a 100-character tip keeps its first 63 characters. Being a QObject child
// of owner, the tray object goes when the window goes.
TrayIcon::TrayIcon(QWidget* owner, const QString& tip, Availability available)
    : QObject(owner), owner_(owner), tip_(tip.left(kTrayTipMax)), available_(std::move(available)) {
  setObjectName(QStringLiteral("TrayIcon1"));
  PopupMenu1 = new QMenu(owner);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  Maximizar1 = PopupMenu1->addAction(QStringLiteral("Restaurar"));
  Maximizar1->setObjectName(QStringLiteral("Maximizar1"));
  PopupMenu1->addSeparator();
  Cerrar1 = PopupMenu1->addAction(QStringLiteral("Cerrar"));
  Cerrar1->setObjectName(QStringLiteral("Cerrar1"));
  connect(Maximizar1, &QAction::triggered, this, &TrayIcon::RestoreRequested);
  connect(Cerrar1, &QAction::triggered, this, &TrayIcon::CloseRequested);
}

TrayIcon::~TrayIcon() { Hide(); }

bool TrayIcon::Available() const {
  // An empty std::function tests false, so the default {} argument falls back to Qt's own query.
  if (available_) return available_();
  return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayIcon::Show() {
  if (!Available()) return false;
  // Created once: a later Show reuses the icon, so the activated handler is never connected twice.
  if (!icon_) {
    QIcon picture = owner_->windowIcon();
    // A window without an icon still gets a visible picture, the style's computer icon.
    if (picture.isNull()) picture = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    icon_ = new QSystemTrayIcon(picture, this);
    icon_->setToolTip(tip_);
    icon_->setContextMenu(PopupMenu1);
    // Either click brings the window back; the right button opens the menu.
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
      // The Context reason is left alone because Qt opens the context menu for it.
      if (why == QSystemTrayIcon::DoubleClick || why == QSystemTrayIcon::Trigger) emit RestoreRequested();
    });
  }
  icon_->show();
  visible_ = true;
  return true;
}

void TrayIcon::Hide() {
  if (icon_) icon_->hide();
  visible_ = false;
}

}  // namespace brisko
