// Filters: matching paths, the filters file and the user filter file, and the
// failures that must keep what loads.
#include "core/filters.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/bdef.h"
#include "core/globals.h"
#include "platform/little_endian.h"
#include "support/file_size_limit.h"
#include "support/fixture.h"

namespace brisko::test {
namespace {

// A filters-file record built by hand from the stored layout.
std::string stored_filter(uint32_t type, const std::string& path, const std::string& ext = "",
                          const std::string& name = "", uint64_t size = 0, uint8_t cmp = 0, uint32_t offset = 0) {
  // The record body is the path with its NUL; for the extensions kind the list and its own NUL
  // follow, and other kinds carry no list bytes at all.
  std::string body = path + '\0';
  if (type == FILTER_EXTENSIONS) body += ext + '\0';
  // The fixed part is 60 bytes, so a path "/good" (5 bytes plus NUL) gives a total of 66.
  uint32_t total = 60 + static_cast<uint32_t>(body.size());
  std::string name20 = name;
  // The name field is exactly 20 bytes: shorter names are padded with NULs and longer ones are
  // cut.
  name20.resize(20, '\0');
  // Fields in order: length, offset, length again, name, kind, 64-bit size, comparison byte and 15
  // zero bytes, adding to 60 (4+4+4+20+4+8+1+15), then the body; the offset defaults to 0, which
  // fits only a file's first record.
  return u32le(total) + u32le(offset) + u32le(total) + name20 + u32le(type) + u64le(size) + static_cast<char>(cmp) +
         std::string(15, '\0') + body;
}

// Builds the in-memory form of a filter; its comparison defaults to CMP_GT, whereas stored_filter
// writes 0 unless told otherwise.
FilterRecord filter(uint32_t type, const std::string& path, const std::string& ext = "", const std::string& name = "",
                    uint64_t size = 0, uint8_t cmp = CMP_GT) {
  FilterRecord f;
  f.Type = type;
  f.Path = path;
  // Only the extensions kind gets a list of its own, so a user-filter record keeps ExtList in its
  // default state until loading links it to a named list.
  if (type == FILTER_EXTENSIONS) f.ExtList = ext;
  f.Name = name;
  f.Size = size;
  f.Comparison = cmp;
  return f;
}


class FiltersTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // The user filter file is named in the program's backslash form, relative to the program
    // folder, so it lives in the etc folder made below.
    globals->cfg.USER_FILTERS_FILE = "etc\\user_filters.txt";
    mkdir(Path("etc").c_str(), 0755);
    mkdir(Path("etc/bdef").c_str(), 0755);
    // data/ holds the files that the matching tests stat.
    mkdir(Path("data").c_str(), 0755);
  }
  // The definition is wired to the global views, so filter rows added or loaded show up in
  // globals->views.FiltersView.
  void MakeDef() {
    auto& v = globals->views;
    def = std::make_unique<TBRDef>(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
    ASSERT_TRUE(def->Create("F", 0, 1));
  }
  std::string Data(const std::string& rel) { return Path("data/" + rel); }
  void MakeFile(const std::string& rel, off_t size) {
    int fd = open(Data(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << rel;
    ASSERT_EQ(ftruncate(fd, size), 0) << rel;  // sparse: a 5 GiB file costs nothing
    close(fd);
  }
  // filters_add takes its input from CurrentFilter, so the record is placed there first; the
  // result tells whether it was stored.
  bool Add(FilterRecord f) {
    def->CurrentFilter = std::move(f);
    return filters_add(*def);
  }
  // Paths come in the definition's in-memory order, which is file order after a load.
  std::vector<std::string> LoadedPaths() {
    std::vector<std::string> out;
    for (const auto& f : def->Filters) out.push_back(f.Path);
    return out;
  }
  std::string FiltersFile() { return read_file(def->FiltersPath); }

  std::unique_ptr<TBRDef> def;
};

// A path ending in '/' is a folder filter covering itself and everything below it; a path without
// it matches only that exact path.
TEST_F(FiltersTest, PathTestFolderCoversItselfAndBelowFileOnlyItself) {
  MakeDef();
  def->Filters = {filter(FILTER_EXCLUDE, "/d/a/"), filter(FILTER_EXCLUDE, "/d/f.txt")};
  struct Case {
    const char* path;
    int filter;  // index of the excluding filter, -1 none
    const char* fault;
  } cases[] = {
      {"/d/a/", 0, "the folder's own path"},
      {"/d/a/b/c.doc", 0, "deep below the folder"},
      {"/d/ab", -1, "a sibling whose name starts like the folder"},
      {"/d/a", -1, "the folder's path without its '/' is another path"},
      {"/d/f.txt", 1, "the file itself"},
      {"/d/f.txt2", -1, "a file filter covers no longer path"},
      {"/d/f.txt/", -1, "nor anything below it"},
      {"/D/a/x", -1, "paths compare with case"},
      {"/d/", -1, "the parent"},
  };
  for (const auto& c : cases) {
    // The index comes from pointer subtraction against Filters.data(), so "/d/f.txt", matched by
    // the second filter, gives 1, and no match gives -1.
    const FilterRecord* m = filter_match(*def, c.path);
    EXPECT_EQ(m ? static_cast<int>(m - def->Filters.data()) : -1, c.filter) << c.fault;
  }
  // With an empty filter list every path yields nullptr.
  def->Filters.clear();
  EXPECT_EQ(filter_match(*def, "/d/a/"), nullptr) << "no filters, no match";
}

TEST_F(FiltersTest, SizeFiltersCompareTheTrue64BitSize) {
  MakeDef();
  MakeFile("s1000", 1000);
  MakeFile("s1024", 1024);
  // 5 GiB is 5368709120 bytes and lies above gib4, so the comparisons against 4 GiB tell a full
  // 64-bit size from a cut one.
  MakeFile("s5g", 5LL << 30);
  mkdir(Data("sub").c_str(), 0755);
  const std::string folder = Path("data/");
  const uint64_t gib4 = 4ULL << 30;
  struct Case {
    uint8_t cmp;
    uint64_t limit;
    bool s1000, s1024, s5g;
  } cases[] = {
      {CMP_LT, 1024, true, false, false},  {CMP_LE, 1024, true, true, false},
      {CMP_EQ, 1024, false, true, false},  {CMP_GT, 1024, false, false, true},
      {CMP_GE, 1024, false, true, true},   {CMP_GE, 0, true, true, true},
      {CMP_GT, gib4, false, false, true},  // a 32-bit length would read 5 GiB as 1 GiB
      {CMP_EQ, 5ULL << 30, false, false, true}, {CMP_LT, gib4, true, true, false},
  };
  for (const auto& c : cases) {
    // Each case sets one size filter on the data folder with its trailing '/', so every file below
    // falls under it and only the comparison decides.
    def->Filters = {filter(FILTER_SIZE, folder, "", "", c.limit, c.cmp)};
    std::string what = std::to_string(c.cmp) + " " + std::to_string(c.limit);
    EXPECT_EQ(filter_match(*def, Data("s1000")) != nullptr, c.s1000) << what;
    EXPECT_EQ(filter_match(*def, Data("s1024")) != nullptr, c.s1024) << what;
    EXPECT_EQ(filter_match(*def, Data("s5g")) != nullptr, c.s5g) << what;
    EXPECT_EQ(filter_match(*def, Data("sub/")), nullptr) << "a folder is never sized: " << what;
    // A file that cannot be found is never matched and, as the check after the loop shows, raises
    // no red line.
    EXPECT_EQ(filter_match(*def, Data("missing")), nullptr) << "a missing file: " << what;
  }
  EXPECT_TRUE(rec.Lines(clRed).empty());
}

TEST_F(FiltersTest, ExtensionListsOwnAndNamed) {
  // DOCS has the list " doc "; VACIO has a name and no list at all.
  write_file(Path("etc/user_filters.txt"), "DOCS doc \nVACIO\n");
  MakeDef();
  // Case and dots vary: "x." has an empty extension and "y.doc txt" has the extension "doc txt",
  // which neither list holds.
  for (const char* f : {"a.DOC", "b.docx", "noext", "c.txt", "x.", "d.Txt", "y.doc txt"}) MakeFile(f, 10);
  mkdir(Data("dir.d").c_str(), 0755);
  // A folder named like a .doc file is not excluded, and the file inside "dir.d" has no extension
  // of its own.
  mkdir(Data("e.doc").c_str(), 0755);
  MakeFile("dir.d/file", 10);
  const std::string folder = Path("data/");
  struct Case {
    FilterRecord f;
    std::vector<std::string> excluded;
    const char* what;
  } cases[] = {
      {filter(FILTER_EXTENSIONS, folder, " doc txt "), {"a.DOC", "c.txt", "d.Txt"}, "own list, any case"},
      {filter(FILTER_USER, folder, "", "DOCS"), {"a.DOC"}, "a user filter's list"},
      {filter(FILTER_USER, folder, "", "VACIO"), {}, "a user filter with no list"},
      {filter(FILTER_USER, folder, "", "BORRADO"), {}, "a user filter that no longer exists"},
  };
  const std::vector<std::string> all = {"a.DOC", "b.docx",     "noext",  "c.txt",    "x.",
                                        "d.Txt", "dir.d/file", "e.doc/", "y.doc txt"};
  // Each case adds one filter, reloads, checks every name and then deletes the filter, so the next
  // case starts from an empty file.
  for (auto& c : cases) {
    ASSERT_TRUE(Add(c.f)) << c.what;
    filters_load(*def);  // links named filters to the user filters
    ASSERT_EQ(def->FilterCount(), 1) << c.what;
    std::vector<std::string> got;
    for (const auto& name : all)
      if (filter_match(*def, Data(name))) got.push_back(name);
    EXPECT_EQ(got, c.excluded) << c.what;
    // Selecting the single row and deleting it empties both the table and the file.
    def->FiltersView->rows[0].selected = true;
    filters_delete_selected(*def);
  }
  // The first filter in order decides.
  def->Filters = {filter(FILTER_EXTENSIONS, folder, " doc "), filter(FILTER_EXCLUDE, folder)};
  // "a.DOC" is covered by both filters, and the one earlier in the list is returned.
  EXPECT_EQ(filter_match(*def, Data("a.DOC")), &def->Filters[0]);
  // "c.txt" is not in the " doc " list, so only the folder exclusion covers it.
  EXPECT_EQ(filter_match(*def, Data("c.txt")), &def->Filters[1]);
}

TEST_F(FiltersTest, AddedFiltersAreStoredFieldByFieldAndLoadBack) {
  write_file(Path("etc/user_filters.txt"), "DOCS doc \n");
  MakeDef();
  ASSERT_TRUE(Add(filter(FILTER_EXTENSIONS, "/home/u/", " doc txt ")));
  // The first record matches stored_filter byte for byte, with offset 0.
  EXPECT_EQ(FiltersFile(), stored_filter(FILTER_EXTENSIONS, "/home/u/", " doc txt "));
  const size_t first = FiltersFile().size();
  ASSERT_TRUE(Add(filter(FILTER_SIZE, "/srv/", "", "", 1024, CMP_GE)));
  ASSERT_TRUE(Add(filter(FILTER_USER, "/var/x/", "", "DOCS")));
  ASSERT_TRUE(Add(filter(FILTER_EXCLUDE, "/tmp/a.txt")));
  // The second record's offset field holds the byte where it starts, which is the size of the
  // first record.
  const std::string size_record =
      stored_filter(FILTER_SIZE, "/srv/", "", "", 1024, CMP_GE, static_cast<uint32_t>(first));
  EXPECT_EQ(FiltersFile().substr(first, size_record.size()), size_record);

  // Reloading rebuilds Filters and the view rows from the file.
  filters_load(*def);
  ASSERT_EQ(def->FilterCount(), 4);
  struct Want {
    std::string path, text;
  } want[] = {{"/home/u/", "EXCLUIR: doc txt "},
              {"/srv/", "EXCLUIR FICHEROS >= 1.00 KB"},
              {"/var/x/", "EXCLUIR DOCS"},
              {"/tmp/a.txt", "EXCLUIR"}};
  const auto& rows = globals->views.FiltersView.rows;
  ASSERT_EQ(rows.size(), 4u);
  // Each record starts where the previous one ends, so the offsets accumulate RecordLength by
  // RecordLength and finish at the file's size.
  uint32_t offset = 0;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i].caption, want[i].path);
    EXPECT_EQ(rows[i].sub, std::vector<std::string>{want[i].text});
    // A row's data is the filter's index in Filters.
    EXPECT_EQ(rows[i].data, static_cast<int64_t>(i));
    EXPECT_EQ(rows[i].image, 25);
    EXPECT_EQ(def->Filters[i].FileOffset, offset);
    offset += def->Filters[i].RecordLength;
  }
  EXPECT_EQ(offset, FiltersFile().size());
  EXPECT_EQ(def->Filters[1].Size, 1024u);
  EXPECT_EQ(def->Filters[1].Comparison, CMP_GE);
  // The user filter has no list of its own; after the load it carries the DOCS list from the user
  // file, " doc ".
  EXPECT_EQ(def->Filters[2].ExtList.text(), std::optional<std::string>(" doc "));
}

TEST_F(FiltersTest, WhatLoadingWouldRejectIsRefusedAtAdd) {
  MakeDef();
  ASSERT_TRUE(Add(filter(FILTER_EXCLUDE, "/ok")));
  // The snapshot proves that no refused add touches the file.
  const std::string stored = FiltersFile();
  FilterRecord bad_type = filter(FILTER_EXCLUDE, "/x");
  bad_type.Type = 7;
  struct Case {
    FilterRecord f;
    const char* fault;
  } cases[] = {
      {filter(FILTER_EXCLUDE, "relativo/"), "a relative path"},
      {filter(FILTER_EXCLUDE, ""), "no path"},
      {filter(FILTER_EXCLUDE, "/" + std::string(259, 'p')), "a path past 259 bytes is never cut"},
      {filter(FILTER_EXCLUDE, std::string("/a\0b", 4)), "a NUL inside the path"},
      {filter(FILTER_EXTENSIONS, "/x/", "doc"), "a list without its blanks"},
      {filter(FILTER_EXTENSIONS, "/x/", " DOC "), "capitals in a list"},
      {filter(FILTER_EXTENSIONS, "/x/", " abcdefghijk "), "an 11-character extension"},
      {filter(FILTER_SIZE, "/x/", "", "", 1, 9), "an unknown comparison"},
      {filter(FILTER_USER, "/x/", "", "docs"), "a lower-case user filter name"},
      {filter(FILTER_USER, "/x/", "", std::string(17, 'A')), "a 17-character user filter name"},
      {bad_type, "an unknown kind"},
  };
  // Each refusal shows exactly one box with the same opening, leaves the file as it was and keeps
  // the single filter; rec is cleared so boxes are counted per case.
  for (const auto& c : cases) {
    rec.Clear();
    EXPECT_FALSE(Add(c.f)) << c.fault;
    ASSERT_EQ(rec.Boxes().size(), 1u) << c.fault;
    EXPECT_EQ(rec.Boxes()[0].rfind("ATENCION: Filtro no válido para '", 0), 0u) << c.fault;
    EXPECT_EQ(FiltersFile(), stored) << c.fault;
    EXPECT_EQ(def->FilterCount(), 1) << c.fault;
  }
}

TEST_F(FiltersTest, The129thFilterIsRefused) {
  MakeDef();
  // MAX_FILTERS adds with distinct paths all succeed.
  for (int i = 0; i < MAX_FILTERS; ++i) ASSERT_TRUE(Add(filter(FILTER_EXCLUDE, "/f" + std::to_string(i)))) << i;
  const std::string stored = FiltersFile();
  rec.Clear();
  // One more is refused with a box; file, table and view stay at 128, and a reload reads back the
  // same 128.
  EXPECT_FALSE(Add(filter(FILTER_EXCLUDE, "/una/mas")));
  EXPECT_EQ(rec.Boxes(), std::vector<std::string>{"ATENCION: No se pueden añadir más filtros.\r\nSe permite un "
                                                  "máximo de 128 filtros por definición.\n"});
  EXPECT_EQ(FiltersFile(), stored);
  EXPECT_EQ(def->FilterCount(), 128);
  EXPECT_EQ(globals->views.FiltersView.rows.size(), 128u);
  filters_load(*def);
  EXPECT_EQ(def->FilterCount(), 128);
}

TEST_F(FiltersTest, DeletingSeveralRowsInOnePassKeepsTheOthersIntact) {
  MakeDef();
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(Add(filter(FILTER_EXTENSIONS, "/f" + std::to_string(i) + "/", " e" + std::to_string(i) + " ")));
  // Each record's bytes as first written, by path.
  std::map<std::string, std::string> written;
  // Each record's bytes are captured by its FileOffset and RecordLength before any deletion.
  for (const auto& f : def->Filters) written[f.Path] = FiltersFile().substr(f.FileOffset, f.RecordLength);
  struct Case {
    std::vector<size_t> rows;
    std::vector<std::string> left;
  } cases[] = {
      {{5, 2}, {"/f0/", "/f1/", "/f3/", "/f4/", "/f6/"}},
      {{0, 4}, {"/f1/", "/f3/", "/f4/"}},  // the first row and the last
  };
  for (const auto& c : cases) {
    // Row indices refer to the table left by the previous case: in the second case rows 0 and 4
    // are "/f0/" and "/f6/" among the five left; selecting 5 before 2 shows that order does not
    // matter.
    for (size_t r : c.rows) globals->views.FiltersView.rows[r].selected = true;
    filters_delete_selected(*def);
    EXPECT_EQ(LoadedPaths(), c.left);
    std::string kept;
    // What remains is the survivors' original bytes in order, so a record that moves forward keeps
    // its stored offset word unchanged.
    for (const auto& p : c.left) kept += written[p];
    EXPECT_EQ(FiltersFile(), kept);
  }
  EXPECT_TRUE(rec.Lines(clRed).empty());
}

TEST_F(FiltersTest, MalformedFilesKeepTheGoodRecordsAndAnAddRepairsThem) {
  MakeDef();
  // Every case file starts with this well-formed record, so each one must still load "/good".
  const std::string good = stored_filter(FILTER_EXCLUDE, "/good");
  const std::string second = stored_filter(FILTER_EXCLUDE, "/second");
  std::string no_nul = stored_filter(FILTER_EXCLUDE, "/abc");
  // The last byte, the path's NUL, is overwritten, so the path never ends inside its record.
  no_nul.back() = 'x';
  std::string left_over = stored_filter(FILTER_EXCLUDE, "/abc");
  // Raising the first length byte by 2 turns 65 into 67, and the two bytes appended make the file
  // that long, so the record holds bytes beyond its strings.
  left_over[0] = static_cast<char>(left_over[0] + 2);
  left_over += "zz";
  // A 60-byte fixed part (length word plus 56 zero bytes) and a body of 8192 text bytes and a NUL,
  // 8253 in all: complete, and rejected only for its text length.
  std::string huge = u32le(60 + 8193) + std::string(56, '\0') + std::string(8192, 'p') + '\0';
  struct Case {
    std::string tail;
    std::vector<std::string> loaded;
    const char* fault;
  } cases[] = {
      {u32le(59) + std::string(55, '\0'), {"/good"}, "fewer than 56 bytes for the image"},
      {u32le(60) + std::string(56, '\0'), {"/good"}, "nothing after the image"},
      {no_nul, {"/good"}, "a path without its NUL"},
      {left_over, {"/good"}, "bytes left over after the strings"},
      {second.substr(0, second.size() - 3), {"/good"}, "a torn last record"},
      {std::string("\x10\x00", 2), {"/good"}, "a torn length word"},
      {huge, {"/good"}, "text past 8192 bytes"},
      {stored_filter(9, "/kind9") + second, {"/good", "/second"}, "an unknown kind is skipped, the next loads"},
  };
  for (const auto& c : cases) {
    write_file(def->FiltersPath, good + c.tail);
    rec.Clear();
    filters_load(*def);
    EXPECT_EQ(LoadedPaths(), c.loaded) << c.fault;
    // Each bad file gives exactly one red line, including the unknown kind, where loading goes on
    // past it.
    ASSERT_EQ(rec.Lines(clRed).size(), 1u) << c.fault;
    EXPECT_EQ(rec.Lines(clRed)[0].rfind("ERROR: Registro de filtro incorrecto en el fichero '", 0), 0u) << c.fault;
  }

  // After a torn record an append would never be read back: the add rewrites the
  // file with what loads and the new record.
  write_file(def->FiltersPath, good + second.substr(0, 10));
  // Loading stops at the torn record, so the table holds only "/good".
  filters_load(*def);
  ASSERT_TRUE(Add(filter(FILTER_EXCLUDE, "/new")));
  // The ten torn bytes are gone, and the new record's offset field is good.size(), where it now
  // starts.
  EXPECT_EQ(FiltersFile(), good + stored_filter(FILTER_EXCLUDE, "/new", "", "", 0, 0, static_cast<uint32_t>(good.size())));
  filters_load(*def);
  EXPECT_EQ(LoadedPaths(), (std::vector<std::string>{"/good", "/new"}));
}

TEST_F(FiltersTest, UserFilterFileLinesLoadUntilTheFirstBadOne) {
  MakeDef();
  struct Case {
    std::string file;
    std::vector<std::string> loaded;  // "NAME|list" or "NAME" with no list
    std::string red;                  // the red line, empty when none
  } cases[] = {
      {"DOCS doc txt \nIMG\n", {"DOCS| doc txt ", "IMG"}, ""},
      {"DOCS doc \nCOLA", {"DOCS| doc "}, ""},  // text after the last line feed is not read
      {"DOCS doc \nBAD \nLATER x \n", {"DOCS| doc "}, "(extensión no válida: )."},
      {"DOCS doc txt\n", {}, "(extensión no válida: txt)."},
      {"DOCS DOC \n", {}, "(extensión no válida: DOC )."},
      {"OK a \nA\nB b \n", {"OK| a "}, "(línea demasiado corta)."},
      {"docs x \n", {}, "(nombre de filtro no válido)."},
      {"NOMBRE_DE_17_CHAR a \n", {}, "(nombre de filtro no válido)."},
  };
  for (const auto& c : cases) {
    write_file(Path("etc/user_filters.txt"), c.file);
    rec.Clear();
    user_filters_load(*def);
    std::vector<std::string> got;
    // A filter with no list shows as its name alone, so "IMG" and "IMG|" stay distinct.
    for (const auto& u : def->UserFilters) got.push_back(u.ExtList ? u.Name + "|" + u.ExtList.value_or("") : u.Name);
    // Loading stops at the first bad line: lines after it are not read, and those before it stay
    // loaded.
    EXPECT_EQ(got, c.loaded) << c.file;
    auto red = rec.Lines(clRed);
    if (c.red.empty()) {
      EXPECT_TRUE(red.empty()) << c.file;
    } else {
      ASSERT_EQ(red.size(), 1u) << c.file;
      EXPECT_EQ(red[0], "Error, fichero de filtros '" + Path("etc/user_filters.txt") + "' incorrecto " + c.red);
    }
  }
}

TEST_F(FiltersTest, UserFiltersSaveRewritesTheFileWhole) {
  MakeDef();
  FilterRecord docs, img;
  docs.Name = "DOCS";
  docs.ExtList = " doc txt ";
  img.Name = "IMG";
  def->UserFilters = {docs, img};
  ASSERT_TRUE(user_filters_save(*def));
  const std::string saved = read_file(Path("etc/user_filters.txt"));
  // A filter with a list is written as its name followed by the list, whose leading blank
  // separates the two; one without a list is written as its name alone; each line ends in a line
  // feed.
  EXPECT_EQ(saved, "DOCS doc txt \nIMG\n");
  user_filters_load(*def);
  ASSERT_EQ(def->UserFilterCount(), 2);
  EXPECT_EQ(def->UserFilters[0].ExtList.text(), std::optional<std::string>(" doc txt "));
  // A line holding only a name loads back with no list, not with an empty one.
  EXPECT_FALSE(def->UserFilters[1].ExtList);

  // A third entry makes the text longer than 8 bytes, so under the limit below the save cannot
  // complete.
  def->UserFilters.push_back(docs);
  {
    FileSizeLimit limit(8);
    EXPECT_FALSE(user_filters_save(*def));
  }
  // The failed save leaves the previous text in place and shows one box.
  EXPECT_EQ(read_file(Path("etc/user_filters.txt")), saved);
  EXPECT_EQ(rec.Boxes().size(), 1u);
}

TEST_F(FiltersTest, FailedFilterWritesLeaveTheFileIntact) {
  MakeDef();
  ASSERT_TRUE(Add(filter(FILTER_EXCLUDE, "/uno")));
  ASSERT_TRUE(Add(filter(FILTER_EXCLUDE, "/dos")));
  const std::string stored = FiltersFile();
  rec.Clear();
  {
    FileSizeLimit limit(stored.size() + 5);  // the append stops half-way
    EXPECT_FALSE(Add(filter(FILTER_EXCLUDE, "/tres")));
  }
  // The half-written append leaves no trace: file, table and view still show two filters.
  EXPECT_EQ(FiltersFile(), stored);
  EXPECT_EQ(def->FilterCount(), 2);
  EXPECT_EQ(globals->views.FiltersView.rows.size(), 2u);
  globals->views.FiltersView.rows[0].selected = true;
  {
    // The delete has to rewrite the file, and the rewrite cannot fit in 8 bytes.
    FileSizeLimit limit(8);
    filters_delete_selected(*def);
  }
  // Nothing is deleted from the file or the table, and each failure showed its own box, two in
  // all.
  EXPECT_EQ(FiltersFile(), stored);
  EXPECT_EQ(LoadedPaths(), (std::vector<std::string>{"/uno", "/dos"}));
  EXPECT_EQ(rec.Boxes().size(), 2u);
}

// The configuration restore may replace the file behind the table's back.
TEST_F(FiltersTest, AFileChangedSinceLoadingIsNeverCutBlindly) {
  MakeDef();
  ASSERT_TRUE(Add(filter(FILTER_EXCLUDE, "/uno")));
  const std::string outside = stored_filter(FILTER_EXCLUDE, "/de-fuera");
  // A record is appended without the program, after "/uno" was loaded.
  write_file(def->FiltersPath, FiltersFile() + outside);
  // The add takes in the outside record: afterwards the table matches the file, with the new
  // record last.
  ASSERT_TRUE(Add(filter(FILTER_EXCLUDE, "/dos")));
  EXPECT_EQ(LoadedPaths(), (std::vector<std::string>{"/uno", "/de-fuera", "/dos"}));

  const std::string reordered = stored_filter(FILTER_EXCLUDE, "/dos") + stored_filter(FILTER_EXCLUDE, "/uno");
  // The file now holds records in an order the table does not know.
  write_file(def->FiltersPath, reordered);
  globals->views.FiltersView.rows[0].selected = true;  // "/uno" as loaded, no longer at offset 0
  rec.Clear();
  // The selected record no longer sits at its loaded offset, so the delete is refused with a box,
  // the file stays and the table is reloaded in the file's order.
  filters_delete_selected(*def);
  EXPECT_EQ(FiltersFile(), reordered);
  EXPECT_EQ(rec.Boxes().size(), 1u);
  EXPECT_EQ(LoadedPaths(), (std::vector<std::string>{"/dos", "/uno"}));

  // A record appended behind the table's back, with the selected one still in
  // place: the cut must not drop it as if it were a torn tail.
  const std::string grown = reordered + stored_filter(FILTER_EXCLUDE, "/tres");
  write_file(def->FiltersPath, grown);
  globals->views.FiltersView.rows[0].selected = true;  // "/dos", still at offset 0
  rec.Clear();
  // Here the selected record still sits at offset 0, but the file has grown past what was loaded;
  // the delete is refused just the same, and the reload shows the third record.
  filters_delete_selected(*def);
  EXPECT_EQ(FiltersFile(), grown);
  EXPECT_EQ(rec.Boxes().size(), 1u);
  EXPECT_EQ(LoadedPaths(), (std::vector<std::string>{"/dos", "/uno", "/tres"}));
}

}  // namespace
}  // namespace brisko::test
