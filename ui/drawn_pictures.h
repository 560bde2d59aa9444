#pragma once
// The pictures of the main window's picture list that the style has none of: a
// stored copy, the log history and a day's log, an e-mail address and a RAM disk.
#include <QIcon>

namespace brisko {

QIcon drawn_ram_disk();
QIcon drawn_stored_copy();
QIcon drawn_log_history();
QIcon drawn_day_log();
QIcon drawn_mail();

}  // namespace brisko
