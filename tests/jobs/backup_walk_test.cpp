// The item walk: block packing, order, filters, what cannot be read, the resume
// point and the quota, against the scripted backup server.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>

#include "backup_fixture.h"
#include "core/log.h"
#include "support/keepalive_thread.h"

namespace brisko::test {
namespace {

// Without the file-permission override of root, a mode-000 folder cannot be listed.
class NoPermissionOverride {
 public:
  // Acts only when the effective user is root, since any other user is already kept out of a
  // mode-000 folder. It reads the current capability sets, clears the two file-permission
  // overrides from the effective set and applies the result. Only the effective set changes, so
  // the permitted set still holds both capabilities and the destructor can put them back.
  NoPermissionOverride() {
    if (geteuid() != 0) return;
    // Version 3 of the header describes 64 capability bits, spread over two data structures, which
    // is why both arrays have two elements.
    hdr_.version = _LINUX_CAPABILITY_VERSION_3;
    syscall(SYS_capget, &hdr_, old_);
    std::memcpy(now_, old_, sizeof now_);
    // CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH both have numbers below 32, so they live in element
    // 0.
    now_[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    // active_ is set only when capset succeeded, so the destructor never writes back sets that
    // were never changed.
    active_ = syscall(SYS_capset, &hdr_, now_) == 0;
  }
  ~NoPermissionOverride() {
    if (active_) syscall(SYS_capset, &hdr_, old_);
  }

 private:
  __user_cap_header_struct hdr_{};
  __user_cap_data_struct old_[2]{};
  __user_cap_data_struct now_[2]{};
  bool active_ = false;
};

// Each name costs its length plus a NUL out of 8183 bytes, and a block holds at most 64 names.
// Worked example: after a 4000-byte name, 8183 - 4001 = 4182 bytes are left, so a 4181-byte name
// (4182 with its NUL) fits and a 4182-byte one does not.
TEST(NameBlockPacking, SixtyFourNamesAndEightThousandOneHundredEightyThreeBytes) {
  struct Case {
    const char* what;
    std::vector<size_t> before;  // lengths of the names already in the block
    size_t next;
    bool fits;
  } cases[] = {
      {"an empty block takes a name of 8182 bytes (8183 with its NUL)", {}, 8182, true},
      {"but not one of 8183", {}, 8183, false},
      {"exactly the bytes left", {4000}, 8183 - 4001 - 1, true},
      {"one byte more than left", {4000}, 8183 - 4001, false},
      {"64 short names leave no room for a 65th", std::vector<size_t>(64, 1), 1, false},
      {"63 short names take a 64th", std::vector<size_t>(63, 1), 1, true},
  };
  // Every case starts from an empty block. The ASSERT on the names placed beforehand makes sure a
  // failed case comes from its last name and not from how the block was built.
  for (const auto& c : cases) {
    NameBlockState b;
    for (size_t len : c.before) {
      ASSERT_TRUE(b.Fits(len)) << c.what;
      b.Add(std::string(len, 'x'));
    }
    EXPECT_EQ(b.Fits(c.next), c.fits) << c.what;
  }

  // Two names take 4 + 5 bytes with their NULs and the head adds 9, giving the 18 checked below.
  // BlockFree is 8183 - 9 = 8174, so it subtracts only the name bytes and not the head.
  NameBlockState b;
  b.Add("/a/");
  b.Add("/a/b");
  EXPECT_EQ(b.WriteHead(), 9u + 4 + 5);
  EXPECT_EQ(get_u32le(b.NameBlock), 18u);
  EXPECT_EQ(b.NameBlock[4], 30);
  EXPECT_EQ(get_u32le(b.NameBlock + 5), 2u);
  EXPECT_EQ(b.Names(), (std::vector<std::string>{"/a/", "/a/b"}));
  EXPECT_EQ(b.BlockFree, 8183 - 9);
}

// many/ and its 65 files make 66 names, so the first block closes at 64: the folder and 63 files.
// The long files then end a block by bytes before the count limit is reached.
TEST_F(BackupTest, TheSixtyFifthNameAndANameThatDoesNotFitStartNewBlocks) {
  Mkdir("many");
  for (int i = 0; i < 65; ++i) Write("many/" + std::string(1, static_cast<char>('A' + i / 26)) +
                                     std::string(1, static_cast<char>('a' + i % 26)), "x");
  Mkdir("long");
  // Names of about 250 bytes: 33 of them fill more than 8183 bytes before 64 names.
  const std::string folder = Data("long/");
  // The pad is sized so that each full path is the folder, the pad and a three-digit number,
  // exactly 250 bytes. With the NUL that is 251 bytes, so 32 paths fit in 8183 bytes and a 33rd
  // does not.
  const std::string pad(250 - folder.size() - 3, 'n');
  for (int i = 0; i < 40; ++i) Write("long/" + pad + std::to_string(100 + i), "y");
  Item(Data("many/"));
  Item(Data("long/"));
  FullBackup();

  ASSERT_GE(peer->blocks.size(), 3u);
  EXPECT_EQ(peer->blocks[0].size(), 64u) << "the folder and 63 files";
  EXPECT_EQ(peer->blocks[0][0], Data("many/"));
  size_t bytes = 0;
  for (auto& n : peer->blocks[1]) bytes += n.size() + 1;
  EXPECT_LE(bytes, 8183u);
  EXPECT_LT(peer->blocks[1].size(), 64u) << "cut by bytes, not by count";
  // The first name of the third block would have pushed the second block past 8183 bytes.
  EXPECT_GT(bytes + peer->blocks[2][0].size() + 1, 8183u) << "the next name would not have fitted";
  // There are 107 names in all: 1 + 65 + 1 + 40. Of these, 105 are files and 2 are folders,
  // matching the counters checked next.
  EXPECT_EQ(AllNames().size(), 1u + 65 + 1 + 40);
  EXPECT_EQ(th->Session.backup_stats.Files, 105u);
  EXPECT_EQ(th->Session.backup_stats.Dirs, 2u);
  EXPECT_TRUE(Shown("Finalizada la copia de la definición."));
}

// The expected order puts Z.txt before a.txt, so names are sorted byte by byte. c.DOC is excluded
// by a lower-case extension list, so the extension match ignores case. The link to a file is
// followed and its body is the target's.
TEST_F(BackupTest, WalkSortsFiltersAndCountsWhatItCannotRead) {
  Write("b.txt", "bee");
  Write("a.txt", "ay");
  Write("Z.txt", "zed");
  Mkdir("sub");
  Write("sub/c.DOC", "doc");
  Write("sub/big.bin", std::string(5000, 'b'));
  Write("sub/small.bin", "s");
  Mkdir("skip");
  Write("skip/hidden.txt", "h");
  ASSERT_EQ(symlink("loop", Data("loop").c_str()), 0);
  ASSERT_EQ(symlink(Data("").c_str(), Data("up").c_str()), 0);
  ASSERT_EQ(symlink(Data("a.txt").c_str(), Data("link.txt").c_str()), 0);
  ASSERT_EQ(mkfifo(Data("fifo").c_str(), 0644), 0);
  Mkdir("locked");
  Write("locked/secret", "s");
  ASSERT_EQ(chmod(Data("locked").c_str(), 0), 0);
  Item(Data(""));
  Filter(FILTER_EXCLUDE, Data("skip/"));
  Filter(FILTER_EXTENSIONS, Data("sub/"), 0, 0, " doc txt ");
  Filter(FILTER_SIZE, Data("sub/"), 1024, CMP_GE);

  {
    // The scope ends before the chmod below, so the capabilities are back before the folder's mode
    // is restored.
    NoPermissionOverride no_override;
    FullBackup();
  }
  chmod(Data("locked").c_str(), 0755);

  EXPECT_EQ(AllNames(), (std::vector<std::string>{Data(""), Data("Z.txt"), Data("a.txt"), Data("b.txt"),
                                                  Data("link.txt"), Data("sub/"), Data("sub/small.bin")}));
  const BackupStats& st = th->Session.backup_stats;
  // The five files are Z.txt, a.txt, b.txt, link.txt and sub/small.bin. The two folders are the
  // root and sub/.
  EXPECT_EQ(st.DirsExcluded, 2u) << "skip/ and the link to a folder";
  EXPECT_EQ(st.FilesExcluded, 3u) << "two by filter and the link loop";
  EXPECT_EQ(st.DirErrors, 1u) << "the locked folder";
  EXPECT_EQ(st.FileErrors, 1u) << "the FIFO";
  EXPECT_EQ(st.Files, 5u);
  EXPECT_EQ(st.Dirs, 2u);
  ASSERT_NE(Task(Data("link.txt")), nullptr);
  EXPECT_EQ(Task(Data("link.txt"))->body, "ay");
  EXPECT_EQ(Task(Data("sub/small.bin"))->body, "s");
  EXPECT_EQ(Task(Data("sub/"))->action, ACTION_DIRECTORY);
  // Only the 0x30 bits are compared, which is enough to tell a folder from a file.
  EXPECT_EQ(Task(Data("sub/"))->attributes & 0x30, 0x10u);
  EXPECT_EQ(Task(Data("a.txt"))->attributes & 0x30, 0x20u);

  const std::string text = rec.StatusText();
  for (const std::string& want :
       {"    Directorio: " + Data("skip/") + " [Excluido por filtro: EXCLUIR]",
        "    Fichero: " + Data("sub/big.bin") + " [Excluido por filtro: EXCLUIR TAMAÑO >= 1.00 KB]",
        "    Fichero: " + Data("sub/c.DOC") + " [Excluido por filtro: EXCLUIR: doc txt ]",
        "Error, no se pudo acceder al directorio '" + Data("locked/") + "'.",
        "    Enlace simbólico: " + Data("up") + " [Enlace a un directorio: no se sigue]",
        "Error, no se pudo acceder al fichero '" + Data("fifo") + "'.",
        "    Enlace simbólico: " + Data("loop") + " [Enlace en bucle: no se sigue]"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n---\n" << text;
  const std::string day = read_file(day_log_path());
  EXPECT_NE(day.find("|TBackupThread:727|Directorio '" + Data("skip/") + "' excluido por filtro: EXCLUIR"),
            std::string::npos)
      << day;
  EXPECT_NE(day.find("|TBackupThread:700|Fichero '" + Data("sub/big.bin") +
                     "' excluido por filtro: EXCLUIR TAMAÑO >= 1.00 KB]"),
            std::string::npos);
  EXPECT_NE(day.find("|TBackupThread:700|Fichero '" + Data("sub/c.DOC") + "' excluido por filtro: EXCLUIR: doc txt ]"),
            std::string::npos);
}

// up and real/back point to folders inside the tree, and linked/ is an item that is itself a link
// to a folder. None of them is entered. self is a loop and is counted among the excluded files.
TEST_F(BackupTest, LinksToFoldersAndLoopsOfLinksAreNotFollowedAndCountedAsExcluded) {
  Mkdir("real");
  Write("real/f.txt", "f");
  ASSERT_EQ(symlink(Data("").c_str(), Data("up").c_str()), 0);     // back up the tree
  ASSERT_EQ(symlink("../real", Data("real/back").c_str()), 0);     // to its own folder
  ASSERT_EQ(symlink("self", Data("self").c_str()), 0);             // round in a loop
  ASSERT_EQ(symlink(Data("real").c_str(), Path("linked").c_str()), 0);
  Item(Data(""));
  Item(Path("linked/"));  // an item that is itself a link to a folder
  FullBackup();

  EXPECT_EQ(AllNames(), (std::vector<std::string>{Data(""), Data("real/"), Data("real/f.txt")}));
  const BackupStats& st = th->Session.backup_stats;
  EXPECT_EQ(st.DirsExcluded, 3u) << "up, real/back and the item";
  EXPECT_EQ(st.FilesExcluded, 1u) << "self";
  EXPECT_EQ(st.DirErrors, 0u) << "a link not followed is no error";
  EXPECT_EQ(st.FileErrors, 0u);
  EXPECT_TRUE(rec.Lines(clRed).empty()) << rec.StatusText();
  EXPECT_TRUE(Shown("Finalizada la copia de la definición."));

  const std::string day = read_file(day_log_path());
  for (const auto& [path, to_folder] : std::vector<std::pair<std::string, bool>>{
           {Data("up"), true}, {Data("real/back"), true}, {Path("linked/"), true}, {Data("self"), false}}) {
    const std::string status = to_folder ? "[Enlace a un directorio: no se sigue]" : "[Enlace en bucle: no se sigue]";
    EXPECT_EQ(rec.StatusCount("    Enlace simbólico: " + path + " " + status), 1u) << path << "\n" << rec.StatusText();
    const std::string line = std::string(to_folder ? "|TBackupThread:727|" : "|TBackupThread:700|") +
                             "Enlace simbólico '" + path + "' no seguido: " +
                             (to_folder ? "enlace a un directorio" : "enlace en bucle");
    EXPECT_NE(day.find(line), std::string::npos) << line << "\n" << day;
    // A match where find and rfind agree has exactly one occurrence, so each link is logged once
    // even when it is reached as an item.
    EXPECT_EQ(day.find(line), day.rfind(line)) << "logged once: " << line;
  }
}

// A user filter edited after the definition's filters were loaded excludes by its
// new list in the next run of the same program run.
TEST_F(BackupTest, AnEditedUserFilterExcludesByItsNewListInTheNextRun) {
  // The user filter starts with only "doc". The in-memory list is edited after filters_load, and
  // the run must use the edited list.
  write_file(Path("etc/user_filters.txt"), "DOCS doc \n");
  user_filters_load(*def);
  Write("a.txt", "ay");
  Write("b.doc", "bee");
  Item(Data(""));
  def->CurrentFilter = FilterRecord{};
  def->CurrentFilter.Type = FILTER_USER;
  def->CurrentFilter.Name = "DOCS";
  def->CurrentFilter.Path = Data("");
  ASSERT_TRUE(filters_add(*def));
  filters_load(*def);
  ASSERT_EQ(def->UserFilters.size(), 1u);
  // After this edit both a.txt and b.doc match, so only the root is sent and two files are
  // excluded.
  def->UserFilters[0].ExtList.edit(" doc txt ");

  FullBackup();

  EXPECT_EQ(AllNames(), std::vector<std::string>{Data("")});
  EXPECT_EQ(th->Session.backup_stats.FilesExcluded, 2u);
  EXPECT_NE(rec.StatusText().find("    Fichero: " + Data("a.txt") + " [Excluido por filtro: EXCLUIR DOCS]"),
            std::string::npos)
      << rec.StatusText();
}

TEST_F(BackupTest, APathLongerThanTheStoredFormatsIsCountedNeverCut) {
  const std::string base = Data("");
  // Worked example: fits makes the full path exactly 259 characters and over makes it 260. The
  // longer path is reported and counted as an error, and is never cut down.
  const std::string fits(259 - base.size(), 'f');
  const std::string over(260 - base.size(), 'o');
  Write(fits, "1");
  Write(over, "2");
  Item(Data(""));
  FullBackup();
  EXPECT_EQ(AllNames(), (std::vector<std::string>{Data(""), Data(fits)}));
  EXPECT_EQ(th->Session.backup_stats.FileErrors, 1u);
  EXPECT_TRUE(Shown("Error, la ruta '" + Data(over) + "' supera los 259 caracteres permitidos."));
}

// In the walk order "", a.txt, b.txt, c.txt, d/, d/e.txt, a resume point at b.txt sends three
// names. Files are c.txt and d/e.txt (2) and the folder is d/ (1). Resuming at a.txt also sends
// b.txt, which the copy holds, and counts it once, giving 3 files.
TEST_F(BackupTest, ContinuedCopyStartsAfterItsResumePoint) {
  // The server holds "", a.txt and b.txt in the copy already (answer 9): sent by the
  // interrupted attempt, and counted as copied unless they may be counted already
  // (a walk that lost its resume point goes over what the counters hold).
  struct Case {
    const char* what;
    std::string resume;
    std::vector<std::string> sent;
    bool searched_again;
    uint32_t files, dirs;
  } cases[] = {
      {"a file: the next one follows", Data("b.txt"), {Data("c.txt"), Data("d/"), Data("d/e.txt")}, false, 2, 1},
      {"a folder: its first entry follows, not the folder", Data("d/"), {Data("d/e.txt")}, false, 1, 0},
      {"held by the copy after the resume point: counted once",
       Data("a.txt"),
       {Data("b.txt"), Data("c.txt"), Data("d/"), Data("d/e.txt")},
       false,
       3,
       1},
      {"no resume point yet: everything, and what the copy holds is counted",
       "",
       {Data(""), Data("a.txt"), Data("b.txt"), Data("c.txt"), Data("d/"), Data("d/e.txt")},
       false,
       4,
       2},
      {"the case counts: a name in other letters is not the resume point",
       Data("B.TXT"),
       {Data(""), Data("a.txt"), Data("b.txt"), Data("c.txt"), Data("d/"), Data("d/e.txt")},
       false,
       2,
       1},
      {"a path the walk never meets: searched, then everything again",
       Path("etc/bdef/Docs.items"),
       {Data(""), Data("a.txt"), Data("b.txt"), Data("c.txt"), Data("d/"), Data("d/e.txt")},
       true,
       2,
       1},
      {"gone from the disk: everything again",
       Data("gone.txt"),
       {Data(""), Data("a.txt"), Data("b.txt"), Data("c.txt"), Data("d/"), Data("d/e.txt")},
       false,
       2,
       1},
  };
  Write("a.txt", "a");
  Write("b.txt", "b");
  Write("c.txt", "c");
  Mkdir("d");
  Write("d/e.txt", "e");
  Item(Data(""));
  // The keep-alive thread runs through every case, so each case can check that the search left it
  // switched off.
  start_keepalive_thread(g(), session());
  for (const auto& c : cases) {
    rec.Clear();
    // A fresh peer in each case starts with no blocks, and it holds "", a.txt and b.txt as already
    // in the copy.
    peer = std::make_unique<BackupPeer>();
    for (auto& p : {Data(""), Data("a.txt"), Data("b.txt")}) peer->in_backup.insert(p);
    Connect(JOB_CONTINUE);
    th->Session.current_backup = BackupRecord{77, 5, 1, 1, 1, 1};
    ASSERT_TRUE(th->RunOperation(true, OP_CONTINUE_BACKUP)) << c.what;
    // The resume point is set after OP_CONTINUE_BACKUP. The empty case leaves it unset, which
    // stands for a walk without a resume point.
    if (!c.resume.empty()) th->ResumePath = c.resume;
    Walk();
    EXPECT_EQ(AllNames(), c.sent) << c.what;
    // Every case, found or not, ends with the resume point cleared.
    EXPECT_FALSE(th->ResumePath) << c.what;
    EXPECT_EQ(Shown("No se encontró la posición"), c.searched_again) << c.what;
    EXPECT_TRUE(Shown("Finalizada la copia de la definición.")) << c.what;
    EXPECT_EQ(session().keepalive_thread->KeepAliveActive, 0) << c.what << ": off once the search is over";
    EXPECT_EQ(th->Session.backup_stats.Files, c.files) << c.what;
    EXPECT_EQ(th->Session.backup_stats.Dirs, c.dirs) << c.what;
    const BackupStats& st = th->Session.backup_stats;
    // New, identical and different files must add up to the copied files, including those the copy
    // already held.
    EXPECT_EQ(st.New + st.Identical + st.Different, st.Files) << c.what << ": the kinds add up to the files copied";
  }
  stop_keepalive_thread();
}

// There are 131 names (the root and 130 files) at 64 per block, giving blocks of 64, 64 and 3. The
// first block sends 63 × 200 = 12600 body bytes.
TEST_F(BackupTest, QuotaWarningOnceAboveNinetyPercentAndAnExhaustedQuotaStopsTheWalk) {
  for (int i = 0; i < 130; ++i) Write("f" + std::to_string(1000 + i), std::string(200, 'q'));
  Item(Data(""));
  struct Case {
    uint64_t total, used;
    std::vector<std::string> subjects;
    size_t blocks;
  } cases[] = {
      // 90 % exactly: no warning until the first block's 12600 bytes take it over.
      {1000000, 900000, {"Brisko KVT: Consumo de cuota por encima del 90%."}, 3},
      // 91 %: warned at the start, once.
      {1000000, 910000, {"Brisko KVT: Consumo de cuota por encima del 90%."}, 3},
      // The first block uses the rest: reported, and nothing more is sent.
      {1000, 500, {"Brisko KVT: Cuota agotada."}, 1},
  };
  // Worked example: 900000 of 1000000 is exactly 90%, which is not above it. After the first block
  // the usage is 912600, so the warning comes then, once. With 1000 total and 500 used, the first
  // block's 12600 bytes exhaust the quota and no second block is sent.
  for (const auto& c : cases) {
    rec.Clear();
    peer = std::make_unique<BackupPeer>();
    peer->quota_total = c.total;
    peer->quota_used = c.used;
    peer->quota_grows_by_body = true;
    FullBackup();
    EXPECT_EQ(th->subjects, c.subjects) << c.used;
    EXPECT_EQ(peer->blocks.size(), c.blocks) << c.used;
    if (c.subjects[0] == "Brisko KVT: Cuota agotada.") {
      EXPECT_TRUE(Shown("¡¡¡ CUOTA AGOTADA !!!"));
      EXPECT_NE(th->reports[0].find("Ha consumido todo el espacio que tenía disponible en el servidor."),
                std::string::npos);
    } else {
      EXPECT_NE(th->reports[0].find("ATENCION: Su cuota de disco está al "), std::string::npos) << th->reports[0];
      EXPECT_NE(th->reports[0].find("% de ocupación."), std::string::npos) << th->reports[0];
    }
  }
}

TEST_F(BackupTest, AnItemsFileThatCannotBeReadIsAFailedWalk) {
  // With the items file gone the walk fails before any block is sent, and the definition is never
  // reported as finished.
  ASSERT_EQ(unlink(def->ItemsPath.c_str()), 0);
  FullBackup();
  EXPECT_TRUE(th->WalkFailed);
  EXPECT_TRUE(peer->blocks.empty());
  EXPECT_FALSE(Shown("Finalizada la copia de la definición."));
  EXPECT_TRUE(Shown("Error abriendo el fichero '" + def->ItemsPath + "'"));
}

}  // namespace
}  // namespace brisko::test
