// Mail through the backup server, both in this process: the run's notification
// inside an open session and the support mail in a session of its own, each kept
// in the account's spool folder exactly as the client composed it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "jobs/job_slots.h"
#include "jobs/job_starter.h"
#include "jobs/notification.h"
#include "jobs/send_mail_thread.h"
#include "mail_fixture.h"
#include "protocol/comm_thread.h"
#include "protocol/exchange.h"
#include "protocol/mail_message.h"
#include "protocol/session_state.h"

namespace brisko {
namespace {

// A run's report as the summary writes it: Spanish letters, CR LF line ends.
std::string summary_text(const char* kind) {
  // Only the kind varies between cases; the test expects this text, run through utf8_to_latin1, at
  // the start of the spooled body, so the accented letters written here as UTF-8 reach the spool
  // as Latin-1.
  return std::string("\r\n(*) RESUMEN DE COPIA:\r\n\r\nIdentificador de usuario: 0014/00000901\r\n") +
         "Definición: Documentos\r\nTipo de copia: " + kind + "\r\n\r\nDuración: 12 segundos.\r\n" +
         "Total de ficheros con errores: 0\r\n\r\n";
}

TEST_F(MailTest, NotificationCarriesTheRunsSubjectSummaryAndFooterToTheList) {
  struct Case {
    const char* name;
    uint32_t operation;
    uint64_t file_errors;
    bool quota_exhausted;
    const char* subject;
  } cases[] = {
      {"clean full run", 1, 0, false, "Brisko KVT: Copia completa concluida."},
      {"incremental with errors", 2, 3, false, "Brisko KVT: Copia incremental concluida con errores."},
      {"full stopped by quota", 1, 0, true, "Brisko KVT: Copia completa abortada por cuota agotada."},
  };
  // The number is raised before each case, so the cases use accounts 901, 902 and 903, each with a
  // spool of its own, and spooled() reads back only the mail of the case at hand.
  uint32_t number = 900;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeClient(++number);
    // Clearing the recorder drops the earlier case's calls, so the status and red-line checks
    // below judge this case alone.
    rec.Clear();
    test::write_file(Path("etc/mailinglist.txt"), "uno@example.com\ndos@example.com\ntres@example.com\n");
    // The footer mixes CR LF with a bare LF and has no final line end; the expected body below
    // shows every line ending in CR LF, one added after the last line.
    test::write_file(Path("etc/footer.txt"), "--\r\nBrisko Copia Remota\nÚltima línea sin fin de línea");

    ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK) << rec.StatusText();
    // The quota is filled after login and run_outcome gets the same arguments as the clean full
    // run, so only this session state gives the third case its quota subject.
    if (c.quota_exhausted) session().quota_used = session().quota_total;
    std::string summary = summary_text(c.operation == 1 ? "COMPLETA" : "Incremental");
    SendNotification(notification_subject(run_outcome(c.operation, 0, c.file_errors)), summary);
    // The notification is sent within the caller's open session: once it returns, no send-mail
    // thread is left in the job slots.
    EXPECT_EQ(job_slots().Get<TSendMailThread>(), nullptr);
    ASSERT_EQ(run_exchange(g(), session(), OP_LOGOUT), RESULT_OK) << rec.StatusText();

    auto mails = spooled(data_, number);
    ASSERT_EQ(mails.size(), 1u) << rec.StatusText();
    const std::string& m = mails[0].message;
    // Only the headers before MIME-Version are compared; the To header puts each address of the
    // list on a folded continuation line.
    EXPECT_EQ(m.substr(0, m.find("MIME-Version")),
              std::string("From: \"Brisko Copia Remota\" <soporte@example.com>\r\n") +
                  "To: <uno@example.com>,\r\n <dos@example.com>,\r\n <tres@example.com>\r\n" + "Subject: " +
                  c.subject + "\r\n");
    // The envelope starts with the sender and then holds the list in file order, one per line, so
    // the sender gets a copy too.
    EXPECT_EQ(mails[0].recipients, "soporte@example.com\nuno@example.com\ndos@example.com\ntres@example.com\n");
    EXPECT_EQ(body_of(m), utf8_to_latin1(summary + "--\r\nBrisko Copia Remota\r\nÚltima línea sin fin de línea\r\n"));
    EXPECT_TRUE(rec.HasStatus("OK. Mensaje enviado satisfactoriamente.")) << rec.StatusText();
    EXPECT_TRUE(rec.Lines(clRed).empty()) << rec.StatusText();
    EXPECT_NE(access(Path("tmp/mail.txt").c_str(), F_OK), 0) << "the message file is deleted once sent";
  }
}

// The first call finds no list file for the new account 950, the second an empty one; neither may
// send a status or leave a spooled mail.
TEST_F(MailTest, NoListFileOrAnEmptyOneSendsNothing) {
  MakeClient(950);
  ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK);
  rec.Clear();
  SendNotification(notification_subject(RunOutcome{}), "resumen");
  test::write_file(Path("etc/mailinglist.txt"), "");
  SendNotification(notification_subject(RunOutcome{}), "resumen");
  EXPECT_TRUE(rec.Calls("status").empty()) << rec.StatusText();
  ASSERT_EQ(run_exchange(g(), session(), OP_LOGOUT), RESULT_OK);
  EXPECT_TRUE(spooled(data_, 950).empty());
}

TEST_F(MailTest, SupportMailRunsItsOwnSessionAndSendsTheFirst8191Characters) {
  MakeClient(960);
  WorkerJobStarter starter(program_job_launchers());
  std::string body(10000, 'x');
  // Every hundredth character is a letter cycling a to z (index 2600 gives 'a' again), so a body
  // cut or shifted at the wrong place does not match.
  for (size_t i = 0; i < body.size(); i += 100) body[i] = static_cast<char>('a' + i / 100 % 26);

  ASSERT_TRUE(starter.StartSupportMail({"Copia atascada", "cliente@example.com", body}));
  // The support mail runs on a worker thread; the test waits until its slot is free before reading
  // the spool.
  ASSERT_TRUE(eventually([] { return job_slots().Get<TSendMailThread>() == nullptr; })) << rec.StatusText();
  EXPECT_FALSE(g().CS_OP.Taken()) << "the mail gives the operation lock back";

  auto mails = spooled(data_, 960);
  ASSERT_EQ(mails.size(), 1u) << rec.StatusText();
  // Here the client's address is the sender and comes first, the support address second.
  EXPECT_EQ(mails[0].recipients, "cliente@example.com\nsoporte@example.com\n");
  EXPECT_EQ(mails[0].message.substr(0, mails[0].message.find("MIME-Version")),
            "From: <cliente@example.com>\r\nTo: <soporte@example.com>\r\nSubject: Copia atascada\r\n");
  EXPECT_EQ(body_of(mails[0].message), body.substr(0, 8191));

  EXPECT_TRUE(rec.HasStatus("ENVIO DE EMAIL CONCLUIDO")) << rec.StatusText();
  // After a mail that was sent, the support page is cleared once, and the page is disabled (0) and
  // then enabled again (1).
  EXPECT_EQ(rec.Calls("clear-support").size(), 1u);
  auto enables = rec.Calls("enable");
  ASSERT_EQ(enables.size(), 2u);
  EXPECT_EQ(enables[0].value, 0);
  EXPECT_EQ(enables[1].value, 1);
  EXPECT_TRUE(rec.Lines(clRed).empty()) << rec.StatusText();
}

TEST_F(MailTest, ARequestTooLongForOneFrameIsRefusedBeforeAnySession) {
  MakeClient(970);
  // An address of over 8200 characters makes the request too long for one frame, so the job stops
  // before logging in.
  g().cfg.SUPPORT_EMAIL = std::string(8200, 's') + "@example.com";
  WorkerJobStarter starter(program_job_launchers());
  ASSERT_TRUE(starter.StartSupportMail({"Asunto", "cliente@example.com", "Hola"}));
  ASSERT_TRUE(eventually([] { return job_slots().Get<TSendMailThread>() == nullptr; }));
  EXPECT_FALSE(g().CS_OP.Taken());
  EXPECT_EQ(rec.Lines(clRed), (std::vector<std::string>{"ERROR: Insuficiente espacio en buffer para enviar email.",
                                                        "\r\n", "¡¡¡ ENVIO DE EMAIL ABORTADO !!!\r\n\r\n"}));
  EXPECT_FALSE(rec.HasStatus("Iniciando sesión")) << "no session is opened for a mail that cannot be sent";
  EXPECT_TRUE(rec.Calls("clear-support").empty()) << "the page keeps what the user wrote";
  EXPECT_TRUE(spooled(data_, 970).empty());
}

}  // namespace
}  // namespace brisko
