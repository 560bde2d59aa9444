#pragma once
// The pictures of the main window's picture list that the style has none of: a
// stored copy, the log history and a day's log, an e-mail address and a RAM disk.
#include <QIcon>

namespace brisko {

// The drawn picture of a number, or a null icon for a number not drawn here.
QIcon drawn_picture(int index);

}  // namespace brisko
