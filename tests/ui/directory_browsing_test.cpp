// The file-system browsers: the drive trees built from a mount table, lazy
// folders, the file list of a folder full of awkward entries, and the restore
// destination.
// Before any Qt header: the fixture has a member that Qt's keyword macros would eat.
#include "support/fixture.h"
// clang-format off
#include "ui/directory_browsing.h"
// clang-format on

#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "support/qt_environment.h"
#include "ui/definitions_page.h"
#include "ui/image_list.h"
#include "ui/main_window.h"
#include "ui/restore_page.h"

BRISKO_QT_TEST_APPLICATION("test_directory_browsing");

namespace brisko::test {
namespace {

// Gives the first child whose caption equals the text exactly, or null.
QTreeWidgetItem* child_named(QTreeWidgetItem* node, const QString& caption) {
  for (int i = 0; i < node->childCount(); ++i)
    if (node->child(i)->text(0) == caption) return node->child(i);
  return nullptr;
}

// Gives the children's captions in tree order.
QStringList captions(QTreeWidgetItem* node) {
  QStringList out;
  for (int i = 0; i < node->childCount(); ++i) out << node->child(i)->text(0);
  return out;
}

QTreeWidgetItem* row_named(QTreeWidget* list, const QString& caption) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == caption) return list->topLevelItem(i);
  return nullptr;
}

// True when the node shows an expand mark before its children have been read.
bool marked(const QTreeWidgetItem* node) {
  return node->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
}

// Each test builds its own folders under the test's program folder.
class DirectoryBrowsingTest : public ProgramFolderTest {
 protected:
  // A failing mkdir is reported, but the test goes on. Returns the full path.
  std::string Mkdir(const std::string& rel) {
    std::string p = Path(rel);
    EXPECT_EQ(mkdir(p.c_str(), 0755), 0) << p;
    return p;
  }
};

// The mount points are folders of the test's own, so the probes read them.
TEST_F(DirectoryBrowsingTest, MountTableGivesTheTreesAndPictures) {
  Mkdir("root");
  Mkdir("root/home");
  Mkdir("usb");
  Mkdir("usb/fotos");
  Mkdir("dvd");
  Mkdir("ram");
  // ram holds only a file, so it has no subfolder to mark.
  write_file(Path("ram/only-a-file"), "x");
  Mkdir("nfs");
  Mkdir("nfs/export");
  Mkdir("cifs");
  // Lines in mountinfo form, with the mount point as the fifth field and the file system type
  // after the '-'. proc, sysfs and devtmpfs are pseudo file systems.
  const std::string table =
      "22 28 0:21 / /proc rw - proc proc rw\n"
      "23 28 0:22 / /sys rw - sysfs sysfs rw\n"
      "24 28 0:5 / /dev rw - devtmpfs udev rw\n"
      "28 1 259:2 / " + Path("root") + " rw - ext4 /dev/nvme0n1p2 rw\n"
      "34 28 8:17 / " + Path("usb") + " rw - vfat /dev/sdb1 rw\n"
      "35 28 11:0 / " + Path("dvd") + " ro - iso9660 /dev/sr0 ro\n"
      "36 28 0:40 / " + Path("ram") + " rw - tmpfs tmpfs rw\n"
      "37 28 0:50 / " + Path("nfs") + " rw - nfs4 nas:/export rw\n"
      "38 28 0:51 / " + Path("cifs") + " rw - cifs //server/share rw\n";
  // The set of device numbers passed here holds usb's 8:17, so that drive is taken as removable.
  const auto drives = drives_from_mounts(parse_mountinfo(table), {{8, 17}});

  QTreeWidget tree;
  fsnav_fill_drives(&tree, drives);
  // Only two roots: local drives and network drives.
  ASSERT_EQ(tree.topLevelItemCount(), 2);
  QTreeWidgetItem* pc = tree.topLevelItem(0);
  QTreeWidgetItem* net = tree.topLevelItem(1);
  EXPECT_EQ(pc->text(0), "Mi PC");
  EXPECT_EQ(record_path(pc), "MiPC");
  EXPECT_EQ(picture_of(pc), IMAGE_MY_PC);
  EXPECT_EQ(net->text(0), "Unidades de Red");
  EXPECT_EQ(record_path(net), "NetDRV");
  EXPECT_EQ(picture_of(net), IMAGE_NETWORK_ROOT);

  // Local and network drives that have a subfolder are marked. usb has one but is not read at
  // start. dvd, ram and cifs have none.
  struct Want {
    std::string folder;
    QTreeWidgetItem* parent;
    int picture;
    bool mark;
  } want[] = {
      {"root", pc, IMAGE_FIXED, true},       {"usb", pc, IMAGE_REMOVABLE, false},   // never read at start
      {"dvd", pc, IMAGE_CDROM, false},       {"ram", pc, IMAGE_RAMDISK, false},     // files only
      {"nfs", net, IMAGE_NETWORK_DRIVE, true}, {"cifs", net, IMAGE_NETWORK_DRIVE, false},
  };
  // The pseudo file systems give no drives.
  EXPECT_EQ(pc->childCount(), 4) << "proc, sys and dev are not drives";
  EXPECT_TRUE(rec.Boxes().empty());
  EXPECT_EQ(net->childCount(), 2);
  for (const Want& w : want) {
    // Each drive's caption and record are its mount point with a trailing '/'.
    const QString caption = QString::fromStdString(Path(w.folder) + "/");
    QTreeWidgetItem* node = child_named(w.parent, caption);
    ASSERT_NE(node, nullptr) << w.folder;
    EXPECT_EQ(record_path(node), Path(w.folder) + "/");
    EXPECT_EQ(picture_of(node), w.picture) << w.folder;
    EXPECT_EQ(marked(node), w.mark) << w.folder;
  }
}

// A file mounted over a file is left out; a mount point that is gone is reported.
TEST_F(DirectoryBrowsingTest, MountPointsThatAreNoFoldersAreLeftOut) {
  Mkdir("disco");
  write_file(Path("hosts"), "127.0.0.1 localhost\n");
  QTreeWidget tree;
  // Both forms of the hosts file are skipped without a word. The missing mount point is reported.
  // Only the real folder becomes a drive.
  fsnav_fill_drives(&tree, {{Path("hosts") + "/", DriveType::Fixed},
                            {Path("hosts"), DriveType::Fixed},
                            {Path("perdido") + "/", DriveType::Fixed},
                            {Path("disco") + "/", DriveType::Fixed}});
  QTreeWidgetItem* pc = tree.topLevelItem(0);
  ASSERT_EQ(pc->childCount(), 1);
  EXPECT_EQ(record_path(pc->child(0)), Path("disco/"));
  // Only the missing mount point gets a box.
  EXPECT_EQ(rec.Boxes(), std::vector<std::string>{"ATENCION: El dispositivo '" + Path("perdido") + "/' no existe.\n"});
}

TEST_F(DirectoryBrowsingTest, FoldersAreReadWhenOpenedAndAfreshAfterClosing) {
  Mkdir("d");
  Mkdir("d/beta");
  Mkdir("d/Alfa");
  Mkdir("d/alfa2");
  Mkdir("d/beta/dentro");
  Mkdir("d/.oculta");
  write_file(Path("d/fichero"), "x");
  // enlace is a link to the beta folder.
  ASSERT_EQ(symlink(Path("d/beta").c_str(), Path("d/enlace").c_str()), 0);
  QTreeWidget tree;
  fsnav_fill_drives(&tree, {{Path("d") + "/", DriveType::Fixed}});
  QTreeWidgetItem* drive = tree.topLevelItem(0)->child(0);
  fsnav_expand_node(&tree, drive);
  // Hidden folders and the link are listed; the plain file is not.
  EXPECT_EQ(captions(drive), (QStringList{".oculta", "Alfa", "alfa2", "beta", "enlace"}));
  QTreeWidgetItem* beta = child_named(drive, "beta");
  EXPECT_EQ(record_path(beta), Path("d/beta/"));
  EXPECT_EQ(picture_of(beta), IMAGE_FOLDER_CLOSED);
  EXPECT_EQ(selected_picture_of(beta), IMAGE_FOLDER_OPENED);
  // beta holds a folder, so it is marked; Alfa is empty, so it is not.
  EXPECT_TRUE(marked(beta));
  EXPECT_FALSE(marked(child_named(drive, "Alfa")));
  QTreeWidgetItem* link = child_named(drive, "enlace");
  EXPECT_EQ(picture_of(link), IMAGE_FOLDER_LINK) << "a link to a folder is shown as one, not descended";
  // Expanding the link reads nothing below it.
  fsnav_expand_node(&tree, link);
  EXPECT_EQ(link->childCount(), 0);

  fsnav_expand_node(&tree, beta);
  EXPECT_EQ(captions(beta), QStringList{"dentro"});
  // Added while beta is open, so it only appears once beta is read again.
  Mkdir("d/beta/nueva");
  // Collapsing drops the children but keeps the mark, so the folder can still be opened.
  fsnav_collapse_node(beta);
  EXPECT_EQ(beta->childCount(), 0);
  EXPECT_TRUE(marked(beta));
  fsnav_expand_node(&tree, beta);
  EXPECT_EQ(captions(beta), (QStringList{"dentro", "nueva"}));

  // Collapsing a root does not drop its drives.
  fsnav_collapse_node(tree.topLevelItem(0));
  EXPECT_EQ(tree.topLevelItem(0)->childCount(), 1) << "a root keeps its drives";
}

TEST_F(DirectoryBrowsingTest, AwkwardEntriesListWithoutHanging) {
  Mkdir("f");
  Mkdir("f/carpeta");
  write_file(Path("f/datos.txt"), "12345");
  write_file(Path("f/.perfil"), "");
  write_file(Path("f/cerrado"), "secreto");
  // Mode 0 makes the file unreadable, except for root.
  chmod(Path("f/cerrado").c_str(), 0);
  // A FIFO, which blocks when opened for reading with no writer.
  ASSERT_EQ(mkfifo(Path("f/tuberia").c_str(), 0644), 0);
  // A link to itself, which can never be resolved.
  ASSERT_EQ(symlink("bucle", Path("f/bucle").c_str()), 0);
  ASSERT_EQ(symlink(Path("f/carpeta").c_str(), Path("f/enlace").c_str()), 0);
  const std::string long_name(250, 'n');
  write_file(Path("f/" + long_name), "l");
  // A name holding a byte that is not valid UTF-8.
  write_file(Path("f/mal\xff" "nombre"), "b");
  // Binding a Unix socket leaves a socket file, enchufe, in the folder.
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = Path("f/enchufe");
  // The path must fit in sun_path together with its terminating null.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  QTreeWidget tree, files;
  fsnav_fill_drives(&tree, {{Path("f") + "/", DriveType::Fixed}});
  tree.setCurrentItem(tree.topLevelItem(0)->child(0));
  fsnav_list_files(&tree, &files);
  // The socket file stays after the socket is closed.
  close(sock);
  // The nine rows of the table below plus the name that is not UTF-8.
  ASSERT_EQ(files.topLevelItemCount(), 10);

  struct Want {
    QString caption;
    std::string path;  // empty: no record
    int picture;
    QString size;
  } want[] = {
      {"carpeta", Path("f/carpeta/"), IMAGE_FOLDER_CLOSED, ""},
      {"datos.txt", Path("f/datos.txt"), IMAGE_PLAIN_FILE, "5"},
      {".perfil", Path("f/.perfil"), IMAGE_PLAIN_FILE, "0"},
      {"cerrado", Path("f/cerrado"), geteuid() == 0 ? IMAGE_PLAIN_FILE : IMAGE_UNUSABLE, "7"},
      {"tuberia", Path("f/tuberia"), IMAGE_UNUSABLE, "0"},
      {"enchufe", Path("f/enchufe"), IMAGE_UNUSABLE, "0"},
      {"enlace", Path("f/enlace/"), IMAGE_FOLDER_LINK, ""},
      {"bucle", "", IMAGE_UNUSABLE, "!"},
      {QString::fromStdString(long_name), Path("f/" + long_name), IMAGE_PLAIN_FILE, "1"},
  };
  for (const Want& w : want) {
    QTreeWidgetItem* row = row_named(&files, w.caption);
    ASSERT_NE(row, nullptr) << w.caption.toStdString();
    EXPECT_EQ(record_path(row), w.path) << w.caption.toStdString() << ": the whole path, never cut";
    EXPECT_EQ(picture_of(row), w.picture) << w.caption.toStdString();
    EXPECT_FALSE(row->icon(0).isNull()) << w.caption.toStdString() << ": every row is indented alike";
    EXPECT_EQ(row->text(1), w.size) << w.caption.toStdString();
    // Rows with a record show the time as dd/mm/yyyy hh:mm:ss. The unresolvable link shows "!".
    if (w.path.empty()) EXPECT_EQ(row->text(2), "!");
    else EXPECT_TRUE(QRegularExpression("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d$").match(row->text(2)).hasMatch());
  }
  // The name that is no UTF-8 is listed, and carries nothing that could be used.
  int bad = 0;
  for (int i = 0; i < files.topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = files.topLevelItem(i);
    if (!row->text(0).startsWith("mal")) continue;
    ++bad;
    EXPECT_EQ(record_path(row), "");
    EXPECT_EQ(row->text(1), "!");
  }
  EXPECT_EQ(bad, 1);
  EXPECT_EQ(files.topLevelItem(0)->text(0), ".perfil") << "sorted by name";

  // A root has no files of its own.
  tree.setCurrentItem(tree.topLevelItem(0));
  fsnav_list_files(&tree, &files);
  EXPECT_EQ(files.topLevelItemCount(), 0) << "a root lists nothing";
}

TEST_F(DirectoryBrowsingTest, LeftClickOnADestinationFolderChoosesIt) {
  Mkdir("destino");
  Mkdir("destino/aqui");
  MainWindow form;
  form.Browsing().SetDriveSource([&] { return std::vector<MountedDrive>{{Path("destino") + "/", DriveType::Fixed}}; });
  form.Browsing().FillDriveTrees();
  // FillDriveTrees fills the definitions page's tree as well as the restore tree.
  ASSERT_EQ(form.Definitions().SrcDir->topLevelItemCount(), 2);
  form.show();
  QTreeWidgetItem* drive = form.Restore().DstDir->topLevelItem(0)->child(0);
  form.Restore().DstDir->expandItem(form.Restore().DstDir->topLevelItem(0));
  form.Restore().DstDir->expandItem(drive);
  QTreeWidgetItem* here = child_named(drive, "aqui");
  ASSERT_NE(here, nullptr);
  QApplication::processEvents();
  const QPoint at = form.Restore().DstDir->visualItemRect(here).center();
  // Opening the drive made it the destination before any click.
  EXPECT_EQ(globals->restore_destination, Path("destino/")) << "the folder opened last is the current one";
  // The click chooses the folder, and the label shows its path.
  QTest::mouseClick(form.Restore().DstDir->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(form.Restore().DstDirLabel->text().toStdString(), Path("destino/aqui/"));
  EXPECT_EQ(globals->restore_destination, Path("destino/aqui/"));
  // A click on a root keeps the destination it had.
  QTest::mouseClick(form.Restore().DstDir->viewport(), Qt::LeftButton, {},
                    form.Restore().DstDir->visualItemRect(form.Restore().DstDir->topLevelItem(0)).center());
  EXPECT_EQ(globals->restore_destination, Path("destino/aqui/")) << "a root changes nothing";

  // Closing a folder in the window forgets what was read of it.
  form.Restore().DstDir->collapseItem(drive);
  QApplication::processEvents();
  EXPECT_EQ(drive->childCount(), 0);
  EXPECT_EQ(drive->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  form.Restore().DstDir->expandItem(drive);
  EXPECT_EQ(drive->childCount(), 1);
}

// Without a mouse: the destination follows the folder the arrows, Enter or the
// typed first letters of its name make current, as a click does; the roots choose
// nothing.
TEST_F(DirectoryBrowsingTest, TheKeyboardChoosesADestinationFolder) {
  Mkdir("destino");
  Mkdir("destino/aqui");
  Mkdir("destino/otra");
  MainWindow form;
  form.Browsing().SetDriveSource([&] { return std::vector<MountedDrive>{{Path("destino") + "/", DriveType::Fixed}}; });
  form.Browsing().FillDriveTrees();
  form.Restore().Show();
  form.show();
  form.activateWindow();
  // Key events only reach the focused tree once the window is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QTreeWidget* tree = form.Restore().DstDir;
  tree->setFocus(Qt::TabFocusReason);
  tree->setCurrentItem(tree->topLevelItem(0));
  // Each step gives the destination expected after one key, or after typing. Steps on a root keep
  // the last destination.
  const struct {
    const char* what;
    Qt::Key key;
    const char* typed;
    std::string destination;
  } steps[] = {
      {"Mi PC opened with the right arrow", Qt::Key_Right, nullptr, ""},
      {"down to the drive", Qt::Key_Down, nullptr, Path("destino/")},
      {"the drive opened", Qt::Key_Right, nullptr, Path("destino/")},
      {"down to its first folder", Qt::Key_Down, nullptr, Path("destino/aqui/")},
      {"down to the next", Qt::Key_Down, nullptr, Path("destino/otra/")},
      {"Enter keeps it", Qt::Key_Return, nullptr, Path("destino/otra/")},
      {"its first letter typed", Qt::Key_unknown, "aq", Path("destino/aqui/")},
      {"back to the root", Qt::Key_Home, nullptr, Path("destino/aqui/")},
  };
  for (const auto& s : steps) {
    // Typed letters jump to the first folder whose name starts with them.
    if (s.typed) {
      QTest::keyClicks(tree, QString::fromLatin1(s.typed));
    } else {
      QTest::keyClick(tree, s.key);
    }
    QApplication::processEvents();
    EXPECT_EQ(globals->restore_destination, s.destination) << s.what;
    const QString label = form.Restore().DstDirLabel->text();
    // With no destination, the label shows a placeholder instead of a path.
    EXPECT_EQ(label.toStdString(), s.destination.empty() ? "<< DIRECTORIO DESTINO NO DEFINIDO >>>" : s.destination)
        << s.what;
  }
}

}  // namespace
}  // namespace brisko::test
