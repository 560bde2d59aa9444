#pragma once
// The notification-area icon: a thin wrapper over QSystemTrayIcon with its tip, its
// menu ("Restaurar", "Cerrar") and its clicks turned into two requests. Whether the
// desktop has a notification area is asked through a function, so the window can
// fall back to minimising where there is none (and tests can pretend either way).
#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace brisko {

// A tip longer than the notification area takes is cut to this many characters.
constexpr int kTrayTipMax = 63;

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  using Availability = std::function<bool()>;

  // The menu is made at once; the icon itself only when first shown.
  explicit TrayIcon(QWidget* owner, const QString& tip, Availability available = {});
  ~TrayIcon() override;

  bool Available() const;
  void SetAvailability(Availability available) { available_ = std::move(available); }

  // Shows the icon; false (and nothing shown) without a notification area.
  bool Show();
  void Hide();
  bool Visible() const { return visible_; }
  QString Tip() const { return tip_; }

  QMenu* PopupMenu1 = nullptr;
  QAction* Maximizar1 = nullptr;  // "Restaurar"
  QAction* Cerrar1 = nullptr;     // "Cerrar"

 signals:
  // A click or double click on the icon, or "Restaurar".
  void RestoreRequested();
  // "Cerrar".
  void CloseRequested();

 private:
  QWidget* owner_;
  QString tip_;
  Availability available_;
  QSystemTrayIcon* icon_ = nullptr;
  bool visible_ = false;
};

}  // namespace brisko
