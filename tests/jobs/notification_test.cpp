// The notification's subject from the run's outcome, and its body: the run's own
// report, the antivirus report (copied once, then deleted) and the footer.
#include "jobs/notification.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "jobs/nod32.h"
#include "protocol/session_state.h"
#include "support/fixture.h"

namespace brisko::test {
namespace {

// Errors outrank a spent quota: with both present, the subject says "con errores", not "abortada".
// A found virus only appends a second sentence to whichever subject applies.
TEST(NotificationSubject, EveryOutcomeHasItsSubject) {
  struct Case {
    bool full, errors, quota_left, virus;
    const char* subject;
  } cases[] = {
      {true, true, true, false, "Brisko KVT: Copia completa concluida con errores."},
      {true, true, false, false, "Brisko KVT: Copia completa concluida con errores."},  // errors first
      {true, false, false, false, "Brisko KVT: Copia completa abortada por cuota agotada."},
      {true, false, true, false, "Brisko KVT: Copia completa concluida."},
      {false, true, false, false, "Brisko KVT: Copia incremental concluida con errores."},
      {false, false, false, false, "Brisko KVT: Copia incremental abortada por cuota agotada."},
      {false, false, true, false, "Brisko KVT: Copia incremental concluida."},
      {true, true, true, true, "Brisko KVT: Copia completa concluida con errores. Se encontraron ficheros con virus."},
      {true, false, false, true,
       "Brisko KVT: Copia completa abortada por cuota agotada. Se encontraron ficheros con virus."},
      {true, false, true, true, "Brisko KVT: Copia completa concluida. Se encontraron ficheros con virus."},
      {false, true, true, true,
       "Brisko KVT: Copia incremental concluida con errores. Se encontraron ficheros con virus."},
      {false, false, false, true,
       "Brisko KVT: Copia incremental abortada por cuota agotada. Se encontraron ficheros con virus."},
      {false, false, true, true, "Brisko KVT: Copia incremental concluida. Se encontraron ficheros con virus."},
  };
  for (const auto& c : cases) {
    RunOutcome o;
    o.full = c.full;
    o.errors = c.errors;
    o.quota_left = c.quota_left;
    o.virus = c.virus;
    EXPECT_EQ(notification_subject(o), c.subject);
  }
}

class NotificationTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    mkdir(Path("etc").c_str(), 0755);
    mkdir(Path("tmp").c_str(), 0755);
    // The footer is named with a backslash, yet the file is written at etc/footer.txt and still
    // appears in the body, so this separator resolves to etc/footer.txt.
    globals->cfg.EMAIL_FOOTER_FILE = "etc\\footer.txt";
  }
};

TEST_F(NotificationTest, OutcomeReadsTheQuotaTheScanAndTheErrors) {
  session().quota_total = 100;
  session().quota_used = 100;
  globals->virus_found = 1;
  globals->cfg.NOD32_SCAN = 0;
  // In these calls a first argument of 1 gives a full copy while 2 and 13 do not; a 1 in the
  // second place or a 4 in the third each set errors.
  RunOutcome o = run_outcome(2, 0, 0);
  EXPECT_FALSE(o.full);
  EXPECT_FALSE(o.errors);
  EXPECT_FALSE(o.quota_left) << "used equal to the total leaves nothing";
  EXPECT_FALSE(o.virus) << "with the scan switched off the flag says nothing";
  globals->cfg.NOD32_SCAN = 1;
  session().quota_used = 99;
  o = run_outcome(1, 1, 0);
  EXPECT_TRUE(o.full);
  EXPECT_TRUE(o.errors);
  EXPECT_TRUE(o.quota_left);
  EXPECT_TRUE(o.virus);
  EXPECT_TRUE(run_outcome(13, 0, 4).errors);
  EXPECT_FALSE(run_outcome(13, 0, 4).full);
}

TEST_F(NotificationTest, BodyIsTheReportTheScanReportOnceAndTheFooter) {
  write_file(Path("etc/footer.txt"), "--\r\nBrisko Copia Remota\n");
  write_file(nod32_log_path(), "Informe\r\nCantidad de virus detectados: 2\n");
  globals->cfg.NOD32_SCAN = 1;
  // Bare LF line ends in the report and footer become CRLF, while existing CRLF pairs are not
  // doubled. The antivirus block begins with its own CRLF, which leaves a blank line after a
  // summary that already ends in one.
  EXPECT_EQ(notification_body("Resumen\r\n"),
            "Resumen\r\n"
            "\r\nINFORME DEL ANTIVIRUS NOD32:\r\n-------------------------\r\n"
            "Informe\r\nCantidad de virus detectados: 2\r\n"
            "-------------------------\r\n"
            "--\r\nBrisko Copia Remota\r\n");
  EXPECT_NE(access(nod32_log_path().c_str(), F_OK), 0) << "the report is deleted once copied";
  // No separator is added between the summary and the footer, so "R" runs straight into "--"
  // below.
  EXPECT_EQ(notification_body("Resumen\r\n"), "Resumen\r\n--\r\nBrisko Copia Remota\r\n")
      << "no report, no antivirus block";

  write_file(nod32_log_path(), "Cantidad de virus detectados: 0\n");
  globals->cfg.NOD32_SCAN = 0;
  // With the scan switched off, the report is neither copied into the body nor deleted.
  EXPECT_EQ(notification_body("R"), "R--\r\nBrisko Copia Remota\r\n") << "the scan switched off adds nothing";
  EXPECT_EQ(access(nod32_log_path().c_str(), F_OK), 0);
}

TEST_F(NotificationTest, AReportThatCannotBeReadLeavesARedLineAndIsStillDeleted) {
  globals->cfg.NOD32_SCAN = 1;
  // There, but no file can be opened through it.
  ASSERT_EQ(symlink(nod32_log_path().c_str(), nod32_log_path().c_str()), 0);
  std::string body = notification_body("R");
  EXPECT_EQ(body,
            "R\r\nINFORME DEL ANTIVIRUS NOD32:\r\n-------------------------\r\n-------------------------\r\n");
  ASSERT_EQ(rec.Lines(clRed).size(), 1u);
  // Only the text up to the opening parenthesis is checked, so the system's error wording is not
  // fixed by the test.
  EXPECT_EQ(rec.Lines(clRed)[0].rfind("ERROR: fopen(" + nod32_log_path() + ",\"rb\") (", 0), 0u);
  struct stat st;
  // lstat rather than stat, because stat would follow the link; this checks that the link itself
  // is gone.
  EXPECT_NE(lstat(nod32_log_path().c_str(), &st), 0) << "deleted all the same";
}

TEST_F(NotificationTest, ReportIsCutTo8192Characters) {
  std::string report;
  for (int i = 0; i < 9000; ++i) report += "é";
  std::string body = notification_body(report);
  // 9000 two-byte letters make 18000 bytes; cutting at 8192 letters leaves 16384 bytes. With no
  // footer file written, the body is exactly the cut report.
  EXPECT_EQ(body.size(), 8192u * 2) << "8192 two-byte letters, none cut in two";
}

}  // namespace
}  // namespace brisko::test
