/*
 * Decides whether windows can be seen: before the application exists, a missing DISPLAY and
 * WAYLAND_DISPLAY selects Qt's offscreen platform, and afterwards the offscreen or minimal
 * platform, or the same missing display, counts as headless.
 */
#include "ui/display_environment.h"

#include <QGuiApplication>

#include <cstdlib>

namespace brisko {

namespace {

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to an empty string counts as unset.
  return v && *v;
}

}  // namespace

void prepare_display_environment() {
  if (env_set("QT_QPA_PLATFORM")) return;
  if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

bool running_headless() {
  QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return true;
  return !env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY");
}

}  // namespace brisko
