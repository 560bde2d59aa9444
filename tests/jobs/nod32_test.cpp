// The antivirus scan through the stand-in scanner in tools/: the verdict of each
// kind of report, the stale report, hostile file names, the path list, the enable
// list and the tool button.
#include "jobs/nod32.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bdef.h"
#include "core/items_file.h"
#include "core/log.h"
#include "support/fixture.h"

namespace brisko::test {
namespace {

// The standard antivirus test string, put together here so that no source file
// holds it whole.
std::string test_signature() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR") + "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

// Sets one of the stand-in's switches for the life of the object.
class ScannerSwitch {
 public:
  // An empty value leaves the variable untouched rather than setting it to an empty string, and
  // the destructor unsets it in every case, so the next loop case starts with neither switch set.
  ScannerSwitch(const char* name, const std::string& value) : name_(name) {
    if (!value.empty()) setenv(name, value.c_str(), 1);
  }
  ~ScannerSwitch() { unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass string
  // literals.
  const char* name_;
};

class Nod32Test : public ProgramFolderTest {
 protected:
  // mkdir is not recursive, so etc has to come before etc/bdef; the return values are ignored.
  // Turning NOD32_SCAN on matters because the enable-list and before-backup tests below show that
  // a cleared switch scans nothing.
  void SetUp() override {
    ProgramFolderTest::SetUp();
    mkdir(Path("etc").c_str(), 0755);
    mkdir(Path("etc/bdef").c_str(), 0755);
    mkdir(Path("tmp").c_str(), 0755);
    mkdir(Path("data").c_str(), 0755);
    globals->cfg.NOD32_SCAN = 1;
    globals->cfg.NOD32_PATH = BRISKO_SOURCE_DIR "/tools/fake-scanner";
  }
  // The scan's report is echoed in purple, each line indented by four spaces, as the expected
  // strings below show.
  std::vector<std::string> Purple() { return rec.Lines(clPurple); }
  // Whole-line equality, not a substring search, so an echo that has lost its indent or gained a
  // trailing blank does not match.
  bool Shows(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
      if (l == text) return true;
    return false;
  }
};

TEST_F(Nod32Test, EachKindOfReportGetsItsVerdict) {
  struct Case {
    const char* name;
    // When two files are infected, the second lies outside the case's folder and is passed as its
    // own path, so both a folder and a single file reach the scanner.
    int infected;        // files holding the test string (one of them two folders down)
    const char* report;  // the stand-in's report switch
    const char* delay;   // the stand-in's delay switch
    bool stale_clean;    // a clean report of an earlier scan lies where the report goes
    uint8_t virus_found;
    const char* count_line;  // the count line echoed, or none
    bool fopen_error;
  } cases[] = {
      {"clean", 0, "", "", false, 0, "    Cantidad de virus detectados: 0", false},
      {"two found", 2, "", "", false, 1, "    Cantidad de virus detectados: 2", false},
      {"no report, stale clean one deleted", 0, "none", "", true, 0, nullptr, true},
      {"empty report", 0, "empty", "", false, 1, nullptr, false},
      {"report without the count line", 0, "no-count", "", false, 1, nullptr, false},
      {"a slow scanner is waited for", 1, "", "0.5", false, 1, "    Cantidad de virus detectados: 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec.Clear();
    // Seeding virus_found with 7, a value no verdict gives, shows that every case writes its own
    // verdict instead of passing on a leftover 0 or 1.
    globals->virus_found = 7;
    // Each case gets its own tree under data/, named after the case, so earlier cases' files are
    // not in a later scan.
    std::string root = Path(std::string("data/") + c.name);
    mkdir(root.c_str(), 0755);
    mkdir((root + "/uno").c_str(), 0755);
    mkdir((root + "/uno/dos").c_str(), 0755);
    write_file(root + "/limpio.txt", "nada que ver\n");
    write_file(root + "/uno/otro.txt", "tampoco\n");
    if (c.infected >= 1) write_file(root + "/uno/dos/v1.com", test_signature());
    if (c.infected >= 2) write_file(Path("data/suelto.com"), "antes " + test_signature() + " despues");
    if (c.stale_clean) write_file(nod32_log_path(), "Cantidad de virus detectados: 0\n");
    std::vector<std::string> paths = {root + "/"};
    if (c.infected >= 2) paths.push_back(Path("data/suelto.com"));

    // Both switches live until the end of this iteration; their destructors unset them before the
    // next case.
    ScannerSwitch report("FAKE_SCANNER_REPORT", c.report);
    ScannerSwitch delay("FAKE_SCANNER_DELAY", c.delay);
    // The call returns true even when the report is missing or empty; the verdict is carried only
    // by globals->virus_found.
    ASSERT_TRUE(nod32_scan(paths));

    EXPECT_EQ(globals->virus_found, c.virus_found);
    auto purple = Purple();
    if (c.count_line) {
      EXPECT_TRUE(Shows(purple, c.count_line)) << rec.StatusText();
    } else {
      // No purple line may even contain the count text, so neither a partial echo nor one from a
      // stale report passes.
      for (const auto& l : purple) EXPECT_EQ(l.find("Cantidad de virus"), std::string::npos) << l;
    }
    auto red = rec.Lines(clRed);
    if (c.fopen_error) {
      ASSERT_EQ(red.size(), 1u) << rec.StatusText();
      EXPECT_EQ(red[0], "ERROR: fopen(" + nod32_log_path() + ",\"rb\") (No such file or directory).");
    } else {
      EXPECT_TRUE(red.empty()) << rec.StatusText();
    }
    auto blue = rec.Lines(clBlue);
    // At least three blue lines, with the start banner second and the end banner last, whatever
    // comes between them.
    ASSERT_GE(blue.size(), 3u);
    EXPECT_EQ(blue[1], "<<< Iniciando scan AntiVirus mediante Nod32 >>>");
    EXPECT_EQ(blue.back(), "<<< Scan AntiVirus concluido >>>");
    // Each scan gives exactly two main-visible calls: 0 to hide the window, then 1 to show it
    // again.
    auto shown = rec.Calls("main-visible");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].value, 0);
    EXPECT_EQ(shown[1].value, 1);
    // The loose file sits outside the case folder, so it is removed by hand before the next case.
    remove_tree(Path("data/suelto.com"));
  }
}

TEST_F(Nod32Test, FileNamesWithShellSyntaxAreScannedNotRun) {
  // The shell that starts the scanner runs in the program folder: anything a name
  // could execute would leave its mark there.
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  // The marks would be created in the current folder, so the scan runs from the program folder,
  // where Path(mark) looks for them at the end.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const std::string names[] = {
      "a\"b$(touch marca1)c.txt",
      "d`touch marca2`e.txt",
      "f'; touch marca3; '.txt",
      "g\" \"$HOME\".txt",
  };
  std::vector<std::string> paths;
  for (const auto& n : names) {
    write_file(Path("data/" + n), test_signature());
    paths.push_back(Path("data/" + n));
  }
  // EXPECT rather than ASSERT, so a failed scan still reaches the chdir back to the old folder.
  EXPECT_TRUE(nod32_scan(paths));
  ASSERT_EQ(chdir(old_cwd), 0);

  // A count of 4 means every file, each holding the test string, reached the scanner under its own
  // name.
  EXPECT_TRUE(Shows(Purple(), "    Cantidad de virus detectados: 4")) << rec.StatusText();
  for (const auto& n : names)
    EXPECT_TRUE(Shows(Purple(), "    " + Path("data/" + n) + " - infectado por Eicar test file")) << n;
  for (const char* mark : {"marca1", "marca2", "marca3"}) EXPECT_NE(access(Path(mark).c_str(), F_OK), 0) << mark;
  // All four files are infected, yet the value is 1, not 4: it records whether any virus was
  // found, not how many.
  EXPECT_EQ(globals->virus_found, 1);
}

// Only the exact text, once its LF, CRLF or missing line end is dropped, sets virus_found to 0. A
// trailing blank or a lower-case first letter leaves it at 1, and so does a report with no lines.
TEST_F(Nod32Test, OnlyTheExactCountLineIsClean) {
  struct Case {
    const char* name;
    std::string report;
    uint8_t virus_found;
    std::vector<std::string> echoed;
  } cases[] = {
      {"exact", "Informe\nCantidad de virus detectados: 0\n", 0,
       {"    Informe", "    Cantidad de virus detectados: 0"}},
      {"CR LF line ends", "Informe\r\nCantidad de virus detectados: 0\r\n", 0,
       {"    Informe", "    Cantidad de virus detectados: 0"}},
      {"last line without a line end", "Informe\nCantidad de virus detectados: 0", 0,
       {"    Informe", "    Cantidad de virus detectados: 0"}},
      {"trailing blank", "Cantidad de virus detectados: 0 \n", 1, {"    Cantidad de virus detectados: 0 "}},
      {"other case", "cantidad de virus detectados: 0\n", 1, {"    cantidad de virus detectados: 0"}},
      {"percent signs shown as they are", "100%% limpio\n", 1, {"    100%% limpio"}},
      {"no line at all", "", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec.Clear();
    // Starting from 0 means a 1 can only come from the parse.
    globals->virus_found = 0;
    write_file(nod32_log_path(), c.report);
    // This reads nod32_log_path() directly, with no scanner run, so each case feeds in its own
    // report text.
    nod32_parse_log();
    EXPECT_EQ(globals->virus_found, c.virus_found);
    EXPECT_EQ(Purple(), c.echoed);
  }
}

TEST_F(Nod32Test, LongReportLinesAreEchoedWholeInPieces) {
  // The first line is NOD32_LINE_MAX - 1 'a' bytes, then a two-byte letter, then 10 'b' bytes.
  std::string first(NOD32_LINE_MAX - 1, 'a');
  first += "\xC3\xB1";  // a two-byte letter across the piece boundary
  first += std::string(10, 'b');
  write_file(nod32_log_path(), first + "\nCantidad de virus detectados: 0\n");
  nod32_parse_log();
  auto purple = Purple();
  // Three echoes are expected: the long line in two pieces, each with its own four-space indent,
  // then the count line.
  ASSERT_EQ(purple.size(), 3u);
  EXPECT_EQ(purple[0].substr(4) + purple[1].substr(4), first) << "no byte lost, no letter cut";
  // The count line after the long line is still found whole, so reading the long line in pieces
  // does not spill into the next line.
  EXPECT_EQ(globals->virus_found, 0);
}

TEST_F(Nod32Test, PathListIsTheItemsInFileOrder) {
  write_file(Path("etc/bdef/Alfa.items"), encode_item_record("a", "/home/u/a/", 7) +
                                              encode_item_record("b.txt", "/home/u/b.txt", 9) +
                                              encode_item_record("c d", "/home/u/c d/", 7));
  write_file(Path("etc/bdef/Vacia.items"), "");
  auto list = nod32_build_path_list(Path("etc/bdef/Alfa.items"));
  ASSERT_TRUE(list.has_value());
  // The second field of each record is taken, in file order, with folder slashes and spaces kept.
  EXPECT_EQ(*list, (std::vector<std::string>{"/home/u/a/", "/home/u/b.txt", "/home/u/c d/"}));
  // An empty items file, a missing one and an empty path all give no list at all, rather than an
  // empty one.
  EXPECT_FALSE(nod32_build_path_list(Path("etc/bdef/Vacia.items")).has_value());
  EXPECT_FALSE(nod32_build_path_list(Path("etc/bdef/Falta.items")).has_value());
  EXPECT_FALSE(nod32_build_path_list("").has_value());
}

TEST_F(Nod32Test, EnableListKeepsEachNameOnceInTickOrder) {
  // The enable list is a plain text file with one definition name per line.
  const std::string list = Path("etc/bdef/nod32.txt");
  nod32_list_set("Alfa", false);
  EXPECT_NE(access(list.c_str(), F_OK), 0) << "clearing without a list makes none";

  nod32_list_set("Alfa", true);
  nod32_list_set("Beta", true);
  // Ticking a name already listed adds nothing, and the list keeps the order of first ticks.
  nod32_list_set("Alfa", true);
  EXPECT_EQ(read_file(list), "Alfa\nBeta\n");
  EXPECT_TRUE(nod32_scan_wanted("Beta"));
  EXPECT_FALSE(nod32_scan_wanted("Gamma"));
  globals->cfg.NOD32_SCAN = 0;
  EXPECT_FALSE(nod32_scan_wanted("Beta")) << "the feature switched off scans nothing";
  globals->cfg.NOD32_SCAN = 1;

  // Unticking removes only that name's line and keeps the rest of the file.
  nod32_list_set("Alfa", false);
  EXPECT_EQ(read_file(list), "Beta\n");
  // Not one step, including clearing a name from a list that did not exist, reports an error.
  EXPECT_TRUE(rec.Lines(clRed).empty());
}

TEST_F(Nod32Test, BackupScansOnlyATickedDefinitionWithItemsAndKeepsTheReport) {
  write_file(Path("data/v.com"), test_signature());
  write_file(Path("etc/bdef/Alfa.items"), encode_item_record("v.com", Path("data/v.com"), 9));
  write_file(Path("etc/bdef/Vacia.items"), "");
  const std::string items = Path("etc/bdef/Alfa.items");

  // Every call here returns true; whether a scan ran is seen only in the status calls and in
  // virus_found.
  EXPECT_TRUE(nod32_scan_before_backup("Alfa", items));
  EXPECT_TRUE(rec.Calls("status").empty()) << "a box not ticked scans nothing";

  nod32_list_set("Alfa", true);
  nod32_list_set("Vacia", true);
  EXPECT_TRUE(nod32_scan_before_backup("Vacia", Path("etc/bdef/Vacia.items")));
  EXPECT_TRUE(rec.Calls("status").empty()) << "a definition without items is not scanned";

  EXPECT_TRUE(nod32_scan_before_backup("Alfa", items));
  EXPECT_EQ(globals->virus_found, 1);
  // Unlike the restored-path scan, the report is left on disk; notification_body copies it and
  // then deletes it.
  EXPECT_EQ(access(nod32_log_path().c_str(), F_OK), 0) << "the report waits for the notification";

  globals->cfg.NOD32_SCAN = 0;
  rec.Clear();
  EXPECT_TRUE(nod32_scan_before_backup("Alfa", items));
  EXPECT_TRUE(rec.Calls("status").empty()) << "the feature switched off scans nothing";
}

TEST_F(Nod32Test, RestoredPathIsScannedAndItsReportDeleted) {
  mkdir(Path("data/restaurado").c_str(), 0755);
  write_file(Path("data/restaurado/v.com"), test_signature());
  EXPECT_TRUE(nod32_scan_restored(Path("data/restaurado/")));
  EXPECT_EQ(globals->virus_found, 1);
  EXPECT_TRUE(Shows(Purple(), "    Cantidad de virus detectados: 1")) << rec.StatusText();
  EXPECT_NE(access(nod32_log_path().c_str(), F_OK), 0);
}

TEST_F(Nod32Test, ToolButtonOnAnEmptyDefinitionWarnsAndScansNothing) {
  auto& v = globals->views;
  // The tool button works on globals->current_bdef and the selected entry of BDefL1, so both are
  // set up by hand here.
  globals->current_bdef = new TBRDef(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
  globals->current_bdef->ItemsPath = Path("etc/bdef/Vacia.items");
  v.BDefL1.Add("Vacia");
  v.BDefL1.selected = 0;
  write_file(Path("etc/bdef/Vacia.items"), "");

  nod32_tool_button();
  // An empty items file raises one message box naming the selected definition and starts no scan.
  EXPECT_EQ(rec.Boxes(), std::vector<std::string>{"La definición de copia de seguridad 'Vacia' está vacía.\n"});
  EXPECT_TRUE(rec.Calls("status").empty());

  write_file(Path("data/f.txt"), "limpio\n");
  write_file(Path("etc/bdef/Vacia.items"), encode_item_record("f.txt", Path("data/f.txt"), 9));
  nod32_tool_button();
  // Once the items file has a record, the button scans without a second warning box.
  EXPECT_EQ(rec.Boxes().size(), 1u);
  EXPECT_EQ(globals->virus_found, 0);
  EXPECT_TRUE(Shows(Purple(), "    Cantidad de virus detectados: 0"));
}

}  // namespace
}  // namespace brisko::test
