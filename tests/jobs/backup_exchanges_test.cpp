// The backup exchanges against the scripted server: opening a backup, the history
// and resume file, signatures, deltas, uploads and their confirmations, and the
// cases where a file or the server does not behave.
#include <gtest/gtest.h>
#include <librsync.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "backup_fixture.h"
#include "codec/stamps.h"
#include "core/history_file.h"
#include "support/file_size_limit.h"
#include "support/rsync_signature.h"

namespace brisko::test {
namespace {

// Applies a librsync delta to a basis held in memory and returns the rebuilt bytes. The basis goes
// to a temporary file and the delta is read in place through fmemopen, which takes a non-const
// buffer even in "rb" mode.
std::string patch(const std::string& basis, const std::string& delta) {
  FILE* b = std::tmpfile();
  std::fwrite(basis.data(), 1, basis.size(), b);
  std::rewind(b);
  FILE* d = fmemopen(const_cast<char*>(delta.data()), delta.size(), "rb");
  FILE* out = std::tmpfile();
  // EXPECT, not ASSERT, so the three streams below are still closed on failure.
  EXPECT_EQ(rs_patch_file(b, d, out, nullptr), RS_DONE);
  // After rs_patch_file, out's position is at its end, so ftell gives the rebuilt size.
  std::string result(static_cast<size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  // An empty result skips the read; fread of zero bytes would make the check meaningless.
  if (!result.empty()) {
    EXPECT_EQ(std::fread(result.data(), 1, result.size(), out), result.size());
  }
  std::fclose(b);
  std::fclose(d);
  std::fclose(out);
  return result;
}

// Deterministic pseudo-random bytes, taken from the top byte of each step of a linear congruential
// sequence. The same seed gives the same bytes, so a test can build the server's stored version
// and the local file separately and know they match.
std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

TEST_F(BackupTest, OpeningABackupWritesTheHistoryAndTheResumeFile) {
  // Full copy: op 10 appends the new chain's record, op 11 completes it in place.
  Connect(JOB_FULL);
  // The chain to rotate out, which op 10 must send.
  th->Session.rotation_chain_id = 9;
  th->Session.current_backup = BackupRecord{1, 2, 1, 0, 3, 4};
  ASSERT_TRUE(th->RunOperation(true, OP_START_BACKUP));
  // A u32 of 3 followed by the u64 chain 9, little-endian.
  EXPECT_EQ(peer->start_payload, (Bytes{3, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(th->RunOperation(true, OP_START_INCREMENT));
  // op 11 now carries 77, the chain the full copy's opening received.
  EXPECT_EQ(peer->start_payload, (Bytes{3, 0, 0, 0, 77, 0, 0, 0, 0, 0, 0, 0}));
  // Logging out ends the peer's script; Join must come before the files are read.
  run_exchange(g(), session(), OP_LOGOUT);
  peer->Join();
  auto history = read_history(def->BackupsPath);
  ASSERT_EQ(history.records.size(), 1u);
  const BackupRecord& r = history.records[0];
  EXPECT_EQ(r.ChainId, 77u);
  // The backup id and both stamps come from the server's opening answer. The end stamp starts
  // equal to the start stamp.
  EXPECT_EQ(r.BackupId, 5u);
  EXPECT_EQ(r.Type, 1);
  EXPECT_EQ(r.Interrupted, 1) << "open until the run closes it";
  EXPECT_EQ(r.StartStamp, 20261212110000u);
  EXPECT_EQ(r.EndStamp, 20261212110000u);
  const std::string pos = read_file(def->PosPath);
  // 176 bytes of record and stats, then the NUL of an empty resume path. Later tests read the path
  // from offset 176.
  ASSERT_EQ(pos.size(), 177u);
  EXPECT_EQ(pos, encode_pos_file(r, th->Session.backup_stats, ""));

  // Incremental: op 11 appends a record of the same chain.
  peer = std::make_unique<BackupPeer>();
  // Same history, new session: op 11 appends a second record of chain 77.
  Connect(JOB_INCREMENTAL);
  ASSERT_TRUE(th->RunOperation(true, OP_START_INCREMENT));
  run_exchange(g(), session(), OP_LOGOUT);
  peer->Join();
  history = read_history(def->BackupsPath);
  ASSERT_EQ(history.records.size(), 2u);
  EXPECT_EQ(history.records[1].ChainId, 77u);
  EXPECT_EQ(history.records[1].Type, 2);
  EXPECT_EQ(history.records[0].Type, 1);

  // Continued: op 13 sends the record's ids and the chain to replace; no file changes.
  peer = std::make_unique<BackupPeer>();
  Connect(JOB_CONTINUE);
  // 12 is the chain to replace, and goes last in op 13's payload.
  th->Session.rotation_chain_id = 12;
  th->Session.current_backup = BackupRecord{77, 5, 2, 1, 0, 0};
  ASSERT_TRUE(th->RunOperation(true, OP_CONTINUE_BACKUP));
  run_exchange(g(), session(), OP_LOGOUT);
  peer->Join();
  // 4 + 8 + 8 + 8 = 28 bytes: the leading 3, then chain 77, then backup 5, then chain 12.
  Bytes want(28, 0);
  put_u32le(want.data(), 3);
  put_u64le(want.data() + 4, 77);
  put_u64le(want.data() + 12, 5);
  put_u64le(want.data() + 20, 12);
  EXPECT_EQ(peer->start_payload, want);
  EXPECT_TRUE(Shown("Continuando con la copia de seguridad. Definición: 'Docs' ... OK"));
  // A continued copy appends nothing.
  EXPECT_EQ(read_history(def->BackupsPath).records.size(), 2u);
}

TEST_F(BackupTest, ARefusedOpeningAsksForANewAttempt) {
  struct Case {
    uint32_t job;
    uint8_t command;
    const char* line;
  } cases[] = {
      {JOB_FULL, 10, "Error, el servidor no aceptó el inicio de copia de seguridad.\r\n"},
      {JOB_INCREMENTAL, 11, "ERROR: El servidor no aceptó el inicio de copia de seguridad.\r\n"},
      {JOB_CONTINUE, 13, "ERROR: El servidor no aceptó la continuación de copia de seguridad.\r\n"},
  };
  // A closed full copy, so that the incremental and the continue both have a record to open from.
  write_file(def->BackupsPath, encode_backup_record(BackupRecord{77, 5, 1, 0, 1, 2}));
  for (const auto& c : cases) {
    rec.Clear();
    peer = std::make_unique<BackupPeer>();
    peer->refuse[c.command] = 2;
    Connect(c.job);
    EXPECT_FALSE(th->RunOperation(true, c.command)) << c.line;
    peer->Join();
    // Exactly one red line, and its wording depends on the job.
    EXPECT_EQ(rec.Lines(clRed), std::vector<std::string>{c.line});
    EXPECT_EQ(th->RetryRequested, 1);
    EXPECT_TRUE(th->RunAborted);
  }
  EXPECT_EQ(read_history(def->BackupsPath).records.size(), 1u) << "a refused opening writes no record";
}

TEST_F(BackupTest, AnOpeningAnswerThatCannotBeRightIsNeverStored) {
  // Restored before every case and compared byte for byte afterwards.
  const std::string kept = encode_backup_record(BackupRecord{77, 5, 1, 0, 20261212100000ull, 20261212100500ull});
  struct Case {
    const char* what;
    uint32_t job;
    uint8_t command;
    uint64_t chain, backup, stamp;
    const char* line;
  } cases[] = {
      {"full copy id 0", JOB_FULL, 10, 0, 5, 20261212110000ull,
       "Error, el servidor envió un identificador de copia no válido.\r\n"},
      {"backup id 0", JOB_INCREMENTAL, 11, 77, 0, 20261212110000ull,
       "Error, el servidor envió un identificador de copia no válido.\r\n"},
      {"stamp 0", JOB_INCREMENTAL, 11, 77, 5, 0, "Error, el servidor envió una fecha de copia no válida.\r\n"},
      {"month 13", JOB_INCREMENTAL, 11, 77, 5, 20261312110000ull,
       "Error, el servidor envió una fecha de copia no válida.\r\n"},
      {"30 February", JOB_INCREMENTAL, 11, 77, 5, 20260230110000ull,
       "Error, el servidor envió una fecha de copia no válida.\r\n"},
      {"minute 60", JOB_INCREMENTAL, 11, 77, 5, 20261212116000ull,
       "Error, el servidor envió una fecha de copia no válida.\r\n"},
      {"garbage", JOB_INCREMENTAL, 11, 77, 5, 0xFEDCBA9876543210ull,
       "Error, el servidor envió una fecha de copia no válida.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(def->BackupsPath, kept);
    // Removed first, so its absence afterwards proves nothing was written.
    unlink(def->PosPath.c_str());
    rec.Clear();
    peer = std::make_unique<BackupPeer>();
    // The three fields of the opening answer the peer will send.
    peer->chain_id = c.chain;
    peer->backup_id = c.backup;
    peer->start_stamp = c.stamp;
    Connect(c.job);
    EXPECT_FALSE(th->RunOperation(true, c.command));
    peer->Join();
    EXPECT_EQ(rec.Lines(clRed), std::vector<std::string>{c.line});
    // Each bad answer still counts as a failed attempt.
    EXPECT_EQ(th->RetryRequested, 1) << "the attempt is made again";
    EXPECT_EQ(read_file(def->BackupsPath), kept) << "nothing stored in the history";
    EXPECT_NE(access(def->PosPath.c_str(), F_OK), 0) << "nor in a resume file";
  }
  // A leap year's 29 February is a day like any other.
  EXPECT_TRUE(is_time_stamp(20240229235959ull));
  // 2023 has no 29 February.
  EXPECT_FALSE(is_time_stamp(20230229000000ull));
  // Refused too, though its month, day and time are each in range.
  EXPECT_FALSE(is_time_stamp(19691231235959ull));
}

// A file the server calls a folder becomes that item's error. The run goes on and b.txt is still
// stored.
TEST_F(BackupTest, AnAnswerOfFolderForAFileIsAnErrorOfThatItem) {
  Mkdir("d");
  Write("d/a.txt", "a");
  Write("d/b.txt", "b");
  Item(Data("d/"));
  peer->answer[Data("d/a.txt")] = REPLY_DIRECTORY;
  FullBackup();
  EXPECT_FALSE(th->RunAborted);
  EXPECT_EQ(Task(Data("d/a.txt"))->action, ACTION_ERROR) << "never stored as a folder";
  EXPECT_EQ(Task(Data("d/"))->action, ACTION_DIRECTORY);
  EXPECT_EQ(Task(Data("d/b.txt"))->body, "b");
  const BackupStats& st = th->Session.backup_stats;
  // The folder d/, the file b.txt, and the single error for a.txt.
  EXPECT_EQ(st.Dirs, 1u);
  EXPECT_EQ(st.Files, 1u);
  EXPECT_EQ(st.FileErrors, 1u);
  EXPECT_TRUE(Shown("    Fichero: " + Data("d/a.txt") + " [El servidor lo tomó por un directorio]")) << rec.StatusText();
}

TEST_F(BackupTest, IncrementalSendsDeltasIdenticalFilesAndNewFilesWhole) {
  // Two 2048-byte blocks. The server holds a+b and the local file holds b+a, so the same blocks in
  // another order must still give a delta.
  const std::string a = pattern(2048, 1), b = pattern(2048, 2);
  Write("changed.txt", pattern(10000, 3) + "tail");
  Write("same.txt", pattern(9000, 4));
  Write("swapped.bin", b + a);
  Write("new.txt", "brand new");
  // An empty file with no stored version is sent whole.
  Write("empty", "");
  Item(Data(""));
  peer->stored[Data("changed.txt")] = pattern(10000, 3);
  peer->stored[Data("same.txt")] = pattern(9000, 4);
  peer->stored[Data("swapped.bin")] = a + b;
  // A closed full copy of chain 77, which the incremental opens from.
  write_file(def->BackupsPath, encode_backup_record(BackupRecord{77, 4, 1, 0, 1, 2}));
  Connect(JOB_INCREMENTAL);
  ASSERT_TRUE(th->RunOperation(true, OP_START_INCREMENT));
  Walk();

  ASSERT_NE(Task(Data("swapped.bin")), nullptr) << rec.StatusText();
  EXPECT_EQ(Task(Data("changed.txt"))->action, ACTION_DELTA);
  EXPECT_EQ(Task(Data("same.txt"))->action, ACTION_IDENTICAL);
  EXPECT_EQ(Task(Data("swapped.bin"))->action, ACTION_DELTA) << "moved blocks are a change";
  EXPECT_EQ(Task(Data("new.txt"))->action, ACTION_FULL);
  EXPECT_EQ(Task(Data("empty"))->action, ACTION_FULL);
  // The delta must rebuild the current file from exactly what the server stored.
  EXPECT_EQ(patch(pattern(10000, 3), Task(Data("changed.txt"))->body), read_file(Data("changed.txt")));
  EXPECT_EQ(patch(a + b, Task(Data("swapped.bin"))->body), b + a);
  EXPECT_EQ(Task(Data("new.txt"))->body, "brand new");
  struct stat st;
  ASSERT_EQ(stat(Data("new.txt").c_str(), &st), 0);
  EXPECT_EQ(Task(Data("new.txt"))->time, static_cast<uint32_t>(st.st_mtime));
  // Bit 31 set, the file's permission bits from bit 16 upward, and 0x20 in the low bits.
  EXPECT_EQ(Task(Data("new.txt"))->attributes, 0x80000000u | ((st.st_mode & 07777) << 16) | 0x20u);

  const BackupStats& s = th->Session.backup_stats;
  // changed, same, swapped, new and empty make 5. New counts new and empty; NewBytes is the 9
  // bytes of "brand new" plus 0 for the empty file.
  EXPECT_EQ(s.Files, 5u);
  EXPECT_EQ(s.New, 2u);
  EXPECT_EQ(s.Different, 2u);
  EXPECT_EQ(s.Identical, 1u);
  EXPECT_EQ(s.Dirs, 1u);
  EXPECT_EQ(s.NewBytes, 9u);
  EXPECT_GT(s.DeltaBytes, 0u);

  // The temporary signatures and deltas are gone.
  for (const char* f : {"tmp/0.sig", "tmp/1.sig", "tmp/2.sig", "tmp/0.dlt", "tmp/1.dlt", "tmp/2.dlt"})
    EXPECT_NE(access(Path(f).c_str(), F_OK), 0) << f;
  // The history's last record carries the last confirmation's stamp; the resume
  // file names the last item handled.
  auto history = read_history(def->BackupsPath);
  ASSERT_EQ(history.records.size(), 2u);
  // Updated by the confirmations, so it ends later than the opening's stamp.
  EXPECT_EQ(history.records[1].EndStamp, th->Session.current_backup.EndStamp);
  EXPECT_GT(history.records[1].EndStamp, 20261212120000u);
  const std::string pos = read_file(def->PosPath);
  // The resume path sits at offset 176 and ends with a NUL.
  EXPECT_EQ(pos.substr(176), AllNames().back() + '\0');
  // The stats block starts at offset 40 of the resume file.
  EXPECT_EQ(decode_backup_stats(reinterpret_cast<const unsigned char*>(pos.data()) + 40).Files, 5u);

  const std::string text = rec.StatusText();
  for (const std::string& want : std::vector<std::string>{
           "    Fichero: " + Data("same.txt") + " ", "        Comparación ... IDENTICO",
        "        Comparación ... DIFIERE", "        Enviando diferencias ...", "        Copia completa del fichero ...",
        std::string("[100.00%]"), "        Respuesta del servidor ... OK", "    Directorio: " + Data("")})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n---\n" << text;
}

TEST_F(BackupTest, SmallUnchangedFilesAreComparedWithoutATemporaryFile) {
  // The temporary folder cannot hold a file: any signature or delta written there
  // would make its item an error.
  write_file(Path("tmp"), "not a folder");
  // Sizes 200, 2200 and 4200, each identical to its stored version.
  for (int i = 0; i < 3; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    Write(name, pattern(200 + 2000 * i, i));
    peer->stored[Data(name)] = pattern(200 + 2000 * i, i);
  }
  Item(Data(""));
  write_file(def->BackupsPath, encode_backup_record(BackupRecord{77, 4, 1, 0, 1, 2}));
  Connect(JOB_INCREMENTAL);
  ASSERT_TRUE(th->RunOperation(true, OP_START_INCREMENT));
  Walk();
  for (int i = 0; i < 3; ++i) {
    const SeenTask* task = Task(Data("f" + std::to_string(i) + ".txt"));
    ASSERT_NE(task, nullptr) << rec.StatusText();
    EXPECT_EQ(task->action, ACTION_IDENTICAL) << i;
  }
  EXPECT_EQ(th->Session.backup_stats.Identical, 3u);
  // No red line: nothing tried to write into tmp.
  EXPECT_EQ(rec.Lines(clRed), std::vector<std::string>{}) << rec.StatusText();
}

TEST_F(BackupTest, ASignatureThatCannotBeStoredIsReadOffTheWireAndTheItemSkipped) {
  // Only a signature too large to keep in memory needs its file.
  const size_t stored = ITEM_IN_MEMORY_MAX / 12 * 2048 + 4096;
  // a.txt's content has no bearing here; the item fails before any comparison.
  Write("a.txt", pattern(300000, 5));
  Write("b.txt", "next one");
  Item(Data("a.txt"));
  Item(Data("b.txt"));
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string line;
    // 0 leaves the file size unlimited.
    rlim_t limit;
  } cases[] = {
      {"the temporary folder is a file",
       [&] { write_file(Path("tmp"), "not a folder"); },
       "[Error abriendo el fihero 'tmp/0.sig' (Not a directory)]", 0},
      {"the disk fills while it arrives",
       [&] {
         // The first case made tmp a file; this case needs it as a folder again.
         unlink(Path("tmp").c_str());
         mkdir(Path("tmp").c_str(), 0700);
       },
       "[Error escribiendo en el fichero 'tmp/0.sig' (File too large)]", 1024},
  };
  for (const auto& c : cases) {
    rec.Clear();
    peer = std::make_unique<BackupPeer>();
    peer->stored[Data("a.txt")] = pattern(stored, 6);
    c.arrange();
    OpenFull();
    {
      // The limit exists only while Walk runs, so the checks below work without it.
      std::unique_ptr<FileSizeLimit> limit;
      if (c.limit) limit = std::make_unique<FileSizeLimit>(c.limit);
      Walk();
    }
    EXPECT_EQ(Task(Data("a.txt"))->action, ACTION_OPEN_ERROR) << c.what;
    EXPECT_EQ(th->Session.backup_stats.FileErrors, 1u) << c.what;
    // b.txt arriving intact shows the whole signature was read off the connection, even though it
    // could not be stored.
    EXPECT_EQ(Task(Data("b.txt"))->body, "next one") << c.what << ": the connection stayed in step";
    EXPECT_NE(rec.StatusText().find(c.line), std::string::npos) << c.what << "\n" << rec.StatusText();
    EXPECT_TRUE(Shown("[Código de acción de backup desconocido]")) << c.what;
    // Nothing partial is left behind.
    EXPECT_NE(access(Path("tmp/0.sig").c_str(), F_OK), 0) << c.what;
  }
}

TEST_F(BackupTest, ASignatureThatCannotBeLoadedIsAnErrorOfItsItem) {
  Write("a.txt", "changed");
  Write("b.txt", "next one");
  Item(Data("a.txt"));
  Item(Data("b.txt"));
  peer->stored[Data("a.txt")] = "original";
  // The peer sends these bytes in place of a real signature for a.txt.
  peer->damaged_signature[Data("a.txt")] = "not a signature at all";
  FullBackup();
  EXPECT_FALSE(th->RunAborted);
  EXPECT_EQ(Task(Data("a.txt"))->action, ACTION_ERROR);
  EXPECT_EQ(Task(Data("b.txt"))->body, "next one");
  const BackupStats& st = th->Session.backup_stats;
  EXPECT_EQ(st.FileErrors, 1u);
  // Only b.txt counts as copied.
  EXPECT_EQ(st.Files, 1u);
  EXPECT_TRUE(Shown("ERROR: rs_loadsig_file() (")) << rec.StatusText();
  // On a line of its own: never read as the end of whatever line was pending.
  const std::string text = rec.StatusText();
  // Locates the error and the newline before it. The text between them must be exactly a
  // 20-character stamp such as "2026/12/12 11:00:00 ", with no part of an earlier line.
  const size_t error = text.find("ERROR: rs_loadsig_file() (");
  ASSERT_NE(error, std::string::npos);
  const size_t line = text.rfind('\n', error);
  ASSERT_NE(line, std::string::npos);
  // Only its stamp, "YYYY/MM/DD hh:mm:ss ", stands before it.
  const std::string before = text.substr(line + 1, error - line - 1);
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  bool stamp = before.size() == shape.size();
  for (size_t i = 0; stamp && i < shape.size(); ++i)
    stamp = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(before[i])) != 0 : before[i] == shape[i];
  EXPECT_TRUE(stamp) << text;
  EXPECT_TRUE(Shown("    Fichero: " + Data("a.txt") + " [Error procesando el archivo]")) << rec.StatusText();
}

// tmp/0.sig starts as a symlink to another file. That file must be left untouched, so the link is
// removed rather than written through.
TEST_F(BackupTest, AStaleSignatureIsRemovedBeforeANewOneIsWritten) {
  mkdir(Path("tmp").c_str(), 0700);
  write_file(Path("victim"), "keep me");
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("tmp/0.sig").c_str()), 0);
  Write("a.txt", "changed");
  Item(Data("a.txt"));
  peer->stored[Data("a.txt")] = "original";
  FullBackup();
  EXPECT_EQ(read_file(Path("victim")), "keep me");
  EXPECT_EQ(Task(Data("a.txt"))->action, ACTION_DELTA);
  EXPECT_EQ(patch("original", Task(Data("a.txt"))->body), "changed");
}

TEST_F(BackupTest, AFileRemovedBetweenTheBlockAndTheTaskListIsSkippedAndTheNextStored) {
  Write("gone.txt", "new, then gone");
  Write("gone2.txt", "stored, then gone");
  Write("ok.txt", "still here");
  Item(Data(""));
  peer->stored[Data("gone2.txt")] = "stored";
  // Runs after the names are sent and before the answers come back. The analysis therefore sees
  // both files missing.
  peer->before_answers = [&](const std::vector<std::string>&) {
    unlink(Data("gone.txt").c_str());
    unlink(Data("gone2.txt").c_str());
  };
  FullBackup();
  // gone.txt had no stored version and fails at the full copy's fopen. gone2.txt fails at opening
  // its base for the comparison.
  EXPECT_EQ(Task(Data("gone.txt"))->action, ACTION_OPEN_ERROR);
  EXPECT_EQ(Task(Data("gone2.txt"))->action, ACTION_OPEN_ERROR);
  EXPECT_TRUE(Task(Data("gone.txt"))->body.empty());
  EXPECT_EQ(Task(Data("ok.txt"))->body, "still here");
  EXPECT_EQ(th->Session.backup_stats.Files, 1u);
  EXPECT_EQ(th->Session.backup_stats.FileErrors, 2u);
  EXPECT_FALSE(th->RunAborted);
  const std::string text = rec.StatusText();
  EXPECT_NE(text.find("        Copia completa del fichero ...       ERROR: fopen(" + Data("gone.txt") +
                      ",\"rb\") (No such file or directory)."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[Error abriendo el fichero base '" + Data("gone2.txt") + "' (No such file or directory)]"),
            std::string::npos)
      << text;
}

// Drives the steps one by one: send the names, analyse the answers, remove the delta and a file,
// then send the task list.
TEST_F(BackupTest, ABodyThatCannotBeOpenedKeepsItsItemLinesAndMovesTheResumePoint) {
  Write("ok.txt", "fine");
  Write("changed.txt", pattern(5000, 1));
  Write("gone.txt", "soon gone");
  peer->stored[Data("changed.txt")] = pattern(5000, 2);
  OpenFull();
  th->Session.EmptyBlock();
  for (const char* name : {"ok.txt", "changed.txt", "gone.txt"}) th->Session.Block.Add(Data(name));
  ASSERT_TRUE(th->RunOperation(true, OP_SEND_NAMES));
  th->AnalyzeAnswers();
  ASSERT_EQ(th->Session.BlockItems[1].Task->Action, ACTION_DELTA);
  // Both vanish between the analysis and the task list.
  ASSERT_EQ(unlink(Path(th->Session.BlockItems[1].DltName).c_str()), 0);
  ASSERT_EQ(unlink(Data("gone.txt").c_str()), 0);
  ASSERT_TRUE(th->RunOperation(true, OP_SEND_TASKS));
  run_exchange(g(), session(), OP_LOGOUT);
  peer->Join();

  EXPECT_EQ(Task(Data("ok.txt"))->body, "fine");
  EXPECT_EQ(Task(Data("changed.txt"))->action, ACTION_OPEN_ERROR);
  EXPECT_EQ(Task(Data("gone.txt"))->action, ACTION_OPEN_ERROR);
  // The resume point moved past both, as after any upload.
  EXPECT_EQ(read_file(def->PosPath).substr(176), Data("gone.txt") + '\0');
  const std::string text = rec.StatusText();
  // Each expected line is searched for after the previous match, so lines out of order fail. The
  // loop asserts the previous match before searching again; the EXPECT after it checks the last
  // one.
  size_t at = text.find("    Fichero: " + Data("changed.txt") + " ");
  for (const std::string& want :
       {std::string("        Comparación ... DIFIERE"),
        std::string("        Enviando diferencias ...       [Error abriendo el fihero 'tmp/1.dlt' (No such file or "
                    "directory)]"),
        "    Fichero: " + Data("gone.txt") + " ",
        "        Copia completa del fichero ...       ERROR: fopen(" + Data("gone.txt") +
            ",\"rb\") (No such file or directory)."}) {
    ASSERT_NE(at, std::string::npos) << want << "\n---\n" << text;
    at = text.find(want, at);
  }
  EXPECT_NE(at, std::string::npos) << text;
}

TEST_F(BackupTest, ABodyThatFailsToReadIsAnErrorOfItsItemAndEndsTheExchangeForARetry) {
  Write("ok.txt", "fine");
  Write("changed.txt", pattern(5000, 1));
  peer->stored[Data("changed.txt")] = pattern(5000, 2);
  OpenFull();
  th->Session.EmptyBlock();
  for (const char* name : {"ok.txt", "changed.txt"}) th->Session.Block.Add(Data(name));
  ASSERT_TRUE(th->RunOperation(true, OP_SEND_NAMES));
  th->AnalyzeAnswers();
  ASSERT_EQ(th->Session.BlockItems[1].Task->Action, ACTION_DELTA);
  // The delta opens but cannot be read: a folder stands in its place.
  const std::string delta = Path(th->Session.BlockItems[1].DltName);
  // fopen on a folder in "rb" succeeds on Linux, but reading it fails with EISDIR.
  ASSERT_EQ(unlink(delta.c_str()), 0);
  ASSERT_EQ(mkdir(delta.c_str(), 0755), 0);
  // Taken before the send, so exactly one new error can be checked.
  const uint32_t errors_before = th->Session.backup_stats.FileErrors;
  // The server waits for the rest of that body: the exchange ends and the run is
  // tried again, as after a lost connection.
  EXPECT_FALSE(th->RunOperation(true, OP_SEND_TASKS));
  peer->Join();
  EXPECT_EQ(th->RetryRequested, 1);
  EXPECT_EQ(th->Session.backup_stats.FileErrors, errors_before + 1);
  EXPECT_TRUE(rec.HasStatus("Error, leyendo del fichero '" + delta + "' (Is a directory).")) << rec.StatusText();
  EXPECT_EQ(Task(Data("ok.txt"))->body, "fine");
}

// Mixed sizes in one block: small text, larger runs, an empty file and one over the
// pipeline's memory budget.
std::vector<std::pair<std::string, std::string>> mixed_files() {
  // 30 text files of 40 to 280 lines, following the 40 * (i % 7 + 1) lines in each, then five g
  // files.
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 30; ++i) {
    std::string text;
    for (int j = 0; j < 40 * (i % 7 + 1); ++j) text += "línea " + std::to_string(i * 1000 + j) + " de la copia\n";
    files.emplace_back("f" + std::to_string(100 + i) + ".txt", text);
  }
  files.emplace_back("g0.bin", pattern(300000, 1));
  files.emplace_back("g1.bin", pattern(2 << 20, 2));
  files.emplace_back("g2.bin", "");
  // 40 MiB of pattern plus 8 MiB of 'x': 48 MiB in all.
  files.emplace_back("g3.bin", pattern(40 << 20, 3) + std::string(8 << 20, 'x'));
  files.emplace_back("g4.txt", "el último");
  return files;
}

TEST_F(BackupTest, BodiesGoOutAheadOfTheirConfirmationsAndEachItemIsHandledInOrder) {
  const auto files = mixed_files();
  uint64_t total = 0;
  for (const auto& [name, content] : files) {
    Write(name, content);
    total += content.size();
  }
  Item(Data(""));
  // A server that takes its time over every body.
  peer->before_body = [](const std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return true;
  };
  FullBackup();
  ASSERT_FALSE(th->RunAborted);
  for (const auto& [name, content] : files) EXPECT_TRUE(Task(Data(name)) && Task(Data(name))->body == content) << name;
  const BackupStats& st = th->Session.backup_stats;
  EXPECT_EQ(st.Files, files.size());
  EXPECT_EQ(st.New, files.size());
  EXPECT_EQ(st.NewBytes, total);
  // The last name in the list, after every confirmation.
  EXPECT_EQ(read_file(def->PosPath).substr(176), AllNames().back() + '\0');

  // Each item's lines come whole and in the list's order.
  const std::string text = rec.StatusText();
  size_t at = 0;
  // Follows the server's task order. The four pieces of each full copy must appear after those of
  // the item before it, so lines of two items that interleave fail.
  for (const SeenTask& t : peer->tasks) {
    if (t.action != ACTION_FULL) continue;
    for (const std::string& want : {"    Fichero: " + t.path + " ", std::string("        Copia completa del fichero ..."),
                                    std::string("100.0% OK ("), std::string("        Respuesta del servidor ... OK")}) {
      size_t found = text.find(want, at);
      ASSERT_NE(found, std::string::npos) << want << " after " << at << "\n---\n" << text;
      at = found + want.size();
    }
  }
  EXPECT_TRUE(rec.Lines(clRed).empty());
}

TEST_F(BackupTest, AServerThatDropsInTheMiddleOfTheBodiesLeavesTheResumePointAtTheLastConfirmed) {
  const auto files = mixed_files();
  for (const auto& [name, content] : files) Write(name, content);
  Item(Data(""));
  int bodies = 0;
  // The first 31 bodies are accepted and the 32nd is refused.
  peer->before_body = [&](const std::string&) { return ++bodies <= 31; };
  FullBackup();
  EXPECT_TRUE(th->RunAborted);
  // The thirty f files and g0.bin, the last of them confirmed, as the resume point shows.
  EXPECT_EQ(th->Session.backup_stats.Files, 31u);
  EXPECT_EQ(read_file(def->PosPath).substr(176), Data("g0.bin") + '\0');
  const auto red = rec.Lines(clRed);
  ASSERT_FALSE(red.empty());
  const std::string text = rec.StatusText();
  EXPECT_TRUE(text.find("Error, enviando datos al servidor.") != std::string::npos ||
              text.find("Error, recibiendo datos del servidor.") != std::string::npos)
      << text;
}

TEST_F(BackupTest, ConfirmationsThatWaitOrNeverComeLeaveTheListInStep) {
  Mkdir("d");
  Write("d/a.txt", "aaa");
  Write("d/b.txt", "bbb");
  Write("d/c.txt", "ccc");
  Write("d/in.txt", "in");
  Item(Data("d/"));
  // Two waits before the confirmation, shown as the two TIMER_RESTART marks.
  peer->confirm[Data("d/a.txt")] = {REPLY_WAIT, REPLY_WAIT};
  peer->final_status[Data("d/")] = REPLY_IN_BACKUP;
  peer->final_status[Data("d/b.txt")] = REPLY_SERVER_FAILED;
  peer->in_backup.insert(Data("d/in.txt"));
  FullBackup();
  EXPECT_FALSE(th->RunAborted);
  const BackupStats& s = th->Session.backup_stats;
  EXPECT_EQ(s.Files, 2u) << "a.txt and c.txt";
  EXPECT_EQ(s.Dirs, 0u);
  EXPECT_EQ(s.New, 2u);
  // aaa, bbb and ccc: b.txt counts although the server refused it.
  EXPECT_EQ(s.NewBytes, 9u) << "sent, confirmed or not";
  EXPECT_EQ(s.FileErrors, 1u) << "the refused b.txt";
  EXPECT_EQ(s.DirErrors, 0u) << "the folder is held in this copy";
  EXPECT_EQ(Task(Data("d/c.txt"))->body, "ccc");
  const std::string text = rec.StatusText();
  EXPECT_NE(text.find("Respuesta del servidor ... [TIMER_RESTART] [TIMER_RESTART] OK"), std::string::npos) << text;
  EXPECT_NE(text.find("    Directorio: " + Data("d/")), std::string::npos) << text;
  EXPECT_NE(text.find("Respuesta del servidor ... [Ya existe dentro de la copia en curso]"), std::string::npos);
  EXPECT_NE(text.find("Respuesta del servidor ... ERROR: Fallo interno del servidor."), std::string::npos);
  EXPECT_NE(text.find("    Fichero: " + Data("d/in.txt") + " [Ya existe dentro de la copia en curso]"),
            std::string::npos);
  // The resume point never passes the refused b.txt: it names a.txt, the last item
  // confirmed before it, although c.txt was confirmed after.
  EXPECT_EQ(read_file(def->PosPath).substr(176), Data("d/a.txt") + '\0');
  EXPECT_TRUE(Shown("Finalizada la copia de la definición."));
}

TEST_F(BackupTest, AConfirmationOutOfStepEndsTheExchangeAtTheLastConfirmedItem) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) Write(name, name);
  Item(Data(""));
  // b.txt's 1 arrives damaged, its stamp and quota behind it: read as the next
  // items' statuses they would confirm items the server never confirmed.
  for (uint8_t damaged : {uint8_t{0}, uint8_t{7}, uint8_t{20}, uint8_t{255}}) {
    SCOPED_TRACE(static_cast<int>(damaged));
    rec.Clear();
    // Removed so each round's resume point comes from that round.
    unlink(def->PosPath.c_str());
    peer = std::make_unique<BackupPeer>();
    peer->damaged_status[Data("b.txt")] = damaged;
    FullBackup();
    EXPECT_TRUE(th->RunAborted);
    EXPECT_EQ(th->RetryRequested, 1);
    const BackupStats& s = th->Session.backup_stats;
    EXPECT_EQ(s.Files, 1u) << "a.txt only";
    EXPECT_EQ(read_file(def->PosPath).substr(176), Data("a.txt") + '\0');
    EXPECT_TRUE(Shown("ERROR: Respuesta no válida del servidor (" + std::to_string(damaged) + ")."))
        << rec.StatusText();
    EXPECT_FALSE(Shown("Finalizada la copia de la definición."));
  }
}

TEST_F(BackupTest, AnUnknownAnswerInTheBlockEndsTheAttemptForARetry) {
  Write("a.txt", "a");
  Item(Data("a.txt"));
  // 5 is not a reply code the analysis accepts.
  peer->answer[Data("a.txt")] = 5;
  FullBackup();
  EXPECT_TRUE(th->RunAborted);
  EXPECT_EQ(th->RetryRequested, 1);
  EXPECT_EQ(rec.Lines(clRed), std::vector<std::string>{"ERROR: Fallo interno del servidor."});
  EXPECT_FALSE(Shown("Finalizada la copia de la definición."));
  // The history file is closed when the attempt ends.
  EXPECT_EQ(th->Session.backups_file, nullptr);
}

TEST_F(BackupTest, AnalysisDecidesEachNameOfTheBlock) {
  const std::string stored = pattern(5000, 7);
  Write("same", stored);
  Write("differs", stored + "more");
  Write("badsig", stored);
  Write("nosig", stored);
  Write("new", "n");
  mkdir(Path("tmp").c_str(), 0700);
  struct Case {
    std::string name;
    uint8_t answer;
    // The slot index fixes the temporary names, so nosig at slot 3 gives the message about
    // tmp/3.sig.
    const char* signature;  // written as tmp/<i>.sig, or kept in memory; null: none
    uint8_t action;
    bool in_memory = false;
  } cases[] = {
      {Data("same"), REPLY_OK, "good", ACTION_IDENTICAL},
      {Data("differs"), REPLY_OK, "good", ACTION_DELTA},
      {Data("badsig"), REPLY_OK, "garbage", ACTION_ERROR},
      {Data("nosig"), REPLY_OK, nullptr, ACTION_OPEN_ERROR},
      {Data("missing"), REPLY_OK, "good", ACTION_OPEN_ERROR},
      {Data("new"), REPLY_NO_COPY, nullptr, ACTION_FULL},
      {Data(""), REPLY_DIRECTORY, nullptr, ACTION_DIRECTORY},
      {Data("same"), REPLY_OK, "good", ACTION_IDENTICAL, true},
      {Data("differs"), REPLY_OK, "good", ACTION_DELTA, true},
      {Data("badsig"), REPLY_OK, "garbage", ACTION_ERROR, true},
  };
  RecordingBackupThread t(def.get());
  t.Session.EmptyBlock();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    t.Session.Block.Add(c.name);
    BlockItem& item = t.Session.BlockItems[i];
    item.Answer = c.answer;
    item.StoredSize = static_cast<uint32_t>(stored.size());
    format_temp_names(static_cast<int>(i), item);
    if (c.answer == REPLY_NO_COPY) item.Task->Action = ACTION_FULL;
    if (c.answer == REPLY_DIRECTORY) item.Task->Action = ACTION_DIRECTORY;
    // Marked as in a file although none is written, so opening tmp/<i>.sig fails and the item
    // becomes an open error. For new and the folder, the answer is not OK and the signature is
    // never read.
    if (!c.signature) {
      item.SignatureInFile = true;
      continue;
    }
    const std::string sig = std::string(c.signature) == "good" ? signature_of(stored) : "not a signature";
    item.SignatureInFile = !c.in_memory;
    if (c.in_memory)
      item.Signature.assign(sig.begin(), sig.end());
    else
      write_file(Path(item.SigName), sig);
  }
  t.AnalyzeAnswers();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const BlockItem& item = t.Session.BlockItems[i];
    EXPECT_EQ(item.Task->Action, c.action) << c.name;
    // Emptied for every item, including those whose signature was never loaded.
    EXPECT_TRUE(item.Signature.empty()) << c.name << ": memory freed";
    // A delta stays for the task list; every other temporary file is gone.
    EXPECT_EQ(access(Path(item.DltName).c_str(), F_OK) == 0, c.action == ACTION_DELTA) << c.name;
    // Open-error items are skipped: missing's signature file is not checked.
    if (c.action != ACTION_OPEN_ERROR) {
      EXPECT_NE(access(Path(item.SigName).c_str(), F_OK), 0) << c.name;
    }
    struct stat st;
    // Time and attributes come from stat when the path exists. For missing, both stay 0.
    if (stat(c.name.c_str(), &st) == 0) {
      EXPECT_EQ(item.Task->Time, static_cast<uint32_t>(st.st_mtime)) << c.name;
      EXPECT_NE(item.Task->Attributes, 0u) << c.name;
    } else {
      EXPECT_EQ(item.Task->Time, 0u);
      EXPECT_EQ(item.Task->Attributes, 0u);
    }
  }
  const std::string text = rec.StatusText();
  for (const std::string& want : std::vector<std::string>{
           "Analizando respuestas ...",
           "[No se pudo obtener atributos][No se pudo obtener fecha de última modificación]",
           "[Error abriendo el fichero de firmas 'tmp/3.sig' (No such file or directory)]",
           "[Error abriendo el fichero base '" + Data("missing") + "' (No such file or directory)]",
           "ERROR: rs_loadsig_file()", " OK"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n---\n" << text;
}

// The stored size is all ones, the value the server's u32 holds for 4 GiB - 1 bytes or more. The
// comparison must still rely on the signature and choose identical or delta correctly.
TEST_F(BackupTest, AStoredSizeTooLargeForItsFieldStillTakesTheDeltaPath) {
  // The server's u32 holds all ones for a stored version of 4 GiB - 1 bytes or more;
  // its signature still tells where that version ends.
  const std::string stored = pattern(9000, 3);
  Write("same", stored);
  Write("longer", stored + "appended");
  Write("shorter", stored.substr(0, 4096));
  mkdir(Path("tmp").c_str(), 0700);
  struct Case {
    std::string name;
    uint8_t action;
  } cases[] = {
      {Data("same"), ACTION_IDENTICAL},
      {Data("longer"), ACTION_DELTA},
      {Data("shorter"), ACTION_DELTA},
  };
  RecordingBackupThread t(def.get());
  t.Session.EmptyBlock();
  const std::string sig = signature_of(stored);
  for (size_t i = 0; i < std::size(cases); ++i) {
    t.Session.Block.Add(cases[i].name);
    BlockItem& item = t.Session.BlockItems[i];
    item.Answer = REPLY_OK;
    item.StoredSize = UINT32_MAX;
    format_temp_names(static_cast<int>(i), item);
    // The same stored signature for all three items.
    item.Signature.assign(sig.begin(), sig.end());
  }
  t.AnalyzeAnswers();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const BlockItem& item = t.Session.BlockItems[i];
    EXPECT_EQ(item.Task->Action, cases[i].action);
    // Only a delta is checked by rebuilding.
    if (item.Task->Action != ACTION_DELTA) continue;
    // The delta makes the file from the stored version: what the server stores.
    write_file(Path("stored"), stored);
    // The trailing 'e' opens with close-on-exec, a glibc extension.
    FilePtr basis(std::fopen(Path("stored").c_str(), "rbe"));
    FilePtr delta(std::fopen(Path(item.DltName).c_str(), "rbe"));
    FilePtr out(std::fopen(Path("made").c_str(), "wbe"));
    ASSERT_EQ(rs_patch_file(basis.get(), delta.get(), out.get(), nullptr), RS_DONE);
    // out is released before its file is read back.
    out.reset();
    EXPECT_EQ(read_file(Path("made")), read_file(cases[i].name));
  }
}

}  // namespace
}  // namespace brisko::test
