#pragma once
// The main window's picture list: the numbers its trees and lists have always
// used, drawn from the style's standard pictures. Each row keeps its number, so
// what a picture means can be read back without looking at the picture.
#include <QIcon>

class QTreeWidgetItem;

namespace brisko {

constexpr int IMAGE_MY_PC = 0;
constexpr int IMAGE_NETWORK_ROOT = 1;
constexpr int IMAGE_REMOVABLE = 2;
constexpr int IMAGE_FIXED = 3;
constexpr int IMAGE_CDROM = 4;
constexpr int IMAGE_RAMDISK = 5;
constexpr int IMAGE_NETWORK_DRIVE = 6;
constexpr int IMAGE_FOLDER_CLOSED = 7;
constexpr int IMAGE_FOLDER_OPENED = 8;
constexpr int IMAGE_PLAIN_FILE = 9;
constexpr int IMAGE_UNUSABLE = 14;  // a folder or file that cannot be opened
constexpr int IMAGE_FOLDER_LINK = 15;  // a link to a folder, never followed
constexpr int IMAGE_LOG_HISTORY = 16;  // the log history's root
constexpr int IMAGE_DAY_LOG = 17;      // the status window, a day's log
constexpr int IMAGE_MAIL = 19;
constexpr int IMAGE_FILTER = 25;

// The picture of a number (an empty icon for a number the list does not hold).
QIcon image_list_icon(int index);

// Gives a row its picture, and the picture it shows while selected (the same
// when -1), and keeps both numbers.
void set_picture(QTreeWidgetItem* item, int image, int selected_image = -1);
// The row's picture number, -1 when it has none.
int picture_of(const QTreeWidgetItem* item);
int selected_picture_of(const QTreeWidgetItem* item);

}  // namespace brisko
