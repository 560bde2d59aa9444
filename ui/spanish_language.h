#pragma once
// The window speaks Spanish to the last button: Qt's own texts (standard buttons,
// edit-field menus, the calendar) come from Qt's Spanish translation, and the
// window's locale is Spanish (Spain), whatever the machine's language. The logic's
// numbers keep the C locale (start-up sets LC_NUMERIC), and system error texts
// keep the user's own message language.
class QCoreApplication;

namespace brisko {

// Call once the application object exists and before any window is made. False
// when Qt's Spanish translation is not installed (its texts then stay English).
bool install_spanish_language(QCoreApplication& app);

}  // namespace brisko
