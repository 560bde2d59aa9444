// Restores against the real backup server in this process, started through the job
// starter: a whole copy into a new folder with its permissions, an older copy
// after two incrementals, a folder, chosen files, delta restores in place, the
// overwrite answers and the browser's listing of one node.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "jobs/nod32.h"
#include "jobs/restore_fixture.h"
#include "jobs/restore_thread.h"
#include "jobs/server_fixture.h"
#include "support/backup_run.h"

namespace brisko::test {
namespace {

// Runs real backups in this process, then restores them through RestoreStarter the way the restore
// page starts them; locked_ lists folders a test made read-only, so TearDown can open them again
// before the base fixture cleans up.
class RestoreServerTest : public BackupServerTest {
 protected:
  // The tmp and out folders are made after the server fixture is up. The mkdir results go
  // unchecked, so a folder that already exists is fine.
  void SetUp() override {
    BackupServerTest::SetUp();
    mkdir(Path("tmp").c_str(), 0755);
    mkdir(Path("out").c_str(), 0755);
  }
  void TearDown() override {
    // Read-only folders a test restored must not keep the fixture from cleaning up.
    for (const auto& d : locked_) chmod(d.c_str(), 0755);
    BackupServerTest::TearDown();
  }

  // Where a restore into out/ puts a local path.
  std::string Out(const std::string& rel = "") { return Path("out") + Data(rel); }
  // The mode is set by chmod after the write, so it does not depend on the umask. A failed ASSERT
  // here ends only this helper, not the calling test.
  void Write(const std::string& rel, const std::string& content, mode_t mode = 0644) {
    BackupServerTest::Write(rel, content);
    ASSERT_EQ(chmod(Data(rel).c_str(), mode), 0);
  }

  // One backup run from login to logout; returns its history record.
  BackupRecord Backup(uint32_t job) {
    std::string failure;
    // Only JOB_FULL asks for a full copy; any other job value runs an incremental one. An empty
    // failure text means the session went from login to logout.
    BackupRecord r = run_backup_session(def_, job == JOB_FULL, &failure);
    EXPECT_EQ(failure, "") << rec.StatusText();
    return r;
  }

  // Prefix, Files and Scan keep their defaults; the tests set them on the returned job where the
  // mode needs them.
  RestoreJob Job(uint32_t mode, const BackupRecord& r, const std::string& destination) {
    RestoreJob job;
    job.Mode = mode;
    job.Record = r;
    job.Destination = destination;
    return job;
  }
  // Runs the job into its destination folder, made when missing; the recorder
  // keeps what came before (the test clears it, then queues the answers).
  void Restore(const RestoreJob& job) {
    // A destination that already exists is accepted, as when "/" restores in place.
    mkdir(job.Destination.c_str(), 0755);
    ASSERT_TRUE(starter_.Run(job));
    // rec is not cleared here, so an older completion line would also satisfy this check; the
    // tests clear it first where that matters.
    ASSERT_TRUE(rec.HasStatus("<<< RESTAURACION DE ARCHIVOS CONCLUIDA")) << rec.StatusText();
    // The worker must have given the operation lock back by the time the job ends.
    EXPECT_FALSE(g().CS_OP.Taken());
  }

  RestoreStarter starter_;
  std::vector<std::string> locked_;
};

TEST_F(RestoreServerTest, AWholeCopyComesBackByteForByteWithItsPermissions) {
  // hollow stays empty, so the restore must recreate empty folders; sealed is locked only after
  // its file is written.
  mkdir(Data("a").c_str(), 0755);
  mkdir(Data("a/b").c_str(), 0755);
  mkdir(Data("hollow").c_str(), 0755);
  mkdir(Data("sealed").c_str(), 0755);
  Write("empty", "");
  Write("a/text.txt", std::string(20000, 't'), 0640);
  Write("a/b/noise.bin", pattern(300000, 1), 0600);
  Write("a/b/run.sh", "#!/bin/sh\n", 0755);
  Write("readonly.txt", "do not touch", 0444);
  Write("sealed/inside.txt", "kept in a folder without write permission");
  ASSERT_EQ(chmod(Data("a/b").c_str(), 0750), 0);
  ASSERT_EQ(chmod(Data("sealed").c_str(), 0555), 0);
  // Both the source and the restored copy of sealed end at 0555; TearDown reopens both.
  locked_ = {Data("sealed"), Out("sealed")};
  ASSERT_TRUE(def_->AppendItem(7, Data(""), Data("")));
  const BackupRecord full = Backup(JOB_FULL);

  // What the copy holds, before the local files change and go.
  const std::map<std::string, std::pair<std::string, uint32_t>> files = {
      {"empty", {"", 0644}},
      {"a/text.txt", {std::string(20000, 't'), 0640}},
      {"a/b/noise.bin", {pattern(300000, 1), 0600}},
      {"a/b/run.sh", {"#!/bin/sh\n", 0755}},
      {"readonly.txt", {"do not touch", 0444}},
      {"sealed/inside.txt", {"kept in a folder without write permission", 0644}}};
  // These changes come after the backup, so matching bytes and modes can only have come from the
  // copy. Restoring readonly.txt must set 0444 back, and noise.bin must come back although it is
  // gone locally.
  Write("a/text.txt", "changed");
  ASSERT_EQ(unlink(Data("a/b/noise.bin").c_str()), 0);
  ASSERT_EQ(chmod(Data("readonly.txt").c_str(), 0644), 0);

  rec.Clear();
  Restore(Job(RESTORE_BACKUP, full, Path("out/")));
  // Out(rel) is the local path rooted under out/, since the restore recreates the whole local path
  // under its destination.
  for (const auto& [rel, want] : files) {
    EXPECT_TRUE(read_file(Out(rel)) == want.first) << rel << ": restored bytes differ";
    EXPECT_EQ(mode_of(Out(rel)), want.second) << rel;
  }
  EXPECT_EQ(mode_of(Out("a/b")), 0750u);
  EXPECT_EQ(mode_of(Out("sealed")), 0555u);
  struct stat st;
  EXPECT_EQ(stat(Out("hollow").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(rec.Lines(clRed).empty()) << rec.StatusText();
  // The file list the restore wrote into the program folder is removed once the restore has used
  // it.
  EXPECT_EQ(access(program_path(g().cfg.FILES_LIST_FILE).c_str(), F_OK), -1) << "the used list is gone";
  EXPECT_EQ(rec.StatusCount("[Sobreescritura no permitida]"), 0u);
  // out/ was empty, so no file could raise the overwrite question.
  EXPECT_TRUE(rec.Calls("overwrite").empty()) << "nothing existed in out/";
}

TEST_F(RestoreServerTest, AnOlderCopyAfterTwoIncrementalsGivesTheOlderContent) {
  Write("f.txt", "first");
  Write("gone.txt", "there until the second incremental");
  ASSERT_TRUE(def_->AppendItem(7, Data(""), Data("")));
  const BackupRecord full = Backup(JOB_FULL);
  Write("f.txt", "second, and longer");
  Write("new.txt", "from the first incremental");
  const BackupRecord inc1 = Backup(JOB_INCREMENTAL);
  Write("f.txt", "third");
  ASSERT_EQ(unlink(Data("gone.txt").c_str()), 0);
  const BackupRecord inc2 = Backup(JOB_INCREMENTAL);
  // inc2 must be a separate backup, or restoring inc1 and inc2 would test the same record.
  ASSERT_NE(inc1.BackupId, inc2.BackupId);

  // inc1 still holds gone.txt, which was deleted only before inc2, and already holds new.txt.
  Restore(Job(RESTORE_BACKUP, inc1, Path("out1/")));
  EXPECT_EQ(read_file(Path("out1") + Data("f.txt")), "second, and longer");
  EXPECT_EQ(read_file(Path("out1") + Data("gone.txt")), "there until the second incremental");
  EXPECT_EQ(read_file(Path("out1") + Data("new.txt")), "from the first incremental");

  Restore(Job(RESTORE_BACKUP, full, Path("out0/")));
  EXPECT_EQ(read_file(Path("out0") + Data("f.txt")), "first");
  EXPECT_EQ(access((Path("out0") + Data("new.txt")).c_str(), F_OK), -1) << "not in the full copy";

  Restore(Job(RESTORE_BACKUP, inc2, Path("out2/")));
  EXPECT_EQ(read_file(Path("out2") + Data("f.txt")), "third");
  EXPECT_EQ(access((Path("out2") + Data("gone.txt")).c_str(), F_OK), -1) << "deleted before that copy";
}

TEST_F(RestoreServerTest, AFolderAndChosenFilesRestoreOnlyWhatWasAsked) {
  mkdir(Data("docs").c_str(), 0755);
  mkdir(Data("other").c_str(), 0755);
  Write("docs/a.txt", "a");
  Write("docs/b.txt", "b");
  Write("other/c.txt", "c");
  ASSERT_TRUE(def_->AppendItem(7, Data(""), Data("")));
  const BackupRecord full = Backup(JOB_FULL);

  // Prefix limits a folder restore to the entries under it, so other/ must not appear.
  RestoreJob folder = Job(RESTORE_DIRECTORY, full, Path("out/"));
  folder.Prefix = Data("docs/");
  Restore(folder);
  EXPECT_EQ(read_file(Out("docs/a.txt")), "a");
  EXPECT_EQ(read_file(Out("docs/b.txt")), "b");
  EXPECT_EQ(access(Out("other").c_str(), F_OK), -1);

  // The version ids come from a listing of the node, as the browser gets them.
  globals->views.ResDir.Clear();
  RestoreNode* root = globals->views.ResDir.AddRoot("Copia", IMAGE_COPY);
  // A browse job has no destination; TreeRoot and ListNode both point at the new root, so the
  // first listing fills in the root.
  RestoreJob browse = Job(RESTORE_BROWSE_NODE, full, "");
  browse.TreeRoot = browse.ListNode = root;
  rec.Clear();
  ASSERT_TRUE(starter_.Run(browse));
  ASSERT_TRUE(rec.HasStatus("<<< LISTADO DE FICHEROS OBTENIDO")) << rec.StatusText();
  // The top of the copy: the item's folder, reached through its ancestors.
  RestoreNode* at = root;
  // The first child of the root is named "/".
  for (const std::string& name : {std::string("/")}) at = at->Child(name);
  ASSERT_NE(at, nullptr);
  // Data("") starts with '/'. Dropping it leaves the components, and each component ended by a '/'
  // is a child to follow. For a rest of "x/y/", the loop visits "x", then "y", and stops when rest
  // is empty.
  std::string rest = Data("").substr(1);
  for (size_t cut; (cut = rest.find('/')) != std::string::npos; rest = rest.substr(cut + 1)) {
    at = at->Child(rest.substr(0, cut));
    ASSERT_NE(at, nullptr) << rest;
  }
  ASSERT_TRUE(at->Data);
  EXPECT_EQ(at->Data->Name, Data(""));
  // A folder with entries gets a "-" child until its own listing is fetched.
  ASSERT_NE(at->Child("-"), nullptr) << "the placeholder of a folder with entries";
  EXPECT_EQ(at->Child("docs"), nullptr) << "only the top entry comes in the first listing";

  // The folder's own listing shows its sub-folders and its files.
  RestoreJob node = Job(RESTORE_BROWSE_NODE, full, "");
  node.TreeRoot = root;
  // Listing the folder itself, with its path as prefix, adds its sub-folders and files one level
  // down.
  node.ListNode = at;
  node.Prefix = Data("");
  ASSERT_TRUE(starter_.Run(node));
  ASSERT_NE(at->Child("docs"), nullptr);
  ASSERT_NE(at->Child("docs")->Child("-"), nullptr);
  ASSERT_NE(at->Child("other"), nullptr);
  RestoreJob docs = Job(RESTORE_BROWSE_NODE, full, "");
  docs.TreeRoot = root;
  docs.ListNode = at->Child("docs");
  // The prefix built from the node's place in the tree must equal the local path of docs/.
  docs.Prefix = restore_node_prefix(*docs.ListNode);
  EXPECT_EQ(docs.Prefix, Data("docs/"));
  ASSERT_TRUE(starter_.Run(docs));
  // Listing docs/ fills the file view with its two files, not the tree.
  auto& rows = globals->views.ResFiles.rows;
  ASSERT_EQ(rows.size(), 2u);

  RestoreJob chosen = Job(RESTORE_FILES, full, Path("chosen/"));
  chosen.Prefix = docs.Prefix;
  for (const auto& row : rows) {
    // row.data holds a RestoreItem pointer as an integer; it is cast back to read the entry's
    // version id and stamps.
    const auto* item = reinterpret_cast<const RestoreItem*>(static_cast<intptr_t>(row.data));
    if (row.caption != "b.txt") continue;
    // Only b.txt is copied into Files, so the restore must leave a.txt out.
    chosen.Files.push_back({item->Path, item->VersionId, item->BackupStamp, item->Size, item->Attributes, item->Time});
  }
  ASSERT_EQ(chosen.Files.size(), 1u);
  Restore(chosen);
  EXPECT_EQ(read_file(Path("chosen") + Data("docs/b.txt")), "b");
  EXPECT_EQ(access((Path("chosen") + Data("docs/a.txt")).c_str(), F_OK), -1);
}

TEST_F(RestoreServerTest, InPlaceAChangedFileComesByDeltaAnIdenticalOneStaysAndAMissingOneComesWhole) {
  const std::string big = pattern(200000, 5);
  Write("changed.bin", big);
  Write("same.bin", pattern(100000, 6));
  Write("missing.txt", "restored whole");
  ASSERT_TRUE(def_->AppendItem(7, Data(""), Data("")));
  const BackupRecord full = Backup(JOB_FULL);

  std::string edited = big;
  // Ten bytes at offset 100000 are inverted. The local file keeps its size but differs in the
  // middle, which calls for a delta instead of a whole copy.
  for (size_t i = 100000; i < 100010; ++i) edited[i] = static_cast<char>(~edited[i]);
  Write("changed.bin", edited);
  ASSERT_EQ(unlink(Data("missing.txt").c_str()), 0);
  struct stat before;
  ASSERT_EQ(stat(Data("same.bin").c_str(), &before), 0);

  rec.Clear();
  // Queueing YesToAll answers the first question, and no later one is asked.
  rec.QueueOverwrite(OverwriteAnswer::YesToAll);
  // With "/" as destination, each file is restored over its own local path.
  Restore(Job(RESTORE_BACKUP, full, "/"));
  EXPECT_TRUE(read_file(Data("changed.bin")) == big) << "rebuilt from the delta";
  EXPECT_EQ(read_file(Data("same.bin")), pattern(100000, 6));
  EXPECT_EQ(read_file(Data("missing.txt")), "restored whole");
  struct stat after;
  ASSERT_EQ(stat(Data("same.bin").c_str(), &after), 0);
  // An unchanged inode and modification time show that same.bin was left as it was.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the identical file is not rewritten";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(rec.StatusCount("DIFIERE"), 1u) << rec.StatusText();
  EXPECT_EQ(rec.StatusCount("IDENTICO"), 1u);
  // Signatures are made only for the two files that exist locally; missing.txt comes whole.
  EXPECT_EQ(rec.StatusCount("Generando fichero de firmas"), 2u) << "no delta for the missing file";
  EXPECT_EQ(rec.StatusCount("Restauración completa"), 0u) << "no fallback was needed";
  EXPECT_EQ(rec.Calls("overwrite").size(), 1u) << "one question, then \"Si a todo\"";
  EXPECT_TRUE(rec.Lines(clRed).empty()) << rec.StatusText();
  // The signature and delta temporary files are removed after the job.
  EXPECT_EQ(access(program_path(g().cfg.SIG_FILE).c_str(), F_OK), -1);
  EXPECT_EQ(access(program_path(g().cfg.DELTA_FILE).c_str(), F_OK), -1);
}

TEST_F(RestoreServerTest, OverwriteAnswersHoldForTheRestOfTheJob) {
  Write("1.txt", "one");
  Write("2.txt", "two");
  Write("3.txt", "three");
  ASSERT_TRUE(def_->AppendItem(7, Data(""), Data("")));
  const BackupRecord full = Backup(JOB_FULL);
  Restore(Job(RESTORE_BACKUP, full, Path("out/")));
  // The first restore created the files; editing them makes every file in the next restore raise
  // the overwrite question.
  for (const char* f : {"1.txt", "2.txt", "3.txt"}) write_file(Out(f), "edited");

  // "No a todo" at the first question: no later question, nothing overwritten.
  rec.Clear();
  rec.QueueOverwrite(OverwriteAnswer::NoToAll);
  Restore(Job(RESTORE_BACKUP, full, Path("out/")));
  EXPECT_EQ(rec.Calls("overwrite").size(), 1u);
  // After NoToAll, each of the three files is refused without a further question.
  EXPECT_EQ(rec.StatusCount("[Sobreescritura no permitida]"), 3u);
  for (const char* f : {"1.txt", "2.txt", "3.txt"}) EXPECT_EQ(read_file(Out(f)), "edited") << f;

  // "No" holds for one file only; "Si a todo" then overwrites the rest unasked.
  rec.Clear();
  rec.QueueOverwrite(OverwriteAnswer::No);
  rec.QueueOverwrite(OverwriteAnswer::YesToAll);
  Restore(Job(RESTORE_BACKUP, full, Path("out/")));
  EXPECT_EQ(rec.Calls("overwrite").size(), 2u);
  // "No" refuses only the first file asked about; YesToAll then overwrites the other two without
  // asking.
  EXPECT_EQ(rec.StatusCount("[Sobreescritura no permitida]"), 1u);
  int restored = 0;
  // Each comparison adds 1 for a file whose edited content was replaced; two of the three must be
  // replaced.
  for (const char* f : {"1.txt", "2.txt", "3.txt"}) restored += read_file(Out(f)) != "edited";
  EXPECT_EQ(restored, 2);
}

TEST_F(RestoreServerTest, AnEmptyListingEndsNormally) {
  mkdir(Data("empty").c_str(), 0755);
  ASSERT_TRUE(def_->AppendItem(7, Data("empty/"), Data("empty/")));
  const BackupRecord full = Backup(JOB_FULL);
  RestoreJob folder = Job(RESTORE_DIRECTORY, full, Path("out/"));
  // No entry of the copy lies under this prefix. The empty listing must report that there are no
  // files and still reach the completion line that Restore checks.
  folder.Prefix = Data("nothing/");
  Restore(folder);
  EXPECT_TRUE(rec.HasStatus("OK [No existen ficheros a restaurar]")) << rec.StatusText();
}


TEST_F(RestoreServerTest, TheScanCoversWhatWasRestoredAndRunsOnlyWhenAsked) {
  mkdir(Data("docs").c_str(), 0755);
  Write("docs/a.txt", "a");
  Write("docs/b.txt", "b");
  Write("x.txt", "x");
  ASSERT_TRUE(def_->AppendItem(7, Data(""), Data("")));
  const BackupRecord full = Backup(JOB_FULL);
  // The scanner is switched on in the configuration and pointed at the fake scanner. It runs only
  // when the job's Scan flag is set as well.
  g().cfg.NOD32_SCAN = 1;
  g().cfg.NOD32_PATH = BRISKO_SOURCE_DIR "/tools/fake-scanner";
  // This file was not restored. A folder scan must not count it, but a whole-destination scan
  // must.
  write_file(Path("out/unrelated.txt"), "already there");

  RestoreJob folder = Job(RESTORE_DIRECTORY, full, Path("out/"));
  folder.Prefix = Data("docs/");
  rec.Clear();
  Restore(folder);
  EXPECT_FALSE(rec.HasStatus("Iniciando scan AntiVirus")) << "the box was not checked";

  folder.Scan = true;
  rec.Clear();
  Restore(folder);
  // Two files means only docs/a.txt and docs/b.txt were scanned.
  EXPECT_TRUE(rec.HasStatus("Ficheros analizados: 2")) << "the folder's files only\n" << rec.StatusText();
  EXPECT_EQ(access(nod32_log_path().c_str(), F_OK), -1) << "the report goes after the scan";

  RestoreJob whole = Job(RESTORE_BACKUP, full, Path("out/"));
  whole.Scan = true;
  rec.Clear();
  // The docs files are already in out/ from the earlier restores, so YesToAll keeps the questions
  // from blocking the job.
  rec.QueueOverwrite(OverwriteAnswer::YesToAll);
  Restore(whole);
  // Four files: a.txt, b.txt and x.txt from the copy, plus unrelated.txt, which was already in
  // out/.
  EXPECT_TRUE(rec.HasStatus("Ficheros analizados: 4")) << "all of the destination\n" << rec.StatusText();
}

}  // namespace
}  // namespace brisko::test
