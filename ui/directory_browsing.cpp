#include "ui/directory_browsing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCollator>
#include <QLabel>
#include <QMouseEvent>
#include <QTreeWidget>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "core/globals.h"
#include "core/log.h"
#include "ui/image_list.h"

namespace brisko {

namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The folder's path as the system wants it opened: without its trailing '/', so
// that a link in its last step is refused rather than followed.
std::string open_path(const std::string& folder) {
  if (folder.size() > 1 && folder.back() == '/') return folder.substr(0, folder.size() - 1);
  return folder;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Opens a folder for listing; never a link to one.
DirHandle open_folder(const std::string& folder) {
  int fd = ::open(open_path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (!d) ::close(fd);
  return DirHandle(d);
}

bool can_list(const std::string& folder) { return open_folder(folder) != nullptr; }

// A regular file that opens for reading. Without blocking: nothing else is opened.
bool can_read(int dir_fd, const char* name) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// How an entry is shown, judged as the backup walk judges it.
enum class EntryKind { Folder, LinkedFolder, File, Other };

bool entry_kind(int dir_fd, const char* name, EntryKind& kind, struct stat& st) {
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    // A dangling link or a loop has no status to show.
    if (::fstatat(dir_fd, name, &st, 0) != 0) return false;
    kind = S_ISDIR(st.st_mode) ? EntryKind::LinkedFolder : S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
    return true;
  }
  kind = S_ISDIR(st.st_mode) ? EntryKind::Folder : S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
  return true;
}

// A name that the window can show as it is and that a path can carry: valid
// UTF-8 without control characters.
bool showable(const std::string& name) {
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  QString text = qs(name);
  return text.toUtf8() == QByteArray(name.data(), static_cast<qsizetype>(name.size()));
}

// The entries of a folder other than "." and "..".
template <typename Fn>
bool for_each_entry(const std::string& folder, Fn fn) {
  DirHandle dir = open_folder(folder);
  if (!dir) return false;
  while (dirent* e = ::readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!fn(::dirfd(dir.get()), e->d_name)) break;
  }
  return true;
}

QCollator& name_order() {
  static QCollator collator = [] {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  return collator;
}

void sort_children(QTreeWidgetItem* node) {
  QList<QTreeWidgetItem*> children = node->takeChildren();
  std::stable_sort(children.begin(), children.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return name_order().compare(a->text(0), b->text(0)) < 0;
  });
  node->addChildren(children);
}

BrowseNode* make_node(const QString& caption, const std::string& path, int image, int selected = -1) {
  auto* node = new BrowseNode(QStringList(caption));
  if (!path.empty()) node->SetData(std::make_unique<TDirMD>(path));
  if (image >= 0) set_picture(node, image, selected);
  return node;
}

QString local_stamp(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%.2d/%.2d/%.4d %.2d:%.2d:%.2d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return QString::fromLatin1(text);
}

bool is_root(const QTreeWidgetItem* node) { return node && !node->parent(); }

}  // namespace

std::string record_path(const QTreeWidgetItem* item) {
  auto* node = dynamic_cast<const BrowseNode*>(item);
  return node && node->Data() ? node->Data()->Name : std::string();
}

void fsnav_fill_drives(QTreeWidget* tree, const std::vector<MountedDrive>& drives) {
  tree->clear();
  auto* my_pc = make_node(QStringLiteral("Mi PC"), kMyPcName, IMAGE_MY_PC);
  auto* network = make_node(QStringLiteral("Unidades de Red"), kNetworkName, IMAGE_NETWORK_ROOT);
  tree->addTopLevelItem(my_pc);
  tree->addTopLevelItem(network);
  for (const MountedDrive& d : drives) {
    // A file mounted over a file (as containers do with /etc/hosts) is no drive.
    struct stat st;
    if (::stat(open_path(d.root).c_str(), &st) != 0) {
      WARNING_BOX("ATENCION: El dispositivo '%s' no existe.", d.root.c_str());
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    int image = IMAGE_FIXED;
    bool probed = true;
    QTreeWidgetItem* parent = my_pc;
    switch (d.type) {
      case DriveType::Removable:
        image = IMAGE_REMOVABLE;
        probed = false;
        break;
      case DriveType::Fixed:
        image = IMAGE_FIXED;
        break;
      case DriveType::Remote:
        image = IMAGE_NETWORK_DRIVE;
        parent = network;
        break;
      case DriveType::CdRom:
        image = IMAGE_CDROM;
        probed = false;
        break;
      case DriveType::RamDisk:
        image = IMAGE_RAMDISK;
        break;
    }
    auto* node = make_node(qs(d.root), d.root, image);
    parent->addChild(node);
    if (probed) {
      fsnav_probe_children(node);
    } else {
      node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    }
  }
}

void fsnav_probe_children(QTreeWidgetItem* node) {
  const std::string folder = record_path(node);
  bool found = false;
  if (!folder.empty()) {
    for_each_entry(folder, [&](int fd, const char* name) {
      EntryKind kind;
      struct stat st;
      found = entry_kind(fd, name, kind, st) && (kind == EntryKind::Folder || kind == EntryKind::LinkedFolder);
      return !found;
    });
  }
  node->setChildIndicatorPolicy(found ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicator);
}

void fsnav_expand_node(QTreeWidget* tree, QTreeWidgetItem* node) {
  if (is_root(node)) {
    sort_children(node);
    return;
  }
  tree->setCurrentItem(node);
  // Whatever an earlier opening left is read afresh.
  qDeleteAll(node->takeChildren());
  const std::string folder = record_path(node);
  if (folder.empty()) return;
  QList<QTreeWidgetItem*> children;
  for_each_entry(folder, [&](int fd, const char* name) {
    EntryKind kind;
    struct stat st;
    if (!entry_kind(fd, name, kind, st)) return true;
    if (kind != EntryKind::Folder && kind != EntryKind::LinkedFolder) return true;
    const std::string entry = name;
    if (!showable(entry)) {
      // Shown, but it carries no path that could be used.
      auto* shown = make_node(qs(entry), "", IMAGE_UNUSABLE);
      shown->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
      children.append(shown);
      return true;
    }
    const std::string path = folder + entry + "/";
    BrowseNode* child = kind == EntryKind::LinkedFolder ? make_node(qs(entry), path, IMAGE_FOLDER_LINK)
                        : can_list(path) ? make_node(qs(entry), path, IMAGE_FOLDER_CLOSED, IMAGE_FOLDER_OPENED)
                                         : make_node(qs(entry), path, IMAGE_UNUSABLE);
    children.append(child);
    return true;
  });
  for (QTreeWidgetItem* child : children) fsnav_probe_children(child);
  node->addChildren(children);
  sort_children(node);
}

void fsnav_collapse_node(QTreeWidgetItem* node) {
  if (!node || is_root(node)) return;
  free_node_data_tree<TDirMD>(node);
  qDeleteAll(node->takeChildren());
  fsnav_probe_children(node);
}

void fsnav_list_files(QTreeWidget* tree, QTreeWidget* files) {
  QTreeWidgetItem* node = tree->currentItem();
  if (!node) return;
  files->clear();
  if (is_root(node)) return;
  const std::string folder = record_path(node);
  if (folder.empty()) return;
  struct Entry {
    QString caption;
    std::string path;
    int image = IMAGE_UNUSABLE;
    QString size, date;
    bool listed = true;  // false: a "!" row without a record
  };
  std::vector<Entry> entries;
  for_each_entry(folder, [&](int fd, const char* name) {
    Entry e;
    const std::string entry = name;
    e.caption = qs(entry);
    EntryKind kind;
    struct stat st;
    if (!showable(entry) || !entry_kind(fd, name, kind, st)) {
      e.listed = false;
      e.size = e.date = QStringLiteral("!");
      entries.push_back(std::move(e));
      return true;
    }
    // The whole path is kept, however long: adding it to a definition refuses
    // what does not fit rather than cutting it.
    e.path = folder + entry;
    if (kind == EntryKind::Folder || kind == EntryKind::LinkedFolder) {
      e.path += '/';
      // A link to a folder is shown as one, never opened: the copy does not follow it.
      e.image = kind == EntryKind::LinkedFolder ? IMAGE_FOLDER_LINK
                : can_list(e.path)               ? IMAGE_FOLDER_CLOSED
                                                 : IMAGE_UNUSABLE;
    } else {
      // Only a regular file is opened to see whether it can be read: a FIFO, a
      // socket or a device could block, or do something, when opened.
      e.image = kind == EntryKind::File && can_read(fd, name) ? IMAGE_PLAIN_FILE : IMAGE_UNUSABLE;
      e.size = QString::number(static_cast<qulonglong>(st.st_size));
    }
    e.date = local_stamp(st.st_mtime);
    entries.push_back(std::move(e));
    return true;
  });
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return name_order().compare(a.caption, b.caption) < 0; });
  QList<QTreeWidgetItem*> rows;
  for (const Entry& e : entries) {
    BrowseNode* row = make_node(e.caption, e.listed ? e.path : "", e.image);
    row->setText(1, e.size);
    row->setText(2, e.date);
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    rows.append(row);
  }
  files->addTopLevelItems(rows);
}

void fsnav_choose_destination(QTreeWidget* tree, QLabel* label) {
  QTreeWidgetItem* node = tree->currentItem();
  if (!node || is_root(node)) return;
  const std::string path = record_path(node);
  if (path.empty()) return;
  label->setText(qs(path));
  g().restore_destination = path;
}

DirectoryBrowsing::DirectoryBrowsing(QTreeWidget* src_dir, QTreeWidget* src_files, QTreeWidget* dst_dir,
                                     QLabel* dst_dir_label)
    : src_dir_(src_dir),
      src_files_(src_files),
      dst_dir_(dst_dir),
      dst_dir_label_(dst_dir_label),
      drives_(&mounted_drives) {
  for (QTreeWidget* tree : {src_dir_, dst_dir_}) {
    connect(tree, &QTreeWidget::itemExpanded, this, [tree](QTreeWidgetItem* node) { fsnav_expand_node(tree, node); });
    connect(tree, &QTreeWidget::itemCollapsed, this, [](QTreeWidgetItem* node) { fsnav_collapse_node(node); });
    tree->viewport()->installEventFilter(this);
  }
  // However the folder became current (a click, the arrows, Enter, its first
  // letters typed), it is the destination.
  connect(dst_dir_, &QTreeWidget::currentItemChanged, this,
          [this] { fsnav_choose_destination(dst_dir_, dst_dir_label_); });
}

void DirectoryBrowsing::FillDriveTrees() {
  const std::vector<MountedDrive> drives = drives_();
  fsnav_fill_drives(src_dir_, drives);
  fsnav_fill_drives(dst_dir_, drives);
}

bool DirectoryBrowsing::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) return false;
  const bool src = watched == src_dir_->viewport();
  const bool dst = watched == dst_dir_->viewport();
  if (!src && !dst) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  QTreeWidget* tree = src ? src_dir_ : dst_dir_;
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::RightButton) {
    // The pop-up menu acts on the node under the pointer.
    if (QTreeWidgetItem* node = tree->itemAt(mouse->position().toPoint())) tree->setCurrentItem(node);
    return false;
  }
  if (type != QEvent::MouseButtonRelease) return false;
  // Removable and CD drives are not read when the tree is built: their mark comes
  // once the user points at one.
  QTreeWidgetItem* node = tree->currentItem();
  if (node && is_root(node->parent()) && node->childCount() == 0) fsnav_probe_children(node);
  if (src) fsnav_list_files(src_dir_, src_files_);
  return false;
}

}  // namespace brisko
