// Backups of a definition whose own files were damaged (a history cut inside a
// record, a resume file that is cut, garbage or of another copy): each is
// reported, mended or set aside, and the backup is made all the same, or refused
// at once without eleven attempts when nothing can be made of it.
#include <gtest/gtest.h>

#include "core/folders.h"
#include "monitor_fixture.h"
#include "platform/little_endian.h"

namespace brisko::test {
namespace {

// Fixture whose helpers write the definition's history and resume files, and read back what the
// scripted server was sent. Each test loop replaces the peer and clears the recorder, so status
// counts of 1 hold per case.
class DamagedFilesTest : public MonitorTest {
 protected:
  // Encodes one history record with fixed start and end stamps. Only the chain, backup id, type
  // and interrupted flag vary: type 2 with interrupted 1 is the open incremental the continue
  // tests resume.
  std::string Record(uint64_t chain, uint64_t backup, int32_t type, int32_t interrupted) {
    return encode_backup_record(BackupRecord{chain, backup, type, interrupted, 20261212100000ull, 20261212100500ull});
  }
  // Parses the history file again on each call, so it reflects what the monitor left on disk.
  std::vector<BackupRecord> History() { return read_history(def->BackupsPath).records; }
  // Reads the u64 that follows the first four bytes of the opening payload sent for a command. A
  // payload under 12 bytes, or a command never sent, gives 0, which the full-copy case below
  // expects.
  uint64_t ChainSent(uint8_t op) {
    const Bytes& p = peer->opening_payloads[op];
    return p.size() >= 12 ? get_u64le(p.data() + 4) : 0;
  }
  // A resume point of chain 55's backup 4, an incremental copy.
  std::string Point(uint64_t chain, uint32_t files, const std::string& resume) {
    // The stats carry the incremental operation, which the run later reports as "Tipo de copia:
    // Incremental". They also carry a file count that seeds the total: 9 here, plus b.txt, gives
    // the "10" checked in the trusted-file test.
    BackupStats stats;
    stats.Operation = JOB_INCREMENTAL;
    stats.Files = files;
    return encode_pos_file(BackupRecord{chain, 4, 2, 1, 20261212100000ull, 20261212100500ull}, stats, resume);
  }
  // Every name of every block the peer received, in order and each followed by a space, so a
  // single string comparison shows where the walk began.
  std::string Names() {
    std::string out;
    for (const auto& b : peer->blocks)
      for (const auto& n : b) out += n + " ";
    return out;
  }
};

TEST_F(DamagedFilesTest, ADamagedResumeFileIsSetAsideAndTheOpenCopyContinuedFromItsStart) {
  // A well-formed point, which the cases below cut at different depths.
  const std::string good = Point(55, 9, Data("a.txt"));
  // The head of a newer point over an older, longer one: a write cut short.
  const std::string torn = Point(55, 10, Data("b.txt")).substr(0, 150) + Point(55, 9, Data("a.txt/long")).substr(150);
  // Each case pairs the bytes written as the resume file with the reason the message must give for
  // refusing them.
  struct Case {
    const char* what;
    std::string pos;
    const char* why;
  } cases[] = {
      {"empty", "", "fichero incompleto"},
      {"cut inside its record", good.substr(0, 100), "fichero incompleto"},
      {"cut inside its path", good.substr(0, good.size() - 3), "fichero incompleto"},
      {"garbage", std::string(300, '\x5A'), "fichero incompleto"},
      {"garbage with a NUL", std::string(200, '\x5A') + '\0' + std::string(20, '\x5A'), "suma de control errónea"},
      {"written half", torn, "suma de control errónea"},
      {"of another copy", Point(99, 9, Data("a.txt")), "no corresponde a la última copia"},
  };
  // The history always holds one interrupted incremental of chain 55. The damaged point is
  // therefore the only thing wrong, and op 13 can still open that copy.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer = std::make_unique<BackupPeer>();
    peer->in_backup = {Data("a.txt")};  // sent before the interruption
    cancelling.Clear();
    write_file(def->BackupsPath, Record(55, 4, 2, 1));
    write_file(def->PosPath, c.pos);
    RunMonitor(JOB_CONTINUE, 1);
    // One run only: setting the file aside needs no retry.
    EXPECT_EQ(monitor->Runs, 1);
    EXPECT_EQ(cancelling.StatusCount("Fichero de posición '" + def->PosPath + "' incorrecto (" + c.why +
                                     "); se aparta como '" + def->PosPath + ".damaged'."),
              1u)
        << cancelling.StatusText();
    // Byte for byte what was written, including the empty file.
    EXPECT_EQ(read_file(def->PosPath + ".damaged"), c.pos);
    EXPECT_EQ(cancelling.StatusCount("Se continúa la copia interrumpida desde el primer elemento."), 1u);
    ASSERT_FALSE(peer->commands.empty());
    EXPECT_EQ(peer->commands.front(), 13);
    EXPECT_EQ(ChainSent(13), 55u);
    // Data("") first, then both files: a.txt is offered again although the copy already holds it.
    EXPECT_EQ(Names(), Data("") + " " + Data("a.txt") + " " + Data("b.txt") + " ") << "walked from the first item";
    EXPECT_EQ(Task(Data("a.txt"))->action, ACTION_EXISTS) << "what the copy holds is not sent again";
    EXPECT_EQ(cancelling.StatusCount("COPIA DE SEGURIDAD CONCLUIDA >>>"), 1u) << cancelling.StatusText();
    EXPECT_EQ(cancelling.StatusCount("Tipo de copia: Incremental"), 1u) << "the kind of the open copy";
    // a.txt, answered as already held, plus b.txt gives 2.
    EXPECT_EQ(cancelling.StatusCount("Total de ficheros copiados: 2"), 1u);
    // The file the copy held is one of the two, under a kind: the kinds add up.
    EXPECT_EQ(cancelling.StatusCount("    Nuevos: 1"), 1u) << cancelling.StatusText();
    EXPECT_EQ(cancelling.StatusCount("    Identicos: 1"), 1u);
    EXPECT_EQ(cancelling.StatusCount("    Diferentes: 0"), 1u);
    // The continued copy closes its existing record instead of appending one, and the resume file
    // is removed once the copy ends.
    auto h = History();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].Interrupted, 0);
    EXPECT_FALSE(file_exists(def->PosPath));
    ExpectOpReleasedOnce();
  }
}

// The history's only record is closed (interrupted 0), so there is no copy to continue. The
// unreadable point is reported and the job set in new_copy is run instead.
TEST_F(DamagedFilesTest, WithoutAnOpenCopyADamagedResumeFileGivesTheCopyAskedFor) {
  struct Case {
    const char* what;
    uint32_t asked;
    uint8_t opening;
    const char* closing;
  } cases[] = {
      {"incremental", JOB_INCREMENTAL, 11, "COPIA DE SEGURIDAD INCREMENTAL CONCLUIDA >>>"},
      {"full", JOB_FULL, 10, "COPIA DE SEGURIDAD COMPLETA CONCLUIDA >>>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer = std::make_unique<BackupPeer>();
    cancelling.Clear();
    write_file(def->BackupsPath, Record(55, 4, 1, 0));
    write_file(def->PosPath, std::string(200, '\0'));
    // Picks the copy made in place of the continue: incremental opens with 11, full with 10.
    new_copy = c.asked;
    RunMonitor(JOB_CONTINUE, 1);
    EXPECT_EQ(cancelling.StatusCount("Fichero de posición '" + def->PosPath + "' incorrecto (contenido no válido)"),
              1u)
        << cancelling.StatusText();
    EXPECT_EQ(cancelling.StatusCount("No hay ninguna copia interrumpida: se hace la copia pedida."), 1u);
    ASSERT_FALSE(peer->commands.empty());
    EXPECT_EQ(peer->commands.front(), c.opening);
    EXPECT_EQ(cancelling.StatusCount(c.closing), 1u) << cancelling.StatusText();
    // The closed record plus the one the new copy appended.
    EXPECT_EQ(History().size(), 2u);
    EXPECT_FALSE(file_exists(def->PosPath));
    ExpectOpReleasedOnce();
  }
}

// Two resume files must both be accepted: one as this code writes it, and one with its check bytes
// cleared.
TEST_F(DamagedFilesTest, ATrustedResumeFileIsContinuedFromItsPoint) {
  // The point as this program writes it, and as an earlier one wrote it (no check).
  std::string unchecked = Point(55, 9, Data("a.txt"));
  // Zeroes the eight bytes just before the path, which starts at offset 176.
  std::fill(unchecked.begin() + 168, unchecked.begin() + 176, '\0');
  for (const std::string& pos : {Point(55, 9, Data("a.txt")), unchecked}) {
    peer = std::make_unique<BackupPeer>();
    cancelling.Clear();
    write_file(def->BackupsPath, Record(55, 4, 2, 1));
    write_file(def->PosPath, pos);
    RunMonitor(JOB_CONTINUE, 1);
    EXPECT_EQ(cancelling.StatusCount("incorrecto"), 0u) << cancelling.StatusText();
    // The walk restarts after a.txt, so b.txt is the only name sent.
    EXPECT_EQ(cancelling.StatusCount("Continuando a partir de: " + Data("a.txt")), 1u);
    EXPECT_EQ(Names(), Data("b.txt") + " ");
    // The point's 9 files plus b.txt.
    EXPECT_EQ(cancelling.StatusCount("Total de ficheros copiados: 10"), 1u) << cancelling.StatusText();
    ExpectOpReleasedOnce();
  }
}

// A whole record followed by 13 loose bytes. The copy must go ahead on the whole record, and the
// loose bytes must not stay in front of the new one.
TEST_F(DamagedFilesTest, AHistoryCutInsideARecordIsMendedBeforeTheCopy) {
  const std::string cut(13, '\x5A');
  struct Case {
    const char* what;
    uint32_t operation;
    std::string history;
    uint8_t opening;      // the first command the server sees
    uint64_t chain_sent;  // in that command
    uint64_t last_chain;  // of the history's new record
  } cases[] = {
      {"an incremental reads the last whole record", JOB_INCREMENTAL, Record(55, 4, 1, 0) + cut, 11, 55, 55},
      {"a full copy is recorded behind the whole records", JOB_FULL, Record(55, 4, 1, 0) + cut, 10, 0, 77},
  };
  // For the incremental, the chain sent comes from the last whole record (55). For the full copy,
  // 0 is sent and the new record takes the chain in the server's answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer = std::make_unique<BackupPeer>();
    cancelling.Clear();
    write_file(def->BackupsPath, c.history);
    RunMonitor(c.operation, 1);
    EXPECT_EQ(monitor->Runs, 1);
    EXPECT_EQ(cancelling.StatusCount("El fichero '" + def->BackupsPath +
                                     "' terminaba con un registro incompleto (13 bytes), que se descarta."),
              1u)
        << cancelling.StatusText();
    EXPECT_EQ(cancelling.StatusCount("CONCLUIDA >>>"), 1u) << cancelling.StatusText();
    ASSERT_FALSE(peer->commands.empty());
    EXPECT_EQ(peer->commands.front(), c.opening);
    EXPECT_EQ(ChainSent(c.opening), c.chain_sent);
    auto h = History();
    ASSERT_EQ(h.size(), 2u);
    // Exactly two records on disk: the 13 bytes were cut before the new record was appended.
    EXPECT_EQ(read_file(def->BackupsPath).size(), 2 * BACKUP_RECORD_SIZE) << "no torn bytes left";
    EXPECT_EQ(h[0].BackupId, 4u) << "the whole record is kept";
    EXPECT_EQ(h[1].ChainId, c.last_chain);
    EXPECT_EQ(h.back().Interrupted, 0);
    ExpectOpReleasedOnce();
  }
}

// When no full copy can be read from the history, the incremental is refused before connecting,
// and it is not retried.
TEST_F(DamagedFilesTest, AnIncrementalWithoutAWholeRecordIsRefusedOnce) {
  struct Case {
    const char* what;
    std::string history;
  } cases[] = {
      {"only bytes of a record cut short", std::string(13, '\x5A')},
      {"a record that names no full copy", Record(0, 0, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer = std::make_unique<BackupPeer>();
    cancelling.Clear();
    write_file(def->BackupsPath, c.history);
    RunMonitor(JOB_INCREMENTAL, 0);
    EXPECT_EQ(monitor->Runs, 1);
    // No retry message: the refusal is final for this run.
    EXPECT_EQ(cancelling.StatusCount("REINTENTANDO"), 0u);
    EXPECT_EQ(cancelling.StatusCount("No existen backups completos de la definición 'Docs'. Antes de poder hacer un "
                                     "backup incremental tiene que hacer un backup completo."),
              1u)
        << cancelling.StatusText();
    EXPECT_EQ(cancelling.StatusCount("¡¡¡ COPIA DE SEGURIDAD ABORTADA !!!"), 1u);
    // The check happens before any command goes out.
    EXPECT_TRUE(peer->commands.empty()) << "nothing asked of the server";
    // Whatever was there, the history is left holding whole records only.
    EXPECT_EQ(read_file(def->BackupsPath).size() % BACKUP_RECORD_SIZE, 0u);
    ExpectOpReleasedOnce();
  }
}

}  // namespace
}  // namespace brisko::test
