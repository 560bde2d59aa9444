// Backup definitions: names, the definition list and each definition's files, the
// item list, the history view and the failures that must lose nothing.
#include "core/bdef.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/globals.h"
#include "platform/little_endian.h"
#include "support/file_size_limit.h"
#include "support/fixture.h"

namespace brisko::test {
namespace {

// Builds one record of the definition list: the name, a line feed, then the id and the maximum of
// full copies as 32-bit little-endian words. For example, list_record("Docs", 0, 1) is 4 + 1 + 4 +
// 4 = 13 bytes.
std::string list_record(const std::string& name, uint32_t id, uint32_t max) { return name + "\n" + u32le(id) + u32le(max); }

// Builds one 40-byte history record: chain and id as 64-bit words, type and the interrupted flag
// as 32-bit words, start and end stamps as 64-bit words, all little-endian (8 + 8 + 4 + 4 + 8 +
// 8). Resume files take the same layout, and the torn-history cases count bytes in multiples of
// it.
std::string backup(uint64_t chain, uint64_t id, int type, int interrupted, uint64_t start, uint64_t end) {
  return u64le(chain) + u64le(id) + u32le(type) + u32le(interrupted) + u64le(start) + u64le(end);
}

// True whenever stat succeeds, so a folder of that name counts too; the tests use it both to see
// files appear and to prove they are gone.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}


// Every test starts from the fixture's program folder with etc/bdef made, where the list and every
// definition's files live.
class BDefTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // The parent goes first because mkdir makes one level only; errors are ignored, so a folder
    // already there does no harm.
    mkdir(Path("etc").c_str(), 0755);
    mkdir(Path("etc/bdef").c_str(), 0755);
  }
  // Each call builds a fresh TBRDef over the global views. The tests read the list box, the
  // selected definition, its items and its history right after construction, so any file a test
  // depends on must be written before calling it.
  std::unique_ptr<TBRDef> Make() {
    auto& v = globals->views;
    return std::make_unique<TBRDef>(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
  }
  // Path of one of a definition's files: the name followed by the extension, inside etc/bdef.
  std::string Def(const std::string& name, const char* ext) { return Path("etc/bdef/" + name + ext); }
  std::string List() { return read_file(Path("etc/bdef/bdef")); }
  void WriteList(const std::string& bytes) { write_file(Path("etc/bdef/bdef"), bytes); }
  // A definition with each of its files, the mark of refused openings among them.
  void WriteFullDefinition(const std::string& name) {
    // An items record is the shown path, a line feed, the stored path (with a trailing slash for a
    // folder), a line feed and the image as one 32-bit word, the same layout AddItem is checked
    // against further down.
    write_file(Def(name, ".items"), "/home/u/docs\n/home/u/docs/\n" + u32le(7));
    write_file(Def(name, ".backups"), backup(9, 1, 1, 0, 20070101000000, 20070101010000));
    // Each file gets content that differs from the others, so any file moved to the wrong name, or
    // not moved at all, shows in the byte comparisons.
    write_file(Def(name, ".sched"), std::string(208, '\1'));
    write_file(Def(name, ".filters"), "filters-bytes");
    // The resume file holds a history record with the interrupted flag set.
    write_file(Def(name, ".pos"), backup(9, 1, 1, 1, 1, 2));
    write_file(Def(name, ".refused"), "");
    write_file(Def(name, ".pos.damaged"), "set aside");
    write_file(Def(name, ".pos.refused"), backup(8, 1, 1, 1, 1, 2));
  }
  // Column 0 is the row's caption and column n is sub-item n - 1; at() throws if a row has fewer
  // sub-items, which fails the test instead of reading past the end.
  std::vector<std::string> HistoryColumn(size_t col) {
    std::vector<std::string> out;
    for (const auto& r : globals->views.HistorV.rows) out.push_back(col == 0 ? r.caption : r.sub.at(col - 1));
    return out;
  }
};

// Answers are consumed one per query in the order queued. The first three are refused with one box
// each and the fourth ends the loop, so four queries and three boxes are expected.
TEST_F(BDefTest, AskNameRepeatsUntilValidAndNew) {
  WriteList(list_record("Docs", 0, 1));
  auto def = Make();
  rec.Clear();
  // Once the surrounding blanks and tab are trimmed, the slash is still a character no name may
  // hold.
  rec.QueueAnswer("  a/b \t");
  // 101 characters, one over the limit that the box names.
  rec.QueueAnswer(std::string(101, 'x'));
  // Trimmed, this becomes "Docs", which the list already holds, so the taken-name box follows.
  rec.QueueAnswer(" Docs ");
  rec.QueueAnswer("docs");  // differs only in case: accepted
  EXPECT_EQ(def->AskName("Indique el nombre"), "docs");
  auto boxes = rec.Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].rfind("Caracter no permitido en el nombre de la definición.\nSólo se permiten", 0), 0u);
  EXPECT_EQ(boxes[1],
            "Se supero el máximo de 100 caracteres permitidos para el nombre de una definición de backup.\n");
  EXPECT_EQ(boxes[2], "La definición de copia de seguridad 'Docs' ya existe.\nPor favor, eliga otro nombre.\n");
  auto queries = rec.Calls("query");
  ASSERT_EQ(queries.size(), 4u);
  // The first query's heading stays fixed whatever prompt the caller passes.
  EXPECT_EQ(queries[0].prefix, "Definición de Copia de Seguridad");

  // A cancelled query and an answer of blanks both give no name.
  rec.Clear();
  EXPECT_EQ(def->AskName("p"), "");
  // An answer of only blanks trims down to nothing.
  rec.QueueAnswer("   ");
  EXPECT_EQ(def->AskName("p"), "");
}

// Create writes the record and four empty files; it makes no resume file.
TEST_F(BDefTest, CreateMakesFourEmptyFilesWithIdZeroAndMaximumOne) {
  auto def = Make();
  ASSERT_TRUE(def->Create("Correo", 0, 1));
  EXPECT_EQ(List(), "Correo\n" + u32le(0) + u32le(1));
  for (const char* ext : {".items", ".backups", ".sched", ".filters"}) {
    EXPECT_TRUE(exists(Def("Correo", ext))) << ext;
    EXPECT_EQ(read_file(Def("Correo", ext)), "") << ext;
  }
  EXPECT_FALSE(exists(Def("Correo", ".pos")));
  // The new definition becomes the current one: the box text, the maximum field and global, the id
  // and the file paths all follow it.
  EXPECT_EQ(globals->views.BDefL1.Text(), "Correo");
  EXPECT_EQ(globals->views.MaxFull.text, "1");
  EXPECT_EQ(def->current_def_id, 0u);
  EXPECT_EQ(globals->max_full_copies, 1u);
  EXPECT_EQ(def->ItemsPath, Def("Correo", ".items"));

  // A second one goes to the end of the list; a taken or unusable name changes nothing.
  ASSERT_TRUE(def->Create("Alfa", 0, 1));
  const std::string both = List();
  EXPECT_EQ(both, "Correo\n" + u32le(0) + u32le(1) + "Alfa\n" + u32le(0) + u32le(1));
  // A name already in the list is refused before anything is written.
  EXPECT_FALSE(def->Create("Alfa", 0, 1));
  // A name with a separator would put its files outside etc/bdef; it is refused, and the check
  // below confirms nothing landed in etc.
  EXPECT_FALSE(def->Create("../fuera", 0, 1));
  EXPECT_EQ(List(), both);
  EXPECT_FALSE(exists(Path("etc/fuera.items")));
  // The box is sorted, while the file keeps the records in the order they were appended.
  EXPECT_EQ(globals->views.BDefL1.items, (std::vector<std::string>{"Alfa", "Correo"}));
}

TEST_F(BDefTest, RenameMovesEveryFileAndKeepsIdAndMaximum) {
  WriteList(list_record("Viejo", 77, 3) + list_record("Otra", 5, 2));
  WriteFullDefinition("Viejo");
  auto def = Make();
  // Selects the record whose id is 77.
  def->LoadDefinitions(77);
  ASSERT_EQ(def->CurrentName, "Viejo");
  std::vector<std::string> before;
  // DEFINITION_FILE_EXTS is walked in the same order each time, so before[i] pairs with the same
  // extension after the rename.
  for (const char* ext : DEFINITION_FILE_EXTS) before.push_back(read_file(Def("Viejo", ext)));

  ASSERT_TRUE(def->Rename("Nuevo"));
  int i = 0;
  for (const char* ext : DEFINITION_FILE_EXTS) {
    EXPECT_FALSE(exists(Def("Viejo", ext))) << ext;
    EXPECT_EQ(read_file(Def("Nuevo", ext)), before[i++]) << ext;
  }
  // The record moves to the end with the old id and maximum.
  EXPECT_EQ(List(), list_record("Otra", 5, 2) + list_record("Nuevo", 77, 3));
  EXPECT_EQ(def->CurrentName, "Nuevo");
  EXPECT_EQ(globals->views.BDefL1.Text(), "Nuevo");
  EXPECT_EQ(globals->max_full_copies, 3u);
  // LoadId reads the id back from the rewritten list, proving the moved record kept 77.
  EXPECT_TRUE(def->LoadId());
  EXPECT_EQ(def->current_def_id, 77u);
}

TEST_F(BDefTest, FailedRenameLosesNothing) {
  const std::string list = list_record("Viejo", 77, 3);
  WriteList(list);
  WriteFullDefinition("Viejo");
  std::vector<std::string> before;
  for (const char* ext : DEFINITION_FILE_EXTS) before.push_back(read_file(Def("Viejo", ext)));
  auto def = Make();

  struct Case {
    const char* fault;
    std::string stranger;  // a file already holding one of the new names
    rlim_t size_limit;     // writes past this fail, as on a full disk
  } cases[] = {
      // The fourth move meets a file of that name: the three made are undone and
      // the stranger's file is not overwritten.
      {"destination exists", Def("Nuevo", ".filters"), RLIM_INFINITY},
      // The list cannot be rewritten: every move is undone.
      {"list rewrite fails", "", 4},
  };
  // The same def runs every case, so each failure must leave "Viejo" current and all of its files
  // in place for the next case to try again.
  for (const auto& c : cases) {
    rec.Clear();
    // The stranger is written before the rename so that one of the moves meets an existing file.
    if (!c.stranger.empty()) write_file(c.stranger, "ajeno");
    {
      // The limit lasts only for this block, so the checks below read and compare files with no
      // limit. The 4-byte limit in the second case is below the 14 bytes of the record "Viejo\n"
      // plus two words, so the list cannot be rewritten whole.
      FileSizeLimit limit(c.size_limit);
      EXPECT_FALSE(def->Rename("Nuevo")) << c.fault;
    }
    int i = 0;
    for (const char* ext : DEFINITION_FILE_EXTS) {
      EXPECT_EQ(read_file(Def("Viejo", ext)), before[i++]) << c.fault << " " << ext;
      // The stranger's file exists on purpose and is checked separately below.
      if (Def("Nuevo", ext) != c.stranger) {
        EXPECT_FALSE(exists(Def("Nuevo", ext))) << c.fault << " " << ext;
      }
    }
    if (!c.stranger.empty()) {
      EXPECT_EQ(read_file(c.stranger), "ajeno") << c.fault;
    }
    EXPECT_EQ(List(), list) << c.fault;
    EXPECT_EQ(def->CurrentName, "Viejo") << c.fault;
    // Each failed rename gives exactly one box, starting with "ATENCION: ".
    ASSERT_EQ(rec.Boxes().size(), 1u) << c.fault;
    EXPECT_EQ(rec.Boxes()[0].rfind("ATENCION: ", 0), 0u) << c.fault;
    // Removed so the next case starts with no file at any of the new names.
    if (!c.stranger.empty()) unlink(c.stranger.c_str());
  }
}

TEST_F(BDefTest, DeleteRemovesRecordAndFilesAndSelectsTheFirstLeft) {
  WriteList(list_record("Beta", 2, 1) + list_record("Alfa", 1, 1) + list_record("Gamma", 3, 1));
  // Gamma gets no files; only Alfa's and Beta's are checked.
  WriteFullDefinition("Alfa");
  WriteFullDefinition("Beta");
  auto def = Make();
  ASSERT_EQ(def->CurrentName, "Alfa");  // the box is sorted
  // The list holds Beta, Alfa, Gamma; deleting Alfa must drop only its record and leave the other
  // two in file order.
  ASSERT_TRUE(def->Delete());
  EXPECT_EQ(List(), list_record("Beta", 2, 1) + list_record("Gamma", 3, 1));
  for (const char* ext : DEFINITION_FILE_EXTS) {
    EXPECT_FALSE(exists(Def("Alfa", ext))) << ext;
    EXPECT_TRUE(exists(Def("Beta", ext))) << ext;
  }
  // Sorted, the names left are Beta and Gamma, so Beta is chosen and its items replace Alfa's in
  // the view.
  EXPECT_EQ(def->CurrentName, "Beta");
  EXPECT_EQ(globals->views.BDefL1.items, (std::vector<std::string>{"Beta", "Gamma"}));
  EXPECT_EQ(globals->views.BDefV.rows.size(), 1u);  // Beta's one item
}

TEST_F(BDefTest, LoadDefinitionsSelectsByIdElseTheAlphabeticallyFirst) {
  WriteList(list_record("zeta", 30, 4) + list_record("Alfa", 10, 2) + list_record("beta", 20, 6) +
            list_record("../fuera", 40, 1));
  auto def = Make();
  struct Case {
    uint32_t id;
    std::string selected;
    uint32_t max;
  } cases[] = {{20, "beta", 6}, {30, "zeta", 4}, {999, "Alfa", 2}, {0, "Alfa", 2}};
  for (const auto& c : cases) {
    // The same def is reloaded for each case, so every case must select afresh from the file.
    def->LoadDefinitions(c.id);
    EXPECT_EQ(def->CurrentName, c.selected) << c.id;
    EXPECT_EQ(globals->max_full_copies, c.max) << c.id;
    // The maximum field shows the selected record's second word as decimal text.
    EXPECT_EQ(globals->views.MaxFull.text, std::to_string(c.max)) << c.id;
  }
  // A hand-edited name that would reach outside the folder is never listed.
  EXPECT_EQ(globals->views.BDefL1.items, (std::vector<std::string>{"Alfa", "beta", "zeta"}));
}

TEST_F(BDefTest, AListOfWindows1252NamesIsReadAndRewrittenInUtf8) {
  // As the Windows program writes them: "Año árbol" in Windows-1252, its files too.
  const std::string cp1252 = "A\xF1o \xE1rbol";
  const std::string utf8 = "A\xC3\xB1o \xC3\xA1rbol";
  // "Uno" is plain ASCII and reads the same in both encodings; only the second name gets files.
  WriteList(list_record("Uno", 1, 1) + list_record(cp1252, 7, 2) + list_record("Ma\xF1" "ana \xFC", 8, 1));
  WriteFullDefinition(cp1252);
  const std::string items = read_file(Def(cp1252, ".items"));
  auto def = Make();
  // The one name that is no definition name in either encoding is still refused.
  ASSERT_EQ(rec.Boxes().size(), 1u);
  EXPECT_NE(rec.Boxes()[0].find("nombre de definición no válido"), std::string::npos);
  // Only two names are listed, and the converted name sorts before "Uno".
  EXPECT_EQ(globals->views.BDefL1.items, (std::vector<std::string>{utf8, "Uno"}));
  // The whole list is rewritten in UTF-8, the refused record included, with ids and maximums
  // unchanged.
  EXPECT_EQ(List(),
            list_record("Uno", 1, 1) + list_record(utf8, 7, 2) + list_record("Ma\xC3\xB1" "ana \xC3\xBC", 8, 1));
  // The files are renamed to match the converted name, so the list and the folder agree.
  for (const char* ext : DEFINITION_FILE_EXTS) {
    EXPECT_TRUE(exists(Def(utf8, ext))) << ext;
    EXPECT_FALSE(exists(Def(cp1252, ext))) << ext;
  }
  def->LoadDefinitions(7);
  EXPECT_EQ(def->CurrentName, utf8);
  EXPECT_EQ(globals->max_full_copies, 2u);
  // ItemsPath now names the renamed file, whose bytes the conversion left untouched.
  EXPECT_EQ(read_file(def->ItemsPath), items);
  EXPECT_EQ(globals->views.BDefV.rows.size(), 1u);
}

TEST_F(BDefTest, TornListKeepsTheWholeRecordsAndTheNextWriteRepairsIt) {
  const std::string good = list_record("Uno", 1, 1);
  WriteList(good + "Dos\n" + u32le(2));  // the last record lost its maximum
  auto def = Make();
  // Only the whole record is listed, and the torn tail raises one read-error box.
  EXPECT_EQ(globals->views.BDefL1.items, (std::vector<std::string>{"Uno"}));
  ASSERT_EQ(rec.Boxes().size(), 1u);
  EXPECT_NE(rec.Boxes()[0].find("ATENCION: Error leyendo del fichero"), std::string::npos);
  // An append behind the torn bytes could never be read back: they are dropped.
  ASSERT_TRUE(def->Create("Tres", 0, 1));
  // The appended record follows "Uno" directly, with the 8 torn bytes gone.
  EXPECT_EQ(List(), good + list_record("Tres", 0, 1));
}

TEST_F(BDefTest, LookupsByNameAndId) {
  // A maximum of 0 is a legal stored value and reads back as such.
  WriteList(list_record("Uno", 11, 2) + list_record("Dos", 22, 0));
  auto def = Make();  // selects "Dos"
  ASSERT_TRUE(def->LoadId());
  EXPECT_EQ(def->current_def_id, 22u);
  ASSERT_TRUE(def->LoadMaxFullCopies());
  EXPECT_EQ(globals->max_full_copies, 0u);
  EXPECT_EQ(def->NameById(11), "Uno");
  EXPECT_EQ(def->NameById(22), "Dos");
  // An id that no record carries gives an empty name.
  EXPECT_EQ(def->NameById(33), "");

  // Without the list: failure, no name, and a red line.
  unlink(Path("etc/bdef/bdef").c_str());
  rec.Clear();
  EXPECT_FALSE(def->LoadId());
  // The failed LoadId leaves the id at 0, not at the 22 loaded before.
  EXPECT_EQ(def->current_def_id, 0u);
  EXPECT_EQ(def->NameById(11), "");
  // The two failing calls above are expected to leave two red lines between them.
  EXPECT_EQ(rec.Lines(clRed).size(), 2u);
}

// A number is stored in the current record only; any other text is refused and the
// field keeps what was typed (the stored value stays the last number).
TEST_F(BDefTest, SaveMaxFullCopiesRewritesOnlyTheCurrentRecord) {
  WriteList(list_record("Alfa", 1, 1) + list_record("Beta", 2, 1));
  auto def = Make();  // Alfa
  struct Case {
    std::string typed;
    uint32_t stored;
  } cases[] = {{"7", 7}, {"12", 12}, {"x", 12}, {"", 12}, {"-1", 12}, {"3a", 12}, {"05", 5}, {"0", 0}};
  for (const auto& c : cases) {
    globals->views.MaxFull.text = c.typed;
    def->SaveMaxFullCopies();
    EXPECT_EQ(globals->max_full_copies, c.stored) << c.typed;
    EXPECT_EQ(globals->views.MaxFull.text, c.typed) << "never rewritten";
    // Only Alfa's maximum word changes; Beta's record keeps its 1.
    EXPECT_EQ(List(), list_record("Alfa", 1, c.stored) + list_record("Beta", 2, 1)) << c.typed;
  }
}

TEST_F(BDefTest, PruneRunsOneDeletionPerSurplusFullCopyUntilOneDeletesNothing) {
  auto def = Make();
  int runs = 0;
  int fail_at = 0;  // the run that deletes nothing (0: none)
  std::vector<std::string> paths;
  std::vector<uint64_t> spared;
  // The deletion service is replaced, so no file is touched; each run records the path it was
  // given and the chain it was told to spare.
  services().delete_oldest_full = [&](const std::string& path, uint64_t running_chain) {
    paths.push_back(path);
    spared.push_back(running_chain);
    // runs is incremented before the comparison, so the first run is 1 and a fail_at of 0 never
    // matches.
    return ++runs != fail_at;
  };
  // Traced: 5 copies with maximum 3 take 2 runs and leave 3; a maximum of 0 means no runs at any
  // count; 3 or 2 copies under maximum 3 need none; 6 copies with maximum 2 want 4 runs but stop
  // at the failing one, so a failure at run 2 leaves 5 and a failure at run 1 leaves 6.
  struct Case {
    uint32_t count, max, runs, fail_at;
  } cases[] = {{5, 3, 2, 0}, {5, 0, 0, 0}, {3, 3, 0, 0}, {2, 3, 0, 0}, {1, 0, 0, 0}, {6, 2, 2, 2}, {6, 2, 1, 1}};
  for (const auto& c : cases) {
    runs = 0;
    fail_at = static_cast<int>(c.fail_at);
    paths.clear();
    spared.clear();
    globals->max_full_copies = c.max;
    rec.Clear();
    // 42 stands for the chain of the running copy and is passed through to each deletion.
    const uint32_t left = def->PruneFullCopies(c.count, 42);
    // A run that deletes nothing ends the pruning and is not counted as a copy gone.
    const uint32_t gone = c.fail_at ? c.runs - 1 : c.runs;
    EXPECT_EQ(runs, static_cast<int>(c.runs)) << c.count << "/" << c.max;
    EXPECT_EQ(left, c.count - gone) << c.count << "/" << c.max;
    // One status call per run, the failing run included.
    EXPECT_EQ(rec.Calls("status").size(), c.runs) << c.count << "/" << c.max;
    for (const auto& p : paths) EXPECT_EQ(p, def->BackupsPath);
    for (uint64_t chain : spared) EXPECT_EQ(chain, 42u) << "the running copy is never the one deleted";
  }
}

TEST_F(BDefTest, StoredItemsCoverPaths) {
  auto def = Make();
  ASSERT_TRUE(def->Create("D", 0, 1));
  // A folder item's stored path ends in a slash; a file item's two paths are equal.
  ASSERT_TRUE(def->AppendItem(7, "/home/u/docs", "/home/u/docs/"));
  ASSERT_TRUE(def->AppendItem(9, "/home/u/a.txt", "/home/u/a.txt"));
  struct Case {
    const char* path;
    bool covered;
    const char* fault;
  } cases[] = {
      {"/home/u/docs/", true, "the folder itself"},
      {"/home/u/docs/sub/x.doc", true, "below the folder"},
      {"/home/u/docsx", false, "a sibling that shares the folder's name as prefix"},
      {"/home/u/", false, "the parent"},
      {"/home/u/a.txt", true, "the file itself"},
      {"/home/u/a.txt.bak", false, "a file item covers no longer path"},
      {"/home/u/a.txt/x", false, "nothing lies below a file item"},
      {"/home/U/docs/x", false, "case counts"},
  };
  // A folder item covers itself and anything below its slash, matched as an exact, case-sensitive
  // prefix; a file item covers only its own path.
  for (const auto& c : cases) EXPECT_EQ(def->HasItem(c.path), c.covered) << c.fault;
}

TEST_F(BDefTest, AddAndRemoveItems) {
  auto def = Make();
  ASSERT_TRUE(def->Create("D", 0, 1));
  auto& rows = globals->views.BDefV.rows;
  def->AddItem("/srv/b/", 7);
  def->AddItem("/srv/a.txt", 9);
  def->AddItem("/", 3);
  ASSERT_EQ(rows.size(), 3u);
  // Rows are sorted by caption, and a folder's caption drops its trailing slash, except for "/",
  // which would otherwise be empty.
  EXPECT_EQ(rows[0].caption, "/");
  EXPECT_EQ(rows[1].caption, "/srv/a.txt");
  EXPECT_EQ(rows[2].caption, "/srv/b");
  EXPECT_EQ(rows[2].image, 7);
  const std::string stored = read_file(def->ItemsPath);
  // The file keeps insertion order, not the view's sort; each folder record holds its caption
  // without the slash, then the path with it.
  EXPECT_EQ(stored, "/srv/b\n/srv/b/\n" + u32le(7) + "/srv/a.txt\n/srv/a.txt\n" + u32le(9) + "/\n/\n" + u32le(3));

  // Three refused adds: a path already covered by a folder item, a 260-character path, and a path
  // holding a line feed, which would split its record across lines. Each gives one box and writes
  // nothing.
  struct Refused {
    std::string path;
    const char* box_start;
  } refused[] = {
      {"/srv/b/c/d.txt", "El elemento '/srv/b/c/d.txt' ya forma parte de esta definición"},
      {"/" + std::string(259, 'x'), "ATENCION: La ruta '/"},
      {"/srv/linea\nrota", "ATENCION: La ruta '/srv/linea"},
  };
  def->RemoveSelectedItems();  // nothing selected: nothing happens
  for (const auto& r : refused) {
    rec.Clear();
    def->AddItem(r.path, 9);
    ASSERT_EQ(rec.Boxes().size(), 1u) << r.path;
    // The box must start with the given text.
    EXPECT_EQ(rec.Boxes()[0].rfind(r.box_start, 0), 0u) << rec.Boxes()[0];
  }
  // The items file is byte for byte what it was before the refused adds.
  EXPECT_EQ(read_file(def->ItemsPath), stored);

  rows[0].selected = rows[2].selected = true;  // "/" and "/srv/b"
  def->RemoveSelectedItems();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].caption, "/srv/a.txt");
  // The remaining record is rewritten alone, in the same layout.
  EXPECT_EQ(read_file(def->ItemsPath), "/srv/a.txt\n/srv/a.txt\n" + u32le(9));
  def->Select();  // the file reads back the same
  ASSERT_EQ(rows.size(), 1u);
  // The image survives the round trip through the file.
  EXPECT_EQ(rows[0].image, 9);
}

TEST_F(BDefTest, HistoryViewNewestFirstWithSeparatorsAndMarks) {
  WriteList(list_record("H", 1, 1));
  write_file(Def("H", ".sched"), "");
  const std::string f1 = backup(100, 1, 1, 0, 20070101080000, 20070101090000);
  const std::string i1 = backup(100, 2, 2, 1, 20070102080000, 20070102081500);
  const std::string f2 = backup(200, 1, 1, 0, 20070103080000, 20070103093000);
  // Chain 100 holds a full copy and an incremental; chain 200 holds one full copy.
  write_file(Def("H", ".backups"), f1 + i1 + f2);
  // A 40-byte record naming chain 200, id 1, followed by 136 zero bytes, 176 bytes in all; it
  // matches f2, whose row is then marked interrupted.
  write_file(Def("H", ".pos"), backup(200, 1, 1, 1, 0, 0) + std::string(136, '\0'));
  auto def = Make();

  // Rows run newest first, and a separator row follows each full copy, closing its chain; each
  // column's separator has its own width (34, 34, 21, 19, 11 dashes).
  const std::string sep(34, '-');
  EXPECT_EQ(HistoryColumn(0), (std::vector<std::string>{"2007/01/03 08:00:00", sep, "2007/01/02 08:00:00",
                                                         "2007/01/01 08:00:00", sep}));
  EXPECT_EQ(HistoryColumn(1), (std::vector<std::string>{"2007/01/03 09:30:00", sep, "2007/01/02 08:15:00",
                                                         "2007/01/01 09:00:00", sep}));
  // Column 2 shows chain and id as chain/id.
  EXPECT_EQ(HistoryColumn(2), (std::vector<std::string>{"200/1", std::string(21, '-'), "100/2", "100/1",
                                                         std::string(21, '-')}));
  // Type 1 shows as COMPLETA and type 2 as Incremental.
  EXPECT_EQ(HistoryColumn(3), (std::vector<std::string>{"COMPLETA", std::string(19, '-'), "Incremental",
                                                         "COMPLETA", std::string(19, '-')}));
  // F2 is the resume file's backup; I1 carries its own mark.
  EXPECT_EQ(HistoryColumn(4), (std::vector<std::string>{"INT", std::string(11, '-'), "INT", "OK",
                                                         std::string(11, '-')}));
  std::vector<int64_t> data;
  for (const auto& r : globals->views.HistorV.rows) data.push_back(r.data);
  EXPECT_EQ(data, (std::vector<int64_t>{80, 0, 40, 0, 0}));
  // Both type-1 records are counted as full copies.
  EXPECT_EQ(def->full_copy_count, 2u);
  EXPECT_TRUE(exists(Def("H", ".pos")));
  // A resume file that matches a record raises no red line.
  EXPECT_TRUE(rec.Lines(clRed).empty());

  // A resume file that belongs to no backup of the history goes.
  write_file(Def("H", ".pos"), backup(300, 1, 1, 1, 0, 0));
  // LoadHistory re-reads both files on the existing def.
  def->LoadHistory();
  EXPECT_FALSE(exists(Def("H", ".pos")));
  EXPECT_EQ(HistoryColumn(4)[0], "OK");
}

TEST_F(BDefTest, TornHistoryAndResumeFilesAreReportedNeverFatal) {
  WriteList(list_record("H", 1, 1));
  write_file(Def("H", ".sched"), "");
  const std::string f1 = backup(100, 1, 1, 0, 20070101080000, 20070101090000);
  const std::string i1 = backup(100, 2, 2, 0, 20070102080000, 20070102081500);
  // Traced: 41 bytes hold one whole record and a stray byte, so that record alone shows; 81 bytes
  // hold two records and a byte; a 10-byte resume file is shorter than any record; 5 bytes hold no
  // record at all. Each case expects exactly one red line.
  struct Case {
    const char* fault;
    std::string history;
    std::string resume;  // empty: no resume file
    std::vector<std::string> starts;
    uint32_t fulls;
    bool resume_kept;
  } cases[] = {
      {"41-byte history: the whole record shows", f1 + "x", "", {"2007/01/01 08:00:00", std::string(34, '-')}, 1, false},
      {"81-byte history: read from the last whole record", f1 + i1 + "x", "",
       {"2007/01/02 08:00:00", "2007/01/01 08:00:00", std::string(34, '-')}, 1, false},
      {"10-byte resume file: treated as absent and kept", f1, std::string(10, '\7'),
       {"2007/01/01 08:00:00", std::string(34, '-')}, 1, true},
      {"history shorter than a record", "short", "", {}, 0, false},
  };
  for (const auto& c : cases) {
    write_file(Def("H", ".backups"), c.history);
    // Any resume file left by the previous case is removed before this case writes its own.
    unlink(Def("H", ".pos").c_str());
    if (!c.resume.empty()) write_file(Def("H", ".pos"), c.resume);
    rec.Clear();
    // A new def for each case, since construction loads the history.
    auto def = Make();
    EXPECT_EQ(HistoryColumn(0), c.starts) << c.fault;
    EXPECT_EQ(def->full_copy_count, c.fulls) << c.fault;
    EXPECT_EQ(rec.Lines(clRed).size(), 1u) << c.fault;
    // Where no resume file was written none may appear, and the 10-byte one must survive being
    // ignored.
    EXPECT_EQ(exists(Def("H", ".pos")), c.resume_kept) << c.fault;
    if (!c.resume.empty()) {
      // An unusable resume file marks nothing, so the newest row reads OK.
      EXPECT_EQ(HistoryColumn(4)[0], "OK") << c.fault;
    }
  }

  // A missing history is a red line and an empty view, not the end of the program.
  unlink(Def("H", ".backups").c_str());
  rec.Clear();
  auto def = Make();
  EXPECT_TRUE(globals->views.HistorV.rows.empty());
  ASSERT_EQ(rec.Lines(clRed).size(), 1u);
  // The red line starts with the name of the failing call.
  EXPECT_EQ(rec.Lines(clRed)[0].rfind("ERROR: fopen(", 0), 0u);
}

// A full disk during each write: the previous files stay whole, the user is told.
TEST_F(BDefTest, FailedWritesLeaveThePreviousFilesIntact) {
  WriteList(list_record("Alfa", 1, 1));
  WriteFullDefinition("Alfa");
  // Two items, /a and /b.txt, so removing one still leaves a record to rewrite.
  write_file(Def("Alfa", ".items"), "/a\n/a/\n" + u32le(7) + "/b.txt\n/b.txt\n" + u32le(9));
  // Two history records replace the single one written by WriteFullDefinition.
  write_file(Def("Alfa", ".backups"), backup(1, 1, 1, 0, 1, 1) + backup(2, 1, 1, 0, 2, 2));
  auto def = Make();
  // Joins the list and every file of the definition into one string, so a change to any byte
  // anywhere fails the comparison.
  auto snapshot = [&] {
    std::string all = List();
    for (const char* ext : DEFINITION_FILE_EXTS) all += "|" + read_file(Def("Alfa", ext));
    return all;
  };
  const std::string before = snapshot();
  const rlim_t items_size = read_file(Def("Alfa", ".items")).size();
  const rlim_t list_size = List().size();
  // Traced: the added item's record is longer than 5 bytes, so a write over the old items file
  // passes the limit partway; the new record "Beta\n" plus two words is 13 bytes, also past 5
  // spare bytes; the 13-byte list "Alfa\n" plus two words meets a limit of 12; removing /a leaves
  // the 18-byte /b.txt record, also past 12.
  struct Case {
    const char* what;
    rlim_t size_limit;  // a limit past the old size makes the write stop half-way
    std::function<void()> run;
    std::function<void()> check;
  } cases[] = {
      {"append an item", items_size + 5, [&] { def->AddItem("/otro/fichero/con/nombre/largo.txt", 9); },
       [&] { EXPECT_EQ(globals->views.BDefV.rows.size(), 2u); }},
      {"create a definition", list_size + 5, [&] { EXPECT_FALSE(def->Create("Beta", 0, 1)); },
       [&] {
         EXPECT_FALSE(exists(Def("Beta", ".items")));
         EXPECT_EQ(globals->views.BDefL1.items.size(), 1u);
       }},
      {"save the maximum", 12,
       [&] {
         globals->views.MaxFull.text = "9";
         def->SaveMaxFullCopies();
       },
       [] {}},
      {"remove an item", 12,
       [&] {
         globals->views.BDefV.rows[0].selected = true;
         def->RemoveSelectedItems();
         // Cleared so the view's selection is back as it was.
         globals->views.BDefV.rows[0].selected = false;
       },
       [&] { EXPECT_EQ(globals->views.BDefV.rows.size(), 2u); }},
  };
  for (const auto& c : cases) {
    rec.Clear();
    {
      FileSizeLimit limit(c.size_limit);
      // run() stays inside the block, so the limit is lifted before the snapshot reads the files
      // back.
      c.run();
    }
    EXPECT_EQ(snapshot(), before) << c.what;
    // Each failure is reported exactly once, as either a box or a red line.
    EXPECT_EQ(rec.Boxes().size() + rec.Lines(clRed).size(), 1u) << c.what;
    // The window must match the unchanged files: no row added and none removed.
    c.check();
  }
  // No temporary file is left behind.
  std::string names;
  // Only file names are collected; a leftover temporary file would carry ".tmp" in its name.
  for (const auto& e : std::filesystem::directory_iterator(Path("etc/bdef"))) names += e.path().filename().string() + " ";
  EXPECT_EQ(names.find(".tmp"), std::string::npos) << names;
}

}  // namespace
}  // namespace brisko::test
