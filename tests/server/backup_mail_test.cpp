// A backup run's quota report mailed through the backup server from the run itself.
#include <gtest/gtest.h>

#include <string>

#include "jobs/backup_thread.h"
#include "jobs/notification.h"
#include "mail_fixture.h"
#include "protocol/comm_thread.h"
#include "protocol/exchange.h"
#include "protocol/mail_message.h"
#include "protocol/session_state.h"

namespace brisko {
namespace {

TEST_F(MailTest, BackupRunMailsTheQuotaReportItJustLogged) {
  MakeClient(940);
  test::write_file(Path("etc/mailinglist.txt"), "uno@example.com\n");
  // The login opens the session the run's notification goes through, and the logout after it ends
  // that session before the spool is read.
  ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK);
  TBackupThread run;
  run.Report = "¡¡¡ CUOTA AGOTADA !!!\nHa consumido todo el espacio que tenía disponible en el servidor.";
  run.SendNotification(SUBJECT_QUOTA_EXHAUSTED);
  ASSERT_EQ(run_exchange(g(), session(), OP_LOGOUT), RESULT_OK);

  auto mails = spooled(data_, 940);
  ASSERT_EQ(mails.size(), 1u) << rec.StatusText();
  // Header lines end in CRLF, so the subject is matched with the line breaks around it.
  EXPECT_NE(mails[0].message.find("\r\nSubject: Brisko KVT: Cuota agotada.\r\n"), std::string::npos);
  // The report's LF line break goes out as CRLF and its text in Latin-1, hence the conversion of
  // the expected body.
  EXPECT_EQ(body_of(mails[0].message),
            utf8_to_latin1("¡¡¡ CUOTA AGOTADA !!!\r\nHa consumido todo el espacio que tenía disponible en el servidor."));
}

}  // namespace
}  // namespace brisko
