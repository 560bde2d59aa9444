/*
 * Turns the list's picture numbers into icons, using the style's standard pixmap where one matches
 * and a drawn icon otherwise. set_picture stores a row's normal and selected numbers in two item
 * data roles on column 0. It builds one icon, adding the selected picture in the Selected mode.
 * picture_of and selected_picture_of read the numbers back, so code can tell what a row shows from
 * the numbers alone.
 */
#include "ui/image_list.h"

#include <QApplication>
#include <QStyle>
#include <QTreeWidgetItem>

#include "core/restore_tree.h"
#include "ui/drawn_pictures.h"

namespace brisko {

namespace {

// Two roles above UserRole hold the numbers, apart from the item's text and icon data.
constexpr int kPictureRole = Qt::UserRole + 1;
constexpr int kSelectedPictureRole = Qt::UserRole + 2;

QStyle::StandardPixmap standard_of(int index) {
  switch (index) {
    case IMAGE_MY_PC:
      return QStyle::SP_ComputerIcon;
    case IMAGE_NETWORK_ROOT:
      return QStyle::SP_DriveNetIcon;
    case IMAGE_REMOVABLE:
      return QStyle::SP_DriveFDIcon;
    case IMAGE_FIXED:
      return QStyle::SP_DriveHDIcon;
    case IMAGE_CDROM:
      return QStyle::SP_DriveCDIcon;
    case IMAGE_NETWORK_DRIVE:
      return QStyle::SP_DriveNetIcon;
    case IMAGE_FOLDER_CLOSED:
      return QStyle::SP_DirClosedIcon;
    case IMAGE_FOLDER_OPENED:
      return QStyle::SP_DirOpenIcon;
    case IMAGE_PLAIN_FILE:
      return QStyle::SP_FileIcon;
    case IMAGE_UNUSABLE:
      return QStyle::SP_MessageBoxCritical;
    case IMAGE_FOLDER_LINK:
      return QStyle::SP_DirLinkIcon;
    case IMAGE_FILTER:
      return QStyle::SP_FileDialogInfoView;
    default:
      // SP_CustomBase marks "no standard pixmap"; image_list_icon takes it as the cue to try a
      // drawn icon instead.
      return QStyle::SP_CustomBase;
  }
}

// The pictures the style has none of; a null icon for a number the list does not hold.
QIcon drawn_of(int index) {
  switch (index) {
    case IMAGE_RAMDISK:
      return drawn_ram_disk();
    case IMAGE_COPY:
      return drawn_stored_copy();
    case IMAGE_LOG_HISTORY:
      return drawn_log_history();
    case IMAGE_DAY_LOG:
      return drawn_day_log();
    case IMAGE_MAIL:
      return drawn_mail();
    default:
      return {};
  }
}

}  // namespace

QIcon image_list_icon(int index) {
  QStyle::StandardPixmap which = standard_of(index);
  if (which == QStyle::SP_CustomBase) return drawn_of(index);
  return QApplication::style()->standardIcon(which);
}

void set_picture(QTreeWidgetItem* item, int image, int selected_image) {
  // -1 means the same picture while selected, so no Selected-mode pixmaps are added.
  if (selected_image < 0) selected_image = image;
  item->setData(0, kPictureRole, image);
  item->setData(0, kSelectedPictureRole, selected_image);
  QIcon icon = image_list_icon(image);
  if (selected_image != image) {
    QIcon selected = image_list_icon(selected_image);
    // Copies every size of the selected picture into the Selected mode. A folder row set with
    // closed and opened pictures therefore shows the opened folder while selected.
    for (const QSize& size : selected.availableSizes()) icon.addPixmap(selected.pixmap(size), QIcon::Selected);
  }
  item->setIcon(0, icon);
}

int picture_of(const QTreeWidgetItem* item) {
  QVariant v = item ? item->data(0, kPictureRole) : QVariant();
  // Returns -1 both for a null item and for a row that set_picture never touched.
  return v.isValid() ? v.toInt() : -1;
}

int selected_picture_of(const QTreeWidgetItem* item) {
  QVariant v = item ? item->data(0, kSelectedPictureRole) : QVariant();
  return v.isValid() ? v.toInt() : -1;
}

}  // namespace brisko
