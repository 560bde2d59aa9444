// The restore page against a job starter that keeps what it is handed: the copy
// chosen in the history becomes the browser's root, nodes are fetched once and
// shown afterwards, the buttons refuse in order, files are restored with the
// prefix of the folder whose rows are shown, and only full copies are deleted.
#include "support/fixture.h"
// clang-format off
#include "ui/main_window.h"
// clang-format on

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QStyle>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bdef.h"
#include "core/globals.h"
#include "core/job_requests.h"
#include "core/restore_tree.h"
#include "support/fake_job_starter.h"
#include "support/qt_environment.h"
#include "ui/image_list.h"
#include "ui/qt_window_services.h"
#include "ui/restore_page.h"

BRISKO_QT_TEST_APPLICATION("test_restore_page");

namespace brisko::test {
namespace {

// Builds a history record whose end stamp falls 500 after its start. With the stamps read as the
// page prints them, 20261212100000 ends at 20261212100500, which is the "10:00:00 - 10:05:00" span
// in the root's text. Type 1 is a full copy and type 2 an incremental, as the History helper's
// comment lays out.
BackupRecord record(uint64_t chain, uint64_t id, int type, uint64_t start) {
  BackupRecord r;
  r.ChainId = chain;
  r.BackupId = id;
  r.Type = type;
  r.StartStamp = start;
  r.EndStamp = start + 500;
  return r;
}

// Every entry carries the same backup stamp, which the file list prints as "2026/12/12 10:00:00".
// Its version number is the path's length. A path ending in "/" with has_children set stands for a
// folder whose contents can be fetched.
RestoreItem entry(const std::string& path, uint8_t has_children = 0) {
  RestoreItem i;
  i.Path = path;
  i.VersionId = path.size();
  i.BackupStamp = 20261212100000ull;
  i.HasChildren = has_children;
  return i;
}

// Each test gets a definition registered as the current one, the fake starter installed as the job
// starter, and a fresh main window. TearDown undoes these in reverse order.
class RestorePageTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    install_ui_dispatcher();
    // The configuration folders exist before any definition is created.
    mkdir(Path("etc").c_str(), 0755);
    mkdir(Path("etc/bdef").c_str(), 0755);
    auto& v = globals->views;
    def_ = std::make_unique<TBRDef>(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
    globals->current_bdef = def_.get();
    services().starter = &fake_;
    form_ = std::make_unique<MainWindow>();
  }
  void TearDown() override {
    // The window goes first, while the definition and starter it was built against are still
    // installed.
    form_.reset();
    services().starter = nullptr;
    globals->current_bdef = nullptr;
    ProgramFolderTest::TearDown();
  }
  RestorePage& Page() { return form_->Restore(); }
  // Full 1, its incremental 2, full 3: shown newest first with a separator after
  // each full copy.
  void History() {
    // The definition is created only when the list is still empty. A test that created "Docs"
    // itself and then calls History reuses it rather than adding a second one.
    if (globals->views.BDefL1.items.empty()) {
      ASSERT_TRUE(def_->Create("Docs", 7, 3));
    }
    // The three records are written back to back into the definition's backups file and read again
    // through LoadHistory.
    std::string bytes = encode_backup_record(record(1, 1, 1, 20261210100000ull)) +
                        encode_backup_record(record(1, 2, 2, 20261211100000ull)) +
                        encode_backup_record(record(2, 3, 1, 20261212100000ull));
    write_file(def_->BackupsPath, bytes);
    def_->LoadHistory();
    Page().Render(View::History);
    // Five rows, newest first: full 3, its separator, incremental 2, full 1, its separator. The
    // tests rely on this numbering: row 0 is copy 3, rows 1 and 4 are separators, row 2 is the
    // incremental and row 3 is copy 1.
    ASSERT_EQ(Page().HistorV->topLevelItemCount(), 5);
  }
  // Clearing first leaves exactly the chosen row selected. A negative row leaves nothing selected
  // before the click is handled.
  void ClickHistory(int row) {
    Page().HistorV->clearSelection();
    if (row >= 0) Page().HistorV->topLevelItem(row)->setSelected(true);
    Page().HistoryClick();
  }
  // Null while no copy is chosen, for example after a separator row is clicked.
  RestoreNode* Root() { return globals->views.ResDir.Roots.empty() ? nullptr : globals->views.ResDir.Roots[0].get(); }
  // Walks the names down from the root. A name not found makes every later step null instead of
  // dereferencing it, so a missing path gives null.
  RestoreNode* Node(const std::vector<std::string>& path) {
    RestoreNode* at = Root();
    for (const auto& name : path) at = at ? at->Child(name) : nullptr;
    return at;
  }
  // A listing as the worker places it.
  void Listed(RestoreNode* under, const std::vector<RestoreItem>& items) {
    for (const auto& i : items) restore_tree_add(*under, i);
    Page().Render(View::RestoreBrowser);
  }

  std::unique_ptr<TBRDef> def_;
  FakeJobStarter fake_;
  std::unique_ptr<MainWindow> form_;
};

TEST_F(RestorePageTest, TheChosenCopyIsTheRootAndEachNodeIsFetchedOnce) {
  History();
  ClickHistory(1);
  EXPECT_EQ(Root(), nullptr) << "a separator leaves the browser empty";
  ClickHistory(0);
  ASSERT_NE(Root(), nullptr);
  EXPECT_EQ(Root()->Text, "Copia COMPLETA: [2026/12/12 10:00:00 - 2026/12/12 10:05:00]");
  ASSERT_EQ(Page().ResDir->topLevelItemCount(), 1);
  EXPECT_EQ(Page().ResDir->topLevelItem(0)->text(0), QString::fromStdString(Root()->Text));
  // The copy's node shows the copy picture, not a folder picture.
  EXPECT_EQ(picture_of(Page().ResDir->topLevelItem(0)), IMAGE_COPY);
  EXPECT_FALSE(Page().ResDir->topLevelItem(0)->icon(0).isNull()) << "the copy's picture";

  // Expanding an unlisted root hands one browse request to the starter, with an empty prefix and
  // the record of copy 3. The wait panel is shown while the request is out.
  Page().ExpandNode(Root());
  ASSERT_EQ(fake_.restores.size(), 1u);
  const RestoreJob& top = fake_.restores[0];
  EXPECT_EQ(top.Mode, RESTORE_BROWSE_NODE);
  EXPECT_EQ(top.TreeRoot, Root());
  EXPECT_EQ(top.ListNode, Root());
  EXPECT_EQ(top.Prefix, "");
  EXPECT_EQ(top.Record.BackupId, 3u);
  EXPECT_FALSE(Page().Panel2->isHidden());

  Listed(Root(), {entry("/home/u/", 1)});
  Page().ExpandNode(Root());
  EXPECT_EQ(fake_.restores.size(), 1u) << "the root is listed once";
  RestoreNode* u = Node({"/", "home", "u"});
  ASSERT_NE(u, nullptr);
  // A folder entry with children gets a "-" child, so it can be opened before its contents are
  // known.
  ASSERT_NE(u->Child("-"), nullptr);

  Page().ExpandNode(u);
  ASSERT_EQ(fake_.restores.size(), 2u);
  EXPECT_EQ(fake_.restores[1].TreeRoot, Root());
  EXPECT_EQ(fake_.restores[1].ListNode, u);
  EXPECT_EQ(fake_.restores[1].Prefix, "/home/u/");
  // The placeholder is removed when the request is made, not when the answer arrives.
  EXPECT_EQ(u->Child("-"), nullptr) << "the placeholder goes before the listing";

  // The files appear in listing order, b.txt before a.txt, and the "sub/" folder is kept out of
  // the file list. Hence two rows.
  Listed(Root(), {entry("/home/u/b.txt"), entry("/home/u/a.txt"), entry("/home/u/sub/", 1)});
  Page().ExpandNode(u);
  EXPECT_EQ(fake_.restores.size(), 2u) << "a listed folder is only shown";
  ASSERT_EQ(Page().ResFiles->topLevelItemCount(), 2);
  EXPECT_EQ(Page().ResFiles->topLevelItem(0)->text(0), QStringLiteral("b.txt"));
  EXPECT_EQ(Page().ResFiles->topLevelItem(0)->text(2), QStringLiteral("2026/12/12 10:00:00"));
}

// Opening the copy or a folder by its arrow, by Right or "+" on the keyboard, or
// by a double click fetches its listing once, as a click on its text does.
TEST_F(RestorePageTest, EveryWayOfOpeningANodeFetchesItOnce) {
  History();
  form_->resize(1024, 768);
  form_->show();
  form_->PageControl1->setCurrentWidget(Page().TabSheet2);
  QTreeWidget* tree = Page().ResDir;
  enum Way { Arrow, Right, Plus, DoubleClick };
  auto open = [&](RestoreNode* node, Way way) {
    QTreeWidgetItem* item = Page().ItemOf(node);
    ASSERT_NE(item, nullptr);
    tree->scrollToItem(item);
    const QRect text = tree->visualItemRect(item);
    switch (way) {
      case Arrow:
        // Half an indentation to the left of the item's text is where the tree draws the branch
        // arrow.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          QPoint(text.left() - tree->indentation() / 2, text.center().y()));
        break;
      case Right:
      case Plus:
        tree->setFocus();
        tree->setCurrentItem(item);
        QTest::keyClick(tree, way == Right ? Qt::Key_Right : Qt::Key_Plus);
        break;
      case DoubleClick:  // as the window system delivers it: a click, then the second press
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, text.center());
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, text.center());
        QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, text.center());
        break;
    }
    QApplication::processEvents();
  };
  // Clicking copy 3 again at the start of each round yields a root that has not been listed. The
  // counts of one and two requests hold for each way only because of this.
  for (Way way : {Arrow, Right, Plus, DoubleClick}) {
    SCOPED_TRACE(way);
    fake_.restores.clear();
    ClickHistory(0);
    open(Root(), way);
    ASSERT_EQ(fake_.restores.size(), 1u) << "the copy's top level, once";
    EXPECT_EQ(fake_.restores[0].ListNode, Root());

    Listed(Root(), {entry("/home/u/", 1)});
    RestoreNode* u = Node({"/", "home", "u"});
    ASSERT_NE(u, nullptr);
    // Marking every ancestor expanded makes the render produce an item for the folder, so it can
    // be scrolled to and clicked.
    for (RestoreNode* at = u->Parent; at; at = at->Parent) at->Expanded = true;
    Page().Render(View::RestoreBrowser);
    open(u, way);
    ASSERT_EQ(fake_.restores.size(), 2u) << "the folder, once";
    EXPECT_EQ(fake_.restores[1].ListNode, u);
    EXPECT_EQ(fake_.restores[1].Prefix, "/home/u/");
    EXPECT_EQ(u->Child("-"), nullptr) << "never shown as a folder";
    EXPECT_EQ(globals->views.ResDir.Selected, u);
  }
}

// The history shows its stamps whole at every width; the file list gives the name
// all but 235 pixels, shows the backup stamp whole and reads sizes right-aligned.
TEST_F(RestorePageTest, ColumnsFitTheirContent) {
  History();
  ClickHistory(0);
  RestoreNode* root = Root();
  ASSERT_NE(root, nullptr);
  // The root starts empty so that only this test's listing is shown.
  root->Children.clear();
  Listed(root, {entry("/home/u/", 1)});
  RestoreNode* u = Node({"/", "home", "u"});
  // Marking the folder as already listed makes ExpandNode only show its files, without a request.
  u->Data->Loaded = 1;
  RestoreItem big = entry("/home/u/informe-anual-de-cuentas.ods");
  big.Size = 1234567890;
  Listed(root, {big, entry("/home/u/a.txt")});
  Page().ExpandNode(u);
  form_->show();
  form_->PageControl1->setCurrentWidget(Page().TabSheet2);
  // One focus-frame margin plus one pixel on each side of a cell.
  const int margins = 2 * (form_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
  for (int width : {900, 1280, 1600}) {
    form_->resize(width, 800);
    QApplication::processEvents();
    QTreeWidget* history = Page().HistorV;
    for (int i = 0; i < history->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* row = history->topLevelItem(i);
      // Separator rows start with '-' and are not measured.
      if (row->text(0).startsWith(QLatin1Char('-'))) continue;
      // Every column except the last is checked.
      for (int c = 0; c < history->columnCount() - 1; ++c)
        EXPECT_GE(history->columnWidth(c), history->fontMetrics().horizontalAdvance(row->text(c)) + margins)
            << width << ": " << row->text(c).toStdString();
    }
    QTreeWidget* files = Page().ResFiles;
    ASSERT_EQ(files->topLevelItemCount(), 2);
    EXPECT_EQ(files->columnWidth(0), files->width() - 235) << width;
    // The stamp column gets whatever the viewport leaves after the name and size columns.
    const int stamp_room = files->viewport()->width() - files->columnWidth(0) - files->columnWidth(1);
    EXPECT_GE(stamp_room, files->fontMetrics().horizontalAdvance(files->topLevelItem(0)->text(2)) + margins) << width;
    EXPECT_GE(files->columnWidth(1), files->fontMetrics().horizontalAdvance(QStringLiteral("1234567890")) + margins);
  }
  EXPECT_TRUE(Page().ResFiles->headerItem()->textAlignment(1) & Qt::AlignRight);
  for (int i = 0; i < Page().ResFiles->topLevelItemCount(); ++i)
    EXPECT_TRUE(Page().ResFiles->topLevelItem(i)->textAlignment(1) & Qt::AlignRight);
}

TEST_F(RestorePageTest, ChosenFilesTakeThePrefixOfTheFolderShownWhereverTheTreeSelectionWent) {
  History();
  ClickHistory(0);
  Listed(Root(), {entry("/home/u/", 1)});
  RestoreNode* u = Node({"/", "home", "u"});
  // The folder is marked as listed so expanding it shows its two files directly.
  u->Data->Loaded = 1;
  Listed(Root(), {entry("/home/u/a.txt"), entry("/home/u/b.txt"), entry("/home/u/sub/", 1)});
  Page().ExpandNode(u);
  ASSERT_EQ(Page().ResFiles->topLevelItemCount(), 2);
  globals->restore_destination = Path("destino/");

  // With no file checked, nothing is requested and the page asks for a choice.
  EXPECT_FALSE(Page().RestoreFiles());
  EXPECT_EQ(rec.Boxes(), std::vector<std::string>{"Por favor, marque los ficheros que desea restaurar.\n"});
  Page().ResFiles->topLevelItem(1)->setSelected(true);
  // The selection moves to another folder of the tree; its rows are not shown.
  ASSERT_NE(Page().ItemOf(u->Child("sub")), nullptr);
  // The tree's selection now points at "sub", whose rows are not the ones shown. The restore must
  // still use "/home/u/", the prefix of the folder whose files are listed.
  Page().ResDir->setCurrentItem(Page().ItemOf(u->Child("sub")));
  ASSERT_EQ(globals->views.ResDir.Selected, u->Child("sub"));
  ASSERT_TRUE(Page().RestoreFiles());
  ASSERT_EQ(fake_.restores.size(), 1u);
  const RestoreJob& job = fake_.restores[0];
  EXPECT_EQ(job.Mode, RESTORE_FILES);
  EXPECT_EQ(job.Prefix, "/home/u/");
  ASSERT_EQ(job.Files.size(), 1u);
  EXPECT_EQ(job.Files[0].Path, "/home/u/b.txt");
  EXPECT_EQ(job.Destination, Path("destino/"));
  EXPECT_EQ(job.Record.BackupId, 3u);
  // A started file restore brings the status page forward once.
  EXPECT_EQ(rec.Calls("show").size(), 1u);

  // Restoring a directory, by contrast, follows the tree's selection and so takes the prefix of
  // "sub".
  ASSERT_TRUE(Page().RestoreDirectory());
  EXPECT_EQ(fake_.restores.back().Mode, RESTORE_DIRECTORY);
  EXPECT_EQ(fake_.restores.back().Prefix, "/home/u/sub/");
}

TEST_F(RestorePageTest, ButtonsRefuseInOrder) {
  const char* no_defs = "No existen definiciones de copia de seguridad.\n";
  const char* no_copies = "No existen copias de seguridad para la definición seleccionada.\n";
  const char* no_dest = "Por favor, especifique el directorio destino de los ficheros restaurados.\n";
  // Without any definition both buttons refuse with the same box. Once a definition exists but has
  // no copies, both refuse with the second box.
  EXPECT_FALSE(Page().RestoreCopy());
  EXPECT_FALSE(Page().DeleteCopy());
  ASSERT_TRUE(def_->Create("Docs", 7, 3));
  def_->LoadHistory();
  EXPECT_FALSE(Page().RestoreCopy());
  EXPECT_FALSE(Page().DeleteCopy());
  EXPECT_EQ(rec.Boxes(), (std::vector<std::string>{no_defs, no_defs, no_copies, no_copies}));

  History();
  rec.Clear();
  ClickHistory(-1);
  EXPECT_FALSE(Page().RestoreCopy());
  EXPECT_FALSE(Page().DeleteCopy());
  // A separator row counts as no copy selected.
  ClickHistory(1);
  EXPECT_FALSE(Page().RestoreCopy());
  // A full copy is chosen but no destination is set, so the destination box comes next.
  ClickHistory(0);
  EXPECT_FALSE(Page().RestoreCopy());
  // The copy's own node, whether merely chosen or also selected after expanding, draws the "mark
  // the directory" box. A real folder gets past that check and stops at the missing destination.
  EXPECT_FALSE(Page().RestoreDirectory()) << "the copy's own node is no folder";
  Page().ExpandNode(Root());
  globals->views.ResDir.Selected = Root();
  EXPECT_FALSE(Page().RestoreDirectory());
  Listed(Root(), {entry("/home/", 0)});
  globals->views.ResDir.Selected = Node({"/", "home"});
  EXPECT_FALSE(Page().RestoreDirectory());
  EXPECT_EQ(rec.Boxes(), (std::vector<std::string>{
                             "Por favor, seleccione la copia de seguridad que desea restaurar.\n",
                             "Por favor, seleccione la copia de seguridad que desea eliminar.\n",
                             "Por favor, seleccione la copia de seguridad que desea restaurar.\n",
                             no_dest,
                             "Por favor, marque el directorio que desea restaurar.\n",
                             "Por favor, marque el directorio que desea restaurar.\n",
                             no_dest,
                         }));
  globals->restore_destination = Path("destino/");
  // An unchecked scan box yields a restore job whose Scan flag is off.
  Page().CheckBoxNod32_4->setChecked(false);
  ASSERT_TRUE(Page().RestoreCopy());
  EXPECT_EQ(fake_.restores.back().Mode, RESTORE_BACKUP);
  EXPECT_EQ(fake_.restores.back().Record.BackupId, 3u);
  EXPECT_FALSE(fake_.restores.back().Scan);
}

TEST_F(RestorePageTest, OnlyAFullCopyIsDeletedAndOnlyOnceConfirmed) {
  History();
  // Row 2 is the incremental copy. It is refused before any confirmation is asked.
  ClickHistory(2);
  EXPECT_FALSE(Page().DeleteCopy());
  EXPECT_EQ(rec.Boxes(), std::vector<std::string>{"Sólo se permite el borrado de copias completas.\n"});
  EXPECT_TRUE(rec.Calls("confirm").empty());

  // Row 3 is full copy 1. Declining the question deletes nothing, and the question's text carries
  // the wording checked below.
  ClickHistory(3);
  rec.QueueConfirm(false);
  EXPECT_FALSE(Page().DeleteCopy());
  EXPECT_TRUE(fake_.deletions.empty());
  ASSERT_EQ(rec.Calls("confirm").size(), 1u);
  EXPECT_NE(rec.Calls("confirm")[0].text.find("borrado permanende"), std::string::npos);

  rec.QueueConfirm(true);
  EXPECT_TRUE(Page().DeleteCopy());
  ASSERT_EQ(fake_.deletions.size(), 1u);
  EXPECT_EQ(fake_.deletions[0].Mode, DELETE_BACKUP);
  EXPECT_TRUE(fake_.deletions[0].HasRecord);
  EXPECT_EQ(fake_.deletions[0].Record.BackupId, 1u);
  // The deletion shows the wait panel on the restore page.
  EXPECT_FALSE(Page().Panel1->isHidden());
  EXPECT_TRUE(rec.Calls("show").empty()) << "a deletion keeps the page";
}

}  // namespace
}  // namespace brisko::test
