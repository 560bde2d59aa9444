// The "Definición" page: content dropped from the file explorer (and refused from
// anywhere else), the Delete key, filters made from files at once and from
// folders through the dialog, paths too long, and the definition commands.
// Before any Qt header: the fixture has a member that Qt's keyword macros would eat.
#include "support/fixture.h"
// clang-format off
#include "ui/definitions_page.h"
// clang-format on

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/bdef.h"
#include "core/definition_list.h"
#include "core/items_file.h"
#include "support/fake_job_starter.h"
#include "support/qt_environment.h"
#include "ui/directory_browsing.h"
#include "ui/filter_dialog.h"
#include "ui/image_list.h"
#include "ui/main_window.h"
#include "ui/restore_page.h"

BRISKO_QT_TEST_APPLICATION("test_definitions_page");

namespace brisko::test {
namespace {

// Records like the test recorder and draws the page's views, as the window does.
class PageRecorder : public Recorder {
 public:
  // Passes the view to the test recorder first, so the call is still recorded, and only then has
  // the page draw it; until SetUp sets page, nothing is drawn.
  void ViewChanged(View view) override {
    Recorder::ViewChanged(view);
    if (page) page->Render(view);
  }
  // Set by the fixture once the main window exists; null before that, which the check in
  // ViewChanged allows for.
  DefinitionsPage* page = nullptr;
};

// Gives one column of every top-level row in the list's present order, so a test compares whole
// lists at once; an empty list gives an empty QStringList.
QStringList rows_of(QTreeWidget* list, int column = 0) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
  return out;
}

// Gives the first top-level row whose first column equals the caption exactly, or null when none
// does.
QTreeWidgetItem* row_named(QTreeWidget* list, const QString& caption) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == caption) return list->topLevelItem(i);
  return nullptr;
}

// Builds a program folder with etc, etc/bdef and a src folder, routes messages to the recorder and
// jobs to the fake starter, makes the main window, and installs a fresh TBRDef bound to the global
// views.
class DefinitionsPageTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // Parents come first: mkdir makes one level only, so etc must exist before etc/bdef.
    mkdir(Path("etc").c_str(), 0755);
    mkdir(Path("etc/bdef").c_str(), 0755);
    mkdir(Path("src").c_str(), 0755);
    // Message boxes, queries and confirmations go to the recorder and jobs go to the fake starter,
    // so each test reads what the page asked for and no real job runs.
    services().ws = &pr;
    services().starter = &starter;
    form = std::make_unique<MainWindow>();
    page = &form->Definitions();
    // Can only be set here, after the window has given its page.
    pr.page = page;
    auto& v = globals->views;
    // The fixture owns this definition and frees it in TearDown.
    globals->current_bdef = new TBRDef(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
    def = globals->current_bdef;
    // Only one fixed drive exists, the src folder with a trailing '/'. Drive() finds it under the
    // first root.
    form->Browsing().SetDriveSource([this] { return std::vector<MountedDrive>{{Path("src") + "/", DriveType::Fixed}}; });
    form->Browsing().FillDriveTrees();
    // Stands in for running the filter dialog. Each run is counted and shown. With no
    // answer_dialog it returns 2, which the page takes as cancelled. Otherwise answer_dialog fills
    // it in, and the dialog's own result is returned.
    page->SetFilterDialogRunner([this](FilterDialog& d) {
      ++dialogs;
      d.FormShow();
      if (!answer_dialog) return 2;
      answer_dialog(d);
      return d.result();
    });
  }
  void TearDown() override {
    // The window is freed first, while the definition it was built around still exists. Clearing
    // the global afterwards leaves no dangling pointer for the next test.
    form.reset();
    delete globals->current_bdef;
    globals->current_bdef = nullptr;
    ProgramFolderTest::TearDown();
  }

  // The explorer showing the fixture folder, with its files listed.
  QTreeWidgetItem* Drive() { return page->SrcDir->topLevelItem(0)->child(0); }
  // Makes the drive the current folder and lists its files in SrcFiles, as the explorer does when
  // that folder is chosen.
  void ListSource() {
    page->SrcDir->setCurrentItem(Drive());
    fsnav_list_files(page->SrcDir, page->SrcFiles);
  }
  // Replaces the list's selection. The ASSERT returns from this helper only, so a missing name is
  // reported and the test goes on.
  void SelectFiles(const QStringList& names) {
    page->SrcFiles->clearSelection();
    for (const QString& n : names) {
      QTreeWidgetItem* row = row_named(page->SrcFiles, n);
      ASSERT_NE(row, nullptr) << n.toStdString();
      row->setSelected(true);
    }
  }
  // Reads the current definition's items file from disk, so it checks what was saved, not what the
  // view shows.
  std::vector<std::string> StoredPaths() {
    std::vector<std::string> out;
    for (const auto& r : read_items(def->ItemsPath).records) out.push_back(r.Path);
    return out;
  }

  PageRecorder pr;
  FakeJobStarter starter;
  std::unique_ptr<MainWindow> form;
  DefinitionsPage* page = nullptr;
  TBRDef* def = nullptr;
  // Counts how often the page opened the filter dialog.
  int dialogs = 0;
  // Left empty, the dialog is cancelled.
  std::function<void(FilterDialog&)> answer_dialog;
};

// A folder taken from the tree and two files taken from the list are each stored once. Folders are
// stored with a trailing '/'.
TEST_F(DefinitionsPageTest, FolderAndTwoFilesDroppedBecomeThreeItems) {
  mkdir(Path("src/docs").c_str(), 0755);
  write_file(Path("src/a.txt"), "a");
  write_file(Path("src/b.txt"), "b");
  write_file(Path("src/c.txt"), "c");
  ASSERT_TRUE(def->Create("Copia", 0, 1));
  fsnav_expand_node(page->SrcDir, Drive());
  // After expanding, docs is the drive's only subfolder, so it is child 0.
  page->SrcDir->setCurrentItem(Drive()->child(0));  // docs
  page->AddContent(page->SrcDir);
  ListSource();
  SelectFiles({"a.txt", "c.txt"});
  page->AddContent(page->SrcFiles);

  // The items file keeps the order of adding. The view below sorts by path and shows the folder
  // without its '/'.
  EXPECT_EQ(StoredPaths(), (std::vector<std::string>{Path("src/docs/"), Path("src/a.txt"), Path("src/c.txt")}));
  EXPECT_EQ(rows_of(page->BDefV), (QStringList{QString::fromStdString(Path("src/a.txt")),
                                               QString::fromStdString(Path("src/c.txt")),
                                               QString::fromStdString(Path("src/docs"))}));
  EXPECT_EQ(picture_of(page->BDefV->topLevelItem(2)), IMAGE_FOLDER_CLOSED);
  EXPECT_EQ(picture_of(page->BDefV->topLevelItem(0)), IMAGE_PLAIN_FILE);
  // Nothing was refused, so no box was shown.
  EXPECT_TRUE(pr.Boxes().empty());

  // The drop itself: the explorer is the only source the content takes.
  EXPECT_TRUE(page->AcceptsContentFrom(page->SrcDir));
  EXPECT_TRUE(page->AcceptsContentFrom(page->SrcFiles));
  // The restore trees, the page's own content list and a null source are all refused.
  for (const QObject* other : {static_cast<QObject*>(form->Restore().DstDir), static_cast<QObject*>(page->BDefV),
                               static_cast<QObject*>(form->Restore().ResDir), static_cast<QObject*>(nullptr)})
    EXPECT_FALSE(page->AcceptsContentFrom(other));
}

// Another program's drag has no source in this window: it is not taken, and its
// drop adds nothing.
TEST_F(DefinitionsPageTest, DropFromOutsideIsRefused) {
  write_file(Path("src/a.txt"), "a");
  ASSERT_TRUE(def->Create("Copia", 0, 1));
  ListSource();
  // The rows as a list's drag carries them: what the lists would take by default.
  std::unique_ptr<QMimeData> rows(page->SrcFiles->model()->mimeData({page->SrcFiles->model()->index(0, 0)}));
  ASSERT_NE(rows, nullptr);
  QMimeData& mime = *rows;
  // Both lists must refuse the enter and the drop alike.
  for (QTreeWidget* target : {page->BDefV, page->FiltersView}) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target->viewport(), &drop);
    EXPECT_FALSE(drop.isAccepted());
  }
  // Nothing reached the items file or either view.
  EXPECT_TRUE(StoredPaths().empty());
  EXPECT_EQ(page->BDefV->topLevelItemCount(), 0);
  EXPECT_EQ(page->FiltersView->topLevelItemCount(), 0);
}

// Each key the page handles is checked when the key is released.
TEST_F(DefinitionsPageTest, DeleteKeyRemovesTheSelectedItems) {
  for (const char* f : {"a", "b", "c"}) write_file(Path(std::string("src/") + f), f);
  ASSERT_TRUE(def->Create("Copia", 0, 1));
  ListSource();
  SelectFiles({"a", "b", "c"});
  page->AddContent(page->SrcFiles);
  ASSERT_EQ(page->BDefV->topLevelItemCount(), 3);
  page->BDefV->clearSelection();
  page->BDefV->topLevelItem(0)->setSelected(true);
  page->BDefV->topLevelItem(2)->setSelected(true);
  QTest::keyRelease(page->BDefV, Qt::Key_Delete);
  EXPECT_EQ(rows_of(page->BDefV), QStringList{QString::fromStdString(Path("src/b"))});
  EXPECT_EQ(StoredPaths(), std::vector<std::string>{Path("src/b")});

  // Any other key leaves the rows alone.
  QTest::keyRelease(page->BDefV, Qt::Key_A);
  EXPECT_EQ(page->BDefV->topLevelItemCount(), 1) << "only Delete removes";

  // The pop-up menus run the same commands.
  SelectFiles({"a"});
  // Adds the file list's selection, just as AddContent did above, so a is stored after b.
  page->Aadiracontenido2->trigger();
  EXPECT_EQ(StoredPaths(), (std::vector<std::string>{Path("src/b"), Path("src/a")}));
  page->BDefV->clearSelection();
  // The view is sorted: a is row 0 and b is row 1.
  page->BDefV->topLevelItem(1)->setSelected(true);  // b, after a in the sorted list
  page->Borrar1->trigger();
  EXPECT_EQ(StoredPaths(), std::vector<std::string>{Path("src/a")});
}

TEST_F(DefinitionsPageTest, RootsAreRefusedAndADriveIsAdded) {
  // The first root, "Mi PC", is current.
  page->SrcDir->setCurrentItem(page->SrcDir->topLevelItem(0));
  page->AddContent(page->SrcDir);
  // With no definition yet, adding only asks for one to be created.
  EXPECT_EQ(pr.Boxes(), std::vector<std::string>{
                            "Atención, no existen definiciones de copia de seguridad.\nPor favor, pulse el botón "
                            "\"Nueva Def.\" para crear una.\n"});
  ASSERT_TRUE(def->Create("Copia", 0, 1));
  pr.Clear();
  // Both adding and filtering refuse a root, one box each, and the dialog never opens.
  page->AddContent(page->SrcDir);
  page->CreateFilters(page->SrcDir);
  EXPECT_EQ(pr.Boxes(), (std::vector<std::string>{
                            "Los elementos \"Mi PC\" y \"Unidades de red\" no pueden formar parte de una definición "
                            "de copia de seguridad.\n\n",
                            "No es posible aplicar filtros a los elementos \"Mi PC\" y \"Unidades de red\".\n\n"}));
  EXPECT_TRUE(StoredPaths().empty());
  EXPECT_EQ(dialogs, 0);
  // A drive is accepted: it is stored with its '/' and gets the fixed-drive picture.
  page->SrcDir->setCurrentItem(Drive());
  page->AddContent(page->SrcDir);
  EXPECT_EQ(StoredPaths(), std::vector<std::string>{Path("src/")});
  EXPECT_EQ(picture_of(page->BDefV->topLevelItem(0)), IMAGE_FIXED);
}

// A path that is too long is refused, not shortened.
TEST_F(DefinitionsPageTest, PathTooLongIsRefusedNeverCut) {
  const std::string name(255 - 0, 'x');
  mkdir(Path("src/carpeta").c_str(), 0755);
  write_file(Path("src/carpeta/" + name), "l");
  // Precondition: the file's full path is longer than PATH_MAX_BYTES.
  ASSERT_GT(Path("src/carpeta/" + name).size(), PATH_MAX_BYTES);
  ASSERT_TRUE(def->Create("Copia", 0, 1));
  fsnav_expand_node(page->SrcDir, Drive());
  page->SrcDir->setCurrentItem(Drive()->child(0));
  fsnav_list_files(page->SrcDir, page->SrcFiles);
  page->SrcFiles->topLevelItem(0)->setSelected(true);
  page->AddContent(page->SrcFiles);
  page->CreateFilters(page->SrcFiles);
  const std::string message = "ATENCION: La ruta '" + Path("src/carpeta/" + name) +
                              "' es demasiado larga (máximo 259 caracteres).\n";
  // Adding and filtering each report the same message, with the whole path.
  EXPECT_EQ(pr.Boxes(), (std::vector<std::string>{message, message}));
  EXPECT_TRUE(StoredPaths().empty());
  EXPECT_EQ(def->FilterCount(), 0);
}

// Files get an exclusion filter at once. Folders share a single dialog per call.
TEST_F(DefinitionsPageTest, FilesAreExcludedAtOnceAndFoldersGetTheDialogOnce) {
  for (const char* f : {"uno.doc", "dos.doc", "tres.doc"}) write_file(Path(std::string("src/") + f), "x");
  mkdir(Path("src/fotos").c_str(), 0755);
  mkdir(Path("src/videos").c_str(), 0755);
  ASSERT_TRUE(def->Create("Copia", 0, 1));
  ListSource();
  SelectFiles({"uno.doc", "dos.doc", "tres.doc", "fotos"});
  // The three files are excluded without asking. The dialog for fotos is cancelled, so fotos gets
  // no filter.
  page->CreateFilters(page->SrcFiles);  // cancelled
  EXPECT_EQ(dialogs, 1);
  ASSERT_EQ(def->FilterCount(), 3);
  for (const FilterRecord& f : def->Filters) EXPECT_EQ(f.Type, FILTER_EXCLUDE);
  EXPECT_EQ(rows_of(page->FiltersView, 1), (QStringList{"EXCLUIR", "EXCLUIR", "EXCLUIR"}));

  // Sets the type, comparison, unit and value, then accepts the dialog.
  answer_dialog = [](FilterDialog& d) {
    d.TypeComboBox->setCurrentIndex(1);
    d.ComboBox1->setCurrentIndex(1);
    d.ComboBox2->setCurrentIndex(2);
    d.ParEdit->setText("100");
    d.BitBtn1Click();
  };
  SelectFiles({"fotos", "videos"});
  // Two folders open one dialog, and its answer gives each of them a filter.
  page->CreateFilters(page->SrcFiles);
  EXPECT_EQ(dialogs, 2);
  ASSERT_EQ(def->FilterCount(), 5);
  for (int i : {3, 4}) {
    EXPECT_EQ(def->Filters[i].Type, FILTER_SIZE);
    // 104857600 is 100 × 1024 × 1024: the typed 100 scaled by the third unit choice.
    EXPECT_EQ(def->Filters[i].Size, 104857600u);
    EXPECT_EQ(def->Filters[i].Comparison, CMP_GE);
  }
  // Filters on folders keep the trailing '/'.
  EXPECT_EQ(def->Filters[3].Path, Path("src/fotos/"));
  EXPECT_EQ(def->Filters[4].Path, Path("src/videos/"));

  // The filter list's Delete key.
  page->FiltersView->clearSelection();
  // Drops one file exclusion and the fotos filter, leaving three with videos last.
  for (int i : {0, 3}) page->FiltersView->topLevelItem(i)->setSelected(true);
  QTest::keyRelease(page->FiltersView, Qt::Key_Delete);
  ASSERT_EQ(def->FilterCount(), 3);
  EXPECT_EQ(def->Filters[2].Path, Path("src/videos/"));
}

// Whether a content row is a folder comes from the file system: an unreadable
// file shows the same picture as an unusable folder, and is still a file.
TEST_F(DefinitionsPageTest, ContentRowsGiveFiltersByWhatTheyAre) {
  // The kind of a content row comes from the file system, not from its picture.
  mkdir(Path("src/docs").c_str(), 0755);
  write_file(Path("src/cerrado"), "x");
  ASSERT_TRUE(def->Create("Copia", 0, 1));
  def->AddItem(Path("src/docs/"), IMAGE_FOLDER_CLOSED);
  // A plain file stored with the unusable picture.
  def->AddItem(Path("src/cerrado"), IMAGE_UNUSABLE);
  ASSERT_EQ(page->BDefV->topLevelItemCount(), 2);
  row_named(page->BDefV, QString::fromStdString(Path("src/cerrado")))->setSelected(true);
  // The row is a file, so it is excluded at once and no dialog opens.
  page->CreateFilters(page->BDefV);
  EXPECT_EQ(dialogs, 0);
  ASSERT_EQ(def->FilterCount(), 1);
  EXPECT_EQ(def->Filters[0].Path, Path("src/cerrado"));

  // Accepting the dialog unchanged gives an exclusion.
  answer_dialog = [](FilterDialog& d) { d.BitBtn1Click(); };  // "EXCLUIR"
  page->BDefV->clearSelection();
  row_named(page->BDefV, QString::fromStdString(Path("src/docs")))->setSelected(true);
  page->CreateFilters(page->BDefV);
  EXPECT_EQ(dialogs, 1);
  ASSERT_EQ(def->FilterCount(), 2);
  // The view shows the folder without its '/', and the filter adds it back.
  EXPECT_EQ(def->Filters[1].Path, Path("src/docs/")) << "the row's path and one '/'";
  EXPECT_EQ(def->Filters[1].Type, FILTER_EXCLUDE);
}

// Each key release stores the number as it stands, without rewriting the field:
// a selection made with the keyboard survives, so typing over it replaces it.
TEST_F(DefinitionsPageTest, MaximumTypedOverASelectionIsStoredAsTyped) {
  // The name the new-definition prompt will get.
  pr.QueueAnswer("Correo");
  // Creates the definition "Correo", whose maximum starts at 1.
  form->ToolButton4->click();
  ASSERT_EQ(form->MaxFull->text(), "1");
  // Reads the first record of the definition list from disk on each call.
  auto stored = [] { return read_definition_list().records.at(0).MaxFullCopies; };
  // Ctrl+A selects the whole "1", so typing 3 replaces it.
  QTest::keyClick(form->MaxFull, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(form->MaxFull, "3");
  EXPECT_EQ(form->MaxFull->text(), "3");
  EXPECT_EQ(stored(), 3u);
  // The letter is dropped and the 5 is added after the 3.
  QTest::keyClicks(form->MaxFull, "x5");
  EXPECT_EQ(form->MaxFull->text(), "35") << "only digits are taken";
  EXPECT_EQ(stored(), 35u);
  // Home and Delete remove the leading 3, leaving 5.
  QTest::keyClick(form->MaxFull, Qt::Key_Home);
  QTest::keyClick(form->MaxFull, Qt::Key_Delete);
  EXPECT_EQ(form->MaxFull->text(), "5") << "the cursor stays where the user put it";
  EXPECT_EQ(stored(), 5u);
  // Deleting the last digit empties the field. The stored 5 is kept.
  QTest::keyClick(form->MaxFull, Qt::Key_Delete);
  EXPECT_EQ(form->MaxFull->text(), "");
  EXPECT_EQ(stored(), 5u) << "an empty field stores nothing";
  // Return refills the empty field from the stored value.
  QTest::keyClick(form->MaxFull, Qt::Key_Return);
  EXPECT_EQ(form->MaxFull->text(), "5") << "left empty, it shows the stored maximum";
}

TEST_F(DefinitionsPageTest, NewRenameSelectAndMaximum) {
  pr.QueueAnswer("Correo");
  form->ToolButton4->click();
  ASSERT_EQ(form->BDefL1->count(), 1);
  EXPECT_EQ(form->BDefL1->currentText(), "Correo");
  EXPECT_EQ(form->MaxFull->text(), "1");
  auto list = read_definition_list();
  ASSERT_EQ(list.records.size(), 1u);
  // The first definition gets id 0.
  EXPECT_EQ(list.records[0].DefId, 0u);
  EXPECT_EQ(list.records[0].MaxFullCopies, 1u);

  pr.QueueAnswer("Fotos");
  // A second definition, "Fotos", is created from the queued answer and becomes current.
  form->ToolButton19->click();
  // Goes into Fotos, so Correo's list is empty when it is chosen again.
  def->AddItem(Path("src/"), IMAGE_FIXED);
  form->MaxFull->setText("7");
  // setText alone stores nothing; the key release is what saves the 7.
  QTest::keyRelease(form->MaxFull, Qt::Key_7);
  list = read_definition_list();
  ASSERT_EQ(list.records.size(), 2u);
  EXPECT_EQ(list.records[1].MaxFullCopies, 7u);

  // Back to the first definition, as the user picks it.
  const int correo = form->BDefL1->findText("Correo");
  form->BDefL1->setCurrentIndex(correo);
  // setCurrentIndex does not emit activated, so the signal is emitted here as a user's pick would.
  emit form->BDefL1->activated(correo);
  EXPECT_EQ(form->MaxFull->text(), "1");
  EXPECT_EQ(page->BDefV->topLevelItemCount(), 0);
  EXPECT_EQ(def->CurrentName, "Correo");

  // A cancelled rename still rebuilds the schedule queue.
  pr.Clear();
  // No answer is queued, so the rename is cancelled and the name stays. The schedule queue view is
  // still recorded.
  form->ToolButton5->click();
  EXPECT_EQ(def->CurrentName, "Correo");
  bool queue_shown = false;
  for (const RecordedCall& c : pr.Calls("view")) queue_shown |= c.value == static_cast<int>(View::ScheduleQueue);
  EXPECT_TRUE(queue_shown);
  pr.QueueAnswer("Correo viejo");
  form->ToolButton5->click();
  EXPECT_EQ(form->BDefL1->currentText(), "Correo viejo");
}

// With no definitions, rename asks nothing and shows nothing.
TEST_F(DefinitionsPageTest, RenameWithoutDefinitionsDoesNothing) {
  pr.QueueAnswer("Nombre");
  form->ToolButton5->click();
  EXPECT_TRUE(pr.Calls("query").empty());
  EXPECT_TRUE(pr.Boxes().empty());
}

TEST_F(DefinitionsPageTest, DeleteAsksThenGoesThroughTheJobStarter) {
  // With no definitions, a box is shown and no job is started.
  form->ToolButton6->click();
  EXPECT_EQ(pr.Boxes(), std::vector<std::string>{"No existen definiciones de copia de seguridad.\n"});
  EXPECT_TRUE(starter.Calls().empty());
  ASSERT_TRUE(def->Create("Copia", 0, 1));
  // Refusing the confirmation starts nothing and brings no page to the front.
  pr.QueueConfirm(false);
  form->ToolButton6->click();
  EXPECT_TRUE(starter.Calls().empty());
  EXPECT_TRUE(pr.Calls("show").empty());
  pr.QueueConfirm(true);
  // Accepting hands one DELETE_DEFINITION job, for the current definition, to the starter.
  form->ToolButton6->click();
  ASSERT_EQ(starter.deletions.size(), 1u);
  EXPECT_EQ(starter.deletions[0].Mode, DELETE_DEFINITION);
  EXPECT_EQ(starter.deletions[0].Definition.Name, "Copia");
  EXPECT_EQ(pr.Calls("show").size(), 1u) << "the status page comes to the front";
  const auto confirms = pr.Calls("confirm");
  // One confirmation for each of the two clicks that had a definition.
  ASSERT_EQ(confirms.size(), 2u);
  EXPECT_NE(confirms[0].text.find("Se va a proceder al borrado permanende"), std::string::npos);
}

}  // namespace
}  // namespace brisko::test
