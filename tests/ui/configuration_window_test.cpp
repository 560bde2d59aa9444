// The configuration window: each tab's refusals, the access password changed (or
// left whole when the change fails), the account file replaced through a rename,
// "Aplicar" and "Aceptar" when the account file is missing, the server setting
// that makes the next connection resolve again, and the user filters that the
// definitions' filters find by name.
// Before any Qt header: the fixture has a member that Qt's keyword macros would eat.
#include "support/fixture.h"
// clang-format off
#include "ui/configuration_window.h"
// clang-format on

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codec/cfg_format.h"
#include "codec/keystore_create.h"
#include "core/bdef.h"
#include "core/filters.h"
#include "core/keystore.h"
#include "platform/little_endian.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "support/qt_environment.h"
#include "ui/image_list.h"
#include "ui/main_window.h"

BRISKO_QT_TEST_APPLICATION("test_configuration_window");

namespace brisko::test {
namespace {

// Box text expected when a new password is outside the allowed form. The inner lines end in "\r\n"
// and the whole text ends in "\n", as every box text checked in these tests does.
const std::string kInvalidPassword =
    "Clave de acceso no válida.\r\nLa clave tiene que contener caracteres imprimibles y\r\ntener entre 4 y 16 "
    "caracteres.\n";

class ConfigurationWindowTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // The configuration file is written and read into globals->cfg first, so the window starts
    // from the defaults checked below, such as compression level 6 and server 127.0.0.1.
    write_default_cfg(dir);
    ASSERT_EQ(cfg_read(Path("etc/QuelvoCLI.cfg"), globals->cfg), "");
    mkdir(Path("etc/bdef").c_str(), 0755);
    install_key_positions();
    std::string error;
    // A key store with access password "vieja123" is made from scratch and unlocked, with its
    // account record in license3.dat, so every test starts from a known password.
    ASSERT_TRUE(create_key_store(Path("etc/license1.dat"), "", Path("etc/license3.dat"), 1, 7, false, "vieja123",
                                 nullptr, &error))
        << error;
    ASSERT_EQ(unlock_key_store("vieja123"), 1);
    // Drops whatever the setup printed, so Boxes and rec.Lines see only what the test itself
    // caused.
    rec.Clear();
  }
  void MakeBdef() {
    auto& v = globals->views;
    // Replaces any current definition with a new one on the shared views. Tests write their
    // etc/bdef files before calling this.
    delete globals->current_bdef;
    globals->current_bdef = new TBRDef(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
  }
  // Texts of the first column of the top-level rows, in the order the widget shows them; for the
  // mail list that order is sorted.
  std::vector<std::string> Column(QTreeWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(list->topLevelItem(i)->text(0).toStdString());
    return out;
  }
  // The boxes shown since the last call.
  std::vector<std::string> Boxes() {
    auto boxes = rec.Boxes();
    rec.Clear();
    return boxes;
  }
  static void Type(QLineEdit* edit, const char* text) {
    // Clears the edit and then types key by key, so the edit's own key handling runs. That is how
    // NewFilter turns "docs-1" into upper case and NewExt turns "PDF" into lower case.
    edit->clear();
    QTest::keyClicks(edit, QString::fromUtf8(text));
  }
  // The key store opens with this password, and with no other of the two.
  static bool Opens(const std::string& password) { return unlock_key_store(password) == 1; }
};

TEST_F(ConfigurationWindowTest, MailAddressesAreCheckedCountedAndKeptInTheFile) {
  ConfigurationWindow w;
  const std::string list = Path("etc/mailinglist.txt");
  struct Case {
    const char* typed;
    const char* box;  // empty: added
  } cases[] = {
      {"Ana@ejemplo.es", "El correo electrónico no es válido.\n"},
      {"sin-arroba.es", "El correo electrónico no es válido.\n"},
      {"ana@Ejemplo.es", "El correo electrónico no es válido (dominio incorrecto).\n"},
      {"ana@ejemplo.es", ""},
      {"ana@ejemplo.es", "El correo electrónico 'ana@ejemplo.es' ya existe.\n"},
      {"", ""},  // nothing typed: nothing
  };
  for (const Case& c : cases) {
    Type(w.NewEmail, c.typed);
    w.BitBtn1->click();
    // Boxes both reads and clears, so each case sees only its own box.
    EXPECT_EQ(Boxes(), std::string(c.box).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box})
        << c.typed;
  }
  // Only the one accepted address reaches the file, one per line, and the edit is cleared after
  // the address is added.
  EXPECT_EQ(read_file(list), "ana@ejemplo.es\n");
  EXPECT_EQ(Column(w.MailList), std::vector<std::string>{"ana@ejemplo.es"});
  EXPECT_TRUE(w.NewEmail->text().isEmpty());

  // Ten rows: the eleventh is refused by the count before the duplicate check.
  ConfigurationRequest full;
  for (int i = 0; i < 10; ++i) full.mail_list.push_back("u" + std::to_string(i) + "@ejemplo.es");
  // Prepare replaces the shown list with the request's ten addresses, which fills the limit of 10.
  w.Prepare(full);
  Type(w.NewEmail, "ana@ejemplo.es");
  w.BitBtn1->click();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Se permite un máximo de 10 correos electrónicos.\n"});

  // Removing takes the selected rows out of the list and the file.
  write_file(list, "u1@ejemplo.es\nana@ejemplo.es\nu3@ejemplo.es\n");
  // The list is loaded from the request while the file holds the same three addresses, so removal
  // can be checked in both places.
  w.Prepare({false, {"u1@ejemplo.es", "ana@ejemplo.es", "u3@ejemplo.es"}});
  w.MailList->topLevelItem(0)->setSelected(true);  // sorted: ana first
  w.MailList->topLevelItem(2)->setSelected(true);
  // Removing rows 0 and 2 ("ana" and "u3") leaves only "u1" in the list and rewrites the file with
  // it alone.
  w.BitBtn2->click();
  EXPECT_EQ(read_file(list), "u1@ejemplo.es\n");
  EXPECT_EQ(Column(w.MailList), std::vector<std::string>{"u1@ejemplo.es"});
}

TEST_F(ConfigurationWindowTest, EnterThatClosesTheBoxDoesNotAddAgain) {
  ConfigurationWindow w;
  Type(w.NewEmail, "MAL@ejemplo.es");
  // Enter in the address field runs the add, and the invalid address opens one box.
  QTest::keyClick(w.NewEmail, Qt::Key_Return);
  EXPECT_EQ(Boxes().size(), 1u);
  QTest::keyClick(w.NewEmail, Qt::Key_Return);  // the one that closed the box
  EXPECT_TRUE(Boxes().empty());
  QTest::keyClick(w.NewEmail, Qt::Key_Return);
  EXPECT_EQ(Boxes().size(), 1u) << "the next Enter runs it";
  QTest::keyClick(w.NewEmail, Qt::Key_Home);
  QTest::keyClick(w.NewEmail, Qt::Key_Return);
  EXPECT_EQ(Boxes().size(), 1u) << "another key in between clears the flag";
}

TEST_F(ConfigurationWindowTest, PasswordChangeRefusalsAndSuccess) {
  ConfigurationWindow w;
  // Kept to show that none of the refused changes rewrites the key store file.
  const std::string store = read_file(Path("etc/license1.dat"));
  struct Case {
    const char* current;
    const char* next;
    const char* again;
    std::string box;
  } cases[] = {
      {"otra1234", "nueva456", "nueva456", "La clave de acceso actual no es correcta.\n"},
      {"vieja123", "abc", "abc", kInvalidPassword},
      {"vieja123", "nueva456", "nueva457", "La claves no coinciden.\n"},
  };
  for (const Case& c : cases) {
    Type(w.CurrentPassEdit, c.current);
    Type(w.PassEdit1, c.next);
    Type(w.PassEdit2, c.again);
    w.BitBtn3->click();
    // Each case fails on exactly one check: a wrong current password, a new password of 3
    // characters (below the 4 minimum), or two entries that differ.
    EXPECT_EQ(Boxes(), std::vector<std::string>{c.box}) << c.next;
    EXPECT_EQ(w.PassEdit1->text().toStdString(), c.next) << "fields stay as typed";
  }
  EXPECT_EQ(read_file(Path("etc/license1.dat")), store);

  // A stale saved-password file is planted so the next change, made without "save" checked, can be
  // seen to remove it.
  write_file(Path("etc/license2.dat"), "stale");
  Type(w.CurrentPassEdit, "vieja123");
  Type(w.PassEdit1, "nueva456");
  Type(w.PassEdit2, "nueva456");
  w.BitBtn3->click();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Clave de acceso modificada satisfactoriamente.\n"});
  EXPECT_TRUE(w.CurrentPassEdit->text().isEmpty() && w.PassEdit1->text().isEmpty() && w.PassEdit2->text().isEmpty());
  EXPECT_NE(access(Path("etc/license2.dat").c_str(), F_OK), 0) << "not saved: the old saved password goes";
  EXPECT_FALSE(Opens("vieja123"));
  EXPECT_TRUE(Opens("nueva456"));

  // Saved when asked: the store then opens without typing.
  Type(w.CurrentPassEdit, "nueva456");
  Type(w.PassEdit1, "tercera9");
  Type(w.PassEdit2, "tercera9");
  // With the save box checked, the new password is stored, so unlocking with an empty password
  // succeeds.
  w.SavePass->setChecked(true);
  w.BitBtn3->click();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Clave de acceso modificada satisfactoriamente.\n"});
  EXPECT_TRUE(Opens(""));
}

TEST_F(ConfigurationWindowTest, FailedChangeSavesNothingAndClaimsNoSuccess) {
  ConfigurationWindow w;
  // The key block cannot be read any more: the change cannot be made.
  const std::string store = read_file(Path("etc/license1.dat"));
  // With the store file gone the change cannot read its key block, although every typed field is
  // valid.
  ASSERT_EQ(unlink(Path("etc/license1.dat").c_str()), 0);
  w.SavePass->setChecked(true);
  Type(w.CurrentPassEdit, "vieja123");
  Type(w.PassEdit1, "nueva456");
  Type(w.PassEdit2, "nueva456");
  // Aceptar also runs the password change, and the failure keeps the window open with result 0.
  w.AceptarButton->click();
  EXPECT_EQ(rec.Lines(clRed), std::vector<std::string>{"Error abriendo el fichero '" + Path("etc/license1.dat") +
                                                        "' (No such file or directory)."})
      << "the reason is in the status window";
  EXPECT_TRUE(Boxes().empty()) << "no success text";
  EXPECT_NE(access(Path("etc/license2.dat").c_str(), F_OK), 0) << "no saved password for a store it does not open";
  EXPECT_EQ(w.result(), 0);
  EXPECT_EQ(w.PassEdit1->text(), QStringLiteral("nueva456")) << "the window stays with the fields as typed";
  // Putting the file back shows that the store still opens with the old password.
  write_file(Path("etc/license1.dat"), store);
  EXPECT_TRUE(Opens("vieja123"));
}

TEST_F(ConfigurationWindowTest, ApplyWritesTheAccountFileThroughARenameAndTheSettings) {
  ConfigurationWindow w;
  const std::string account = Path("etc/license3.dat");
  const std::string before = read_file(account);
  // A hard link keeps the old account bytes under a second name. A rename gives the path a new
  // file, so "old-account" still reads as before, whereas writing in place would change both
  // names.
  ASSERT_EQ(link(account.c_str(), Path("etc/old-account").c_str()), 0);
  session().server_addresses = {"127.0.0.2"};  // resolved for the old setting
  // The address list is marked as resolved under the current server setting, so it would be reused
  // unless applying counts as a server change.
  session().server_resolved_under = globals->server_changes;

  EXPECT_EQ(w.server_name->text(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(w.zlib_compression_level->value(), 6);
  w.zlib_compression_level->setValue(9);
  w.SaveUserKey->setChecked(true);
  EXPECT_TRUE(w.AplicarButtonClick());
  const std::string after = read_file(account);
  ASSERT_EQ(after.size(), 1024u);
  // The 1024-byte record differs only in bytes 6 to 9. These now hold 1 as a 4-byte little-endian
  // number because "save user key" is checked, and every other byte is unchanged.
  EXPECT_EQ(after.substr(6, 4), u32le(1));
  EXPECT_EQ(after.substr(0, 6) + after.substr(10), before.substr(0, 6) + before.substr(10));
  EXPECT_EQ(read_file(Path("etc/old-account")), before) << "the new record was renamed into place";
  EXPECT_EQ(globals->keep_key_on_server, 1u);
  EXPECT_NE(read_file(Path("etc/QuelvoCLI.cfg")).find("ZLIB_COMPRESSION_LEVEL 9"), std::string::npos);
  EXPECT_EQ(globals->cfg.ZLIB_COMPRESSION_LEVEL, 9);
  {
    // The next connection resolves the name again instead of using the old list.
    TCommThread t(*globals, session());
    connect_server(&t);
    wire_socket().Close();
  }
  // The fresh list shows that Aplicar counted a server change even though the name stayed
  // 127.0.0.1.
  EXPECT_EQ(session().server_addresses, std::vector<std::string>{"127.0.0.1"});

  // BitBtn4 puts the window's compression level back to 6. Aceptar then applies, closes with
  // result 1 and shows no box.
  w.BitBtn4->click();
  EXPECT_EQ(w.zlib_compression_level->value(), 6);
  w.AceptarButton->click();
  EXPECT_EQ(w.result(), 1);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ConfigurationWindowTest, MissingAccountFileAppliesNothingAndAceptarStaysOpen) {
  ConfigurationWindow w;
  // Without the account record Aplicar writes nothing: neither the configuration file nor the
  // compression level in memory changes, and the reason goes to the status window in red.
  ASSERT_EQ(unlink(Path("etc/license3.dat").c_str()), 0);
  const std::string cfg = read_file(Path("etc/QuelvoCLI.cfg"));
  w.zlib_compression_level->setValue(1);
  EXPECT_FALSE(w.AplicarButtonClick());
  const std::string line =
      "Error abriendo el fichero '" + Path("etc/license3.dat") + "' (No such file or directory).";
  EXPECT_EQ(rec.Lines(clRed), std::vector<std::string>{line});
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(read_file(Path("etc/QuelvoCLI.cfg")), cfg);
  EXPECT_EQ(globals->cfg.ZLIB_COMPRESSION_LEVEL, 6);

  w.show();
  w.AceptarButton->click();
  // Aceptar stops at the same failure, keeps the window shown with result 0 and repeats the reason
  // in a box with a trailing newline.
  EXPECT_EQ(w.result(), 0);
  EXPECT_TRUE(w.isVisible()) << "nothing was applied: the window stays";
  EXPECT_EQ(Boxes(), std::vector<std::string>{line + "\n"});

  // Aceptar with a wrong current password applies the rest and stays open.
  std::string error;
  // Recreating the store and the account record lets the other settings apply, so only the
  // password change fails next.
  ASSERT_TRUE(create_key_store(Path("etc/license1.dat"), "", Path("etc/license3.dat"), 1, 7, false, "vieja123",
                               nullptr, &error));
  ASSERT_EQ(unlock_key_store("vieja123"), 1);
  rec.Clear();
  Type(w.CurrentPassEdit, "otra1234");
  Type(w.PassEdit1, "nueva456");
  Type(w.PassEdit2, "nueva456");
  w.AceptarButton->click();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"La clave de acceso actual no es correcta.\n"});
  // The compression level 1 set earlier was applied even though the password change was refused.
  EXPECT_EQ(globals->cfg.ZLIB_COMPRESSION_LEVEL, 1);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.CurrentPassEdit->text(), QStringLiteral("otra1234"));
  w.CancelarButton->click();
  // Cancelar hides the window with result 2.
  EXPECT_EQ(w.result(), 2);
  EXPECT_FALSE(w.isVisible());
}

TEST_F(ConfigurationWindowTest, UserFiltersEditedAndDeletedByName) {
  // One definition "Docs" with id 3, maximum 1 and an empty history, so MakeBdef has a definition
  // to hold filters.
  write_file(Path("etc/bdef/bdef"), std::string("Docs\n") + u32le(3) + u32le(1));
  write_file(Path("etc/bdef/Docs.backups"), "");
  mkdir(Path("data").c_str(), 0755);
  write_file(Path("data/a.pdf"), "x");
  MakeBdef();
  ConfigurationWindow w;
  EXPECT_EQ(w.UserFilters->count(), 0);
  w.NewExt->setText(QStringLiteral("pdf"));
  w.BitBtn6->click();
  // Adding an extension while no user filter exists is refused with a box.
  EXPECT_EQ(Boxes(), std::vector<std::string>{"No existen filtros definidos por el usuario.\n"});

  Type(w.NewFilter, "docs-1");
  EXPECT_EQ(w.NewFilter->text(), QStringLiteral("DOCS-1")) << "shown in upper case";
  // Adds DOCS-1 and then OTRO, and each new filter becomes the selected one.
  w.BitBtn7->click();
  Type(w.NewFilter, "OTRO");
  w.BitBtn7->click();
  struct Case {
    QLineEdit* edit;
    QPushButton* button;
    const char* typed;
    const char* box;
  } refusals[] = {
      {w.NewFilter, w.BitBtn7, "MAL NOMBRE",
       "El nombre de filtro no es válido.\r\nSólo se permiten caracteres alfanuméricos, '-' y '_'.\n"},
      {w.NewFilter, w.BitBtn7, "DOCS-1",
       "Ya existe un filtro con este nombre.\r\nPor favor, eliga otro nombre para el nuevo filtro.\n"},
  };
  for (const Case& c : refusals) {
    c.edit->setText(QString::fromUtf8(c.typed));
    c.button->click();
    EXPECT_EQ(Boxes(), std::vector<std::string>{c.box}) << c.typed;
  }
  EXPECT_EQ(w.UserFilters->currentText(), QStringLiteral("OTRO")) << "the new filter is selected";
  w.UserFilters->setCurrentIndex(0);
  ASSERT_EQ(w.UserFilters->currentText(), QStringLiteral("DOCS-1"));
  Type(w.NewExt, "PDF");
  EXPECT_EQ(w.NewExt->text(), QStringLiteral("pdf"));
  // Adds "pdf", "txt" and "doc". Then "p.f" is refused for its dot and a second "pdf" as a
  // duplicate, which gives the two boxes checked below.
  w.BitBtn6->click();
  for (const char* ext : {"txt", "doc"}) {
    w.NewExt->setText(QString::fromUtf8(ext));
    w.BitBtn6->click();
  }
  w.NewExt->setText(QStringLiteral("p.f"));
  w.BitBtn6->click();
  w.NewExt->setText(QStringLiteral("pdf"));
  w.BitBtn6->click();
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"La extensión no es válida.\r\nSólo se permiten caracteres alfanuméricos.\n",
                                               "La extensión 'pdf' ya existe.\n"}));
  TBRDef& def = *globals->current_bdef;
  ASSERT_EQ(def.UserFilters.size(), 2u);
  // The extension list is kept as one text with a space before and after each name, in the order
  // the names were added.
  EXPECT_EQ(def.UserFilters[0].ExtList.value_or(""), " pdf txt doc ");
  w.ExtList->findItems(QStringLiteral("txt"), Qt::MatchExactly)[0]->setSelected(true);
  w.BitBtn5->click();
  // After "txt" is removed the list is rebuilt as " doc pdf ", no longer in the order the names
  // were added.
  EXPECT_EQ(def.UserFilters[0].ExtList.value_or(""), " doc pdf ");
  EXPECT_NE(access(Path("etc/user_filters.txt").c_str(), F_OK), 0) << "nothing written before a save";
  w.CancelarButton->click();
  // Cancelar writes the filters: the name, then each extension followed by a space. OTRO, which
  // has no extensions, stands alone on its line.
  EXPECT_EQ(read_file(Path("etc/user_filters.txt")), "DOCS-1 doc pdf \nOTRO\n");

  // A definition's filter names the user filter; its list is found by that name.
  def.CurrentFilter = FilterRecord{};
  def.CurrentFilter.Type = FILTER_USER;
  def.CurrentFilter.Name = "DOCS-1";
  // A user-type filter names DOCS-1 and applies under data/, so a.pdf matches through DOCS-1's
  // "pdf".
  def.CurrentFilter.Path = Path("data") + "/";
  ASSERT_TRUE(filters_add(def));
  filters_load(def);
  EXPECT_NE(filter_match(def, Path("data/a.pdf")), nullptr);

  // Deleting it leaves the definition's filter with no list, never with freed text.
  w.UserFilters->setCurrentIndex(0);
  w.BitBtn8->click();
  EXPECT_EQ(read_file(Path("etc/user_filters.txt")), "OTRO\n");
  // After the user filter is deleted, the definition's filter remains but has no extension list,
  // so nothing matches.
  EXPECT_EQ(filter_match(def, Path("data/a.pdf")), nullptr);
  ASSERT_EQ(def.FilterCount(), 1);
  EXPECT_EQ(def.Filters[0].Name, "DOCS-1");
  EXPECT_FALSE(def.Filters[0].ExtList);
  EXPECT_EQ(w.UserFilters->count(), 1);
  EXPECT_TRUE(Column(w.ExtList).empty());
  // The last one goes with its file.
  w.BitBtn8->click();
  // Deleting OTRO, now the only filter, removes user_filters.txt rather than leaving an empty
  // file.
  EXPECT_NE(access(Path("etc/user_filters.txt").c_str(), F_OK), 0);
  EXPECT_EQ(w.UserFilters->count(), 0);
  EXPECT_TRUE(Boxes().empty());
}

// The definition's filters hold the user filter's own list: an extension added or
// removed in the window excludes by the new list at once, without a reload.
TEST_F(ConfigurationWindowTest, UserFilterEditsReachTheFiltersThatNameItAtOnce) {
  write_file(Path("etc/bdef/bdef"), std::string("Docs\n") + u32le(3) + u32le(1));
  write_file(Path("etc/bdef/Docs.backups"), "");
  // DOCS starts with "doc". VACIO has no extensions, so at first it excludes nothing.
  write_file(Path("etc/user_filters.txt"), "DOCS doc \nVACIO\n");
  mkdir(Path("data").c_str(), 0755);
  for (const char* name : {"a.txt", "b.doc", "c.jpg"}) write_file(Path("data/") + name, "x");
  MakeBdef();
  TBRDef& def = *globals->current_bdef;
  for (const char* name : {"DOCS", "VACIO"}) {
    def.CurrentFilter = FilterRecord{};
    def.CurrentFilter.Type = FILTER_USER;
    def.CurrentFilter.Name = name;
    def.CurrentFilter.Path = Path("data") + "/";
    ASSERT_TRUE(filters_add(def));
  }
  auto excluded = [&] {
    std::vector<std::string> out;
    for (const char* name : {"a.txt", "b.doc", "c.jpg"})
      if (filter_match(def, Path("data/") + name)) out.push_back(name);
    return out;
  };
  // At the start only b.doc is excluded, by DOCS.
  ASSERT_EQ(excluded(), std::vector<std::string>{"b.doc"});

  ConfigurationWindow w;
  w.UserFilters->setCurrentIndex(w.UserFilters->findText(QStringLiteral("DOCS")));
  w.NewExt->setText(QStringLiteral("txt"));
  w.BitBtn6->click();
  w.ExtList->findItems(QStringLiteral("doc"), Qt::MatchExactly)[0]->setSelected(true);
  w.BitBtn5->click();
  w.UserFilters->setCurrentIndex(w.UserFilters->findText(QStringLiteral("VACIO")));
  w.NewExt->setText(QStringLiteral("jpg"));
  w.BitBtn6->click();
  EXPECT_EQ(excluded(), (std::vector<std::string>{"a.txt", "c.jpg"})) << "the lists as edited, before any save";
  w.AceptarButton->click();
  // Aceptar writes DOCS with only txt and VACIO with jpg, and the exclusions are the same after
  // the save.
  EXPECT_EQ(read_file(Path("etc/user_filters.txt")), "DOCS txt \nVACIO jpg \n");
  EXPECT_EQ(excluded(), (std::vector<std::string>{"a.txt", "c.jpg"}));
  EXPECT_TRUE(Boxes().empty());
}

// Escape and the title bar's close box do what "Cancelar" does: the user filters
// as edited are written.
TEST_F(ConfigurationWindowTest, ClosedByEscapeOrTheTitleBarKeepsTheFilterEdits) {
  MakeBdef();
  ConfigurationWindow w;
  w.show();
  Type(w.NewFilter, "DOCS");
  w.BitBtn7->click();
  const struct {
    const char* ext;
    std::function<void()> close;
  } ways[] = {{"txt", [&] { QTest::keyClick(&w, Qt::Key_Escape); }}, {"doc", [&] { w.close(); }}};
  std::string want = "DOCS";
  // Each way reopens the window, adds one extension and closes it. The file must then hold every
  // extension added so far, so it is written on every close.
  for (const auto& way : ways) {
    w.show();
    w.NewExt->setText(QString::fromUtf8(way.ext));
    w.BitBtn6->click();
    way.close();
    want += std::string(" ") + way.ext;
    EXPECT_FALSE(w.isVisible()) << way.ext;
    // Both ways end with result 2, the same as Cancelar.
    EXPECT_EQ(w.result(), 2) << way.ext;
    EXPECT_EQ(read_file(Path("etc/user_filters.txt")), want + " \n") << way.ext;
  }
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ConfigurationWindowTest, OpenedFromTheMainWindowOnItsStartTabWithTheMailList) {
  write_file(Path("etc/mailinglist.txt"), "uno@ejemplo.es\n");
  MainWindow form;
  form.ToolButton13->click();  // "Filtros"
  ASSERT_NE(form.WConf, nullptr);
  EXPECT_TRUE(form.WConf->isVisible());
  // ToolButton13 opens the window on TabSheet4, where the mail list is read from mailinglist.txt
  // and each row shows the mail picture.
  EXPECT_EQ(form.WConf->PageControl1->currentWidget(), form.WConf->TabSheet4);
  EXPECT_EQ(Column(form.WConf->MailList), std::vector<std::string>{"uno@ejemplo.es"});
  EXPECT_EQ(picture_of(form.WConf->MailList->topLevelItem(0)), IMAGE_MAIL);
  form.WConf->CancelarButton->click();
  ConfigurationWindow* made = form.WConf;
  form.ToolButton1->click();
  EXPECT_EQ(form.WConf, made) << "made once and kept";
  // Opening it again from ToolButton1 reuses the same window but switches it to TabSheet2.
  EXPECT_EQ(form.WConf->PageControl1->currentWidget(), form.WConf->TabSheet2);
  form.WConf->CancelarButton->click();
}

}  // namespace
}  // namespace brisko::test
