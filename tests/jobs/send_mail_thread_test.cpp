// The mail worker against a scripted server on loopback: the "still working"
// replies, a refused recipient list retried once in a new session, and a support
// mail that gets through on its retry.
#include "jobs/send_mail_thread.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jobs/job_slots.h"
#include "jobs/job_starter.h"
#include "jobs/notification.h"
#include "platform/file_io.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "protocol/exchange.h"
#include "protocol/sendmail.h"
#include "protocol/session_state.h"
#include "support/eventually.h"
#include "support/fixture.h"
#include "support/loopback_settings.h"
#include "support/scripted_peer.h"
#include "support/wire_vectors.h"

namespace brisko::test {
namespace {

namespace v = wire;

// The server's half of command 60 up to the message: the recipient text, then
// (when accepted) the whole message as the client compressed it.
struct MailSeen {
  // Kept byte for byte, so the zero byte the client sends at its end stays there; that is why the
  // tests append '\0' to the expected list.
  std::string recipients;
  // Stays empty when the list was refused, because the message is then never read.
  std::string message;
};

// Gives nullopt when no command-60 frame comes or the compressed message fails to arrive. Gives
// the recipients alone when list_status is anything but REPLY_OK.
std::optional<MailSeen> receive_mail(PeerSession& s, uint8_t list_status) {
  auto f = s.ReadFrameFor(CMD_SEND_MAIL);
  if (!f) return std::nullopt;
  MailSeen m;
  m.recipients.assign(f->payload.begin(), f->payload.end());
  // The list's answer goes out before anything else is read. A refusal ends the server's part
  // here, so no message is read.
  s.Answer(list_status);
  if (list_status != REPLY_OK) return m;
  // Scratch buffers for wire_recv_compressed. zlib_buffer_size matches the 4096 bytes of zin, and
  // zout is four bytes longer.
  std::vector<uint8_t> zin(4096), zout(4096 + 4);
  uint8_t msg[WIRE_BUFFER_SIZE], cipher[WIRE_BUFFER_SIZE];
  WireBuffers b;
  b.msg = msg;
  b.cipher = cipher;
  b.zin = zin.data();
  b.zout = zout.data();
  b.zlib_buffer_size = 4096;
  b.max_socket_block = 8192;
  // The message is received into a temporary file, then rewound and read back into m.message in
  // 4096-byte pieces.
  FilePtr file(std::tmpfile());
  PeerChannel ch(s.Conn());
  // A failed receive counts as no mail at all, even though the recipient list did arrive.
  if (!wire_recv_compressed(ch, s.session, file.get(), b).ok()) return std::nullopt;
  std::rewind(file.get());
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, file.get())) > 0;) m.message.append(buf, n);
  return m;
}

// A session that takes one mail, answers `final` after its message and waits for
// the logout (*logged_out says whether it came).
std::function<void(PeerConn&)> one_mail_session(std::optional<MailSeen>& seen, uint8_t final,
                                                bool* logged_out = nullptr) {
  // seen is captured by reference, so the caller's optional must outlive the peer's run. The
  // callers Join before they read it.
  return [&seen, final, logged_out](PeerConn& c) {
    PeerSession s(c, v::kKeyTextA);
    if (!s.ServeLogin()) return;
    // The list is always accepted here; only the answer after the message varies.
    seen = receive_mail(s, REPLY_OK);
    if (!seen) return;
    s.Answer(final);
    // The logout frame is awaited either way; the result is stored only when a pointer was given.
    const bool out = s.ReadFrameFor(OP_LOGOUT).has_value();
    if (logged_out) *logged_out = out;
  };
}

// Each test starts from a program folder with etc/, loopback settings, stored keys and a
// one-address mailing list. The configured file names use backslashes as stored.
class SendMailTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    mkdir(Path("etc").c_str(), 0755);
    use_loopback_settings(3);
    use_stored_keys();
    CfgValues& c = g().cfg;
    c.SUPPORT_EMAIL = "soporte@example.com";
    c.FROM_TEXT = "Brisko";
    c.EMAIL_FILE = "tmp\\mail.txt";
    c.EMAIL_FOOTER_FILE = "etc\\footer.txt";
    c.MAILINGLIST_FILE = "etc\\mailinglist.txt";
    g().user_group = 7;
    g().user_number = 1234567;
    // The default list; tests that need other lines overwrite this file before sending.
    write_file(Path("etc/mailinglist.txt"), "uno@example.com\n");
  }
  void TearDown() override {
    // The client's socket is closed before the folder is torn down, so a test that stopped
    // mid-session leaves no connection open.
    wire_socket().Close();
    ProgramFolderTest::TearDown();
  }
};

// Three REPLY_WAIT answers come after the message and before REPLY_OK. Each must add one
// [TIMER_RESTART] to the same status line, and none may count as an error.
TEST_F(SendMailTest, EachStillWorkingReplyIsShownAndTheMailCountsAsSent) {
  ScriptedPeer peer;
  use_server_port(peer.Port());
  std::optional<MailSeen> seen;
  bool logged_out = false;
  peer.Run([&](PeerConn& c) {
    PeerSession s(c, v::kKeyTextA);
    if (!s.ServeLogin()) return;
    seen = receive_mail(s, REPLY_OK);
    if (!seen) return;
    for (int i = 0; i < 3; ++i) s.Answer(REPLY_WAIT);
    s.Answer(REPLY_OK);
    logged_out = s.ReadFrameFor(OP_LOGOUT).has_value();
  });
  ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK) << rec.StatusText();
  SendNotification("Brisko KVT: Cuota agotada.", "Informe de cuota\r\n");
  EXPECT_EQ(run_exchange(g(), session(), OP_LOGOUT), RESULT_OK);
  peer.Join();

  ASSERT_TRUE(seen.has_value()) << rec.StatusText();
  // The support address comes first, then the mailing list's addresses, separated by spaces and
  // ending in a zero byte.
  EXPECT_EQ(seen->recipients, std::string("soporte@example.com uno@example.com") + '\0');
  EXPECT_NE(seen->message.find("\r\nSubject: Brisko KVT: Cuota agotada.\r\n"), std::string::npos);
  EXPECT_TRUE(logged_out);
  std::string shown = rec.StatusText();
  EXPECT_EQ(rec.StatusCount("[TIMER_RESTART] "), 3u) << shown;
  EXPECT_NE(shown.find("Respuesta del servidor ... [TIMER_RESTART] [TIMER_RESTART] [TIMER_RESTART] OK. Mensaje "
                       "enviado satisfactoriamente."),
            std::string::npos)
      << shown;
  // No red line, so the wait replies were not treated as failures.
  EXPECT_TRUE(rec.Lines(clRed).empty()) << shown;
}

// Lines of the mailing list that are not one address are named and left out; the
// others get the report, and To lists exactly them.
TEST_F(SendMailTest, LinesThatAreNotOneAddressAreNamedAndSkipped) {
  // 300 x's before the domain; its warning below quotes only the first 80 characters, followed by
  // "...".
  const std::string too_long = std::string(300, 'x') + "@example.com";
  // Only uno and siete are single addresses. The blank line also stays out of the recipient list.
  write_file(Path("etc/mailinglist.txt"), "uno@example.com\n\ndos tres@example.com\n<cuatro@example.com>\n"
                                          "cinco@example.com,seis@example.com\n" + too_long + "\nsiete@example.com\n");
  ScriptedPeer peer;
  use_server_port(peer.Port());
  std::optional<MailSeen> seen;
  peer.Run(one_mail_session(seen, REPLY_OK));
  ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK);
  SendNotification("Asunto", "Informe\r\n");
  EXPECT_EQ(run_exchange(g(), session(), OP_LOGOUT), RESULT_OK);
  peer.Join();

  ASSERT_TRUE(seen.has_value()) << rec.StatusText();
  EXPECT_EQ(seen->recipients, std::string("soporte@example.com uno@example.com siete@example.com") + '\0');
  // To holds each address in angle brackets, with a comma, CRLF and a space between them.
  EXPECT_NE(seen->message.find("\r\nTo: <uno@example.com>,\r\n <siete@example.com>\r\nSubject:"), std::string::npos)
      << seen->message;
  for (const std::string& line : std::vector<std::string>{"dos tres@example.com", "<cuatro@example.com>",
                                                          "cinco@example.com,seis@example.com",
                                                          std::string(80, 'x') + "..."})
    EXPECT_TRUE(rec.HasStatus("ATENCION: La línea '" + line + "' de la lista de correo no es una dirección válida."))
        << line << rec.StatusText();
  EXPECT_TRUE(rec.HasStatus("OK. Mensaje enviado satisfactoriamente."));
}

// Status 2 refuses the list in both sessions. The first server session stalls, so the client must
// drop it and log in again. After the second refusal the mail is aborted, but the backup's session
// goes on.
TEST_F(SendMailTest, ARefusedListIsRetriedOnceInANewSessionThenAborted) {
  ScriptedPeer peer;
  use_server_port(peer.Port());
  int lists = 0;
  bool logged_out = false;
  // Run does not block, as the other tests call it before the client does. A thread is needed so
  // the first session can be joined before the second is set up.
  std::thread server([&] {
    peer.Run([&](PeerConn& c) {
      PeerSession s(c, v::kKeyTextA);
      if (!s.ServeLogin()) return;
      if (receive_mail(s, 2)) ++lists;
      s.Stall();  // the client closes this connection before it tries again
    });
    peer.Join();
    peer.Run([&](PeerConn& c) {
      PeerSession s(c, v::kKeyTextA);
      if (!s.ServeLogin()) return;
      if (receive_mail(s, 2)) ++lists;
      logged_out = s.ReadFrameFor(OP_LOGOUT).has_value();
    });
    peer.Join();
  });
  ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK);
  SendNotification("Asunto", "Informe\r\n");
  // The backup goes on to its logout in the session the retry opened.
  EXPECT_EQ(run_exchange(g(), session(), OP_LOGOUT), RESULT_OK);
  server.join();

  // Two refused lists: one first try and exactly one retry.
  EXPECT_EQ(lists, 2);
  EXPECT_TRUE(logged_out);
  EXPECT_EQ(rec.StatusCount("Sesion iniciada."), 2u);
  EXPECT_EQ(rec.Lines(clMaroon), (std::vector<std::string>{"", "--- REINTENTANDO ---", ""}));
  EXPECT_EQ(rec.Lines(clRed), (std::vector<std::string>{"Error enviando lista de emails.",
                                                        "Error enviando lista de emails.", "\r\n",
                                                        "¡¡¡ ENVIO DE EMAIL ABORTADO !!!\r\n\r\n"}));
  // Once the mail is aborted, the worker's slot is empty again.
  EXPECT_EQ(job_slots().Get<TSendMailThread>(), nullptr);
}

// The server had the whole message and refused it (over its spool's limit): the
// same message is not sent again, and the backup's session goes on.
TEST_F(SendMailTest, AMessageTheServerRefusedIsNotSentAgain) {
  ScriptedPeer peer;
  use_server_port(peer.Port());
  std::optional<MailSeen> seen;
  bool logged_out = false;
  // Status 2 comes after the whole message has arrived, not in answer to the list.
  peer.Run(one_mail_session(seen, 2, &logged_out));
  ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK);
  SendNotification("Asunto", "Informe\r\n");
  EXPECT_EQ(run_exchange(g(), session(), OP_LOGOUT), RESULT_OK);
  peer.Join();

  // One session, one message: the logout came on the same connection.
  EXPECT_TRUE(seen.has_value());
  EXPECT_TRUE(logged_out) << rec.StatusText();
  // No retry: a refusal after the message ends the mail without a new session.
  EXPECT_FALSE(rec.HasStatus("--- REINTENTANDO ---"));
  EXPECT_EQ(rec.Lines(clRed), (std::vector<std::string>{"ERROR: Fallo interno del servidor.", "\r\n",
                                                        "¡¡¡ ENVIO DE EMAIL ABORTADO !!!\r\n\r\n"}));
}

TEST_F(SendMailTest, SupportMailLostMidStreamGetsThroughOnItsRetry) {
  ScriptedPeer peer;
  use_server_port(peer.Port());
  std::optional<MailSeen> seen;
  std::thread server([&] {
    peer.Run([&](PeerConn& c) {
      PeerSession s(c, v::kKeyTextA);
      if (!s.ServeLogin()) return;
      // The list is read and accepted. The session then returns without reading the message, so
      // the connection closes mid-stream.
      s.ReadFrameFor(CMD_SEND_MAIL);
      s.Answer(REPLY_OK);
      // The connection drops before the message has arrived.
    });
    peer.Join();
    peer.Run(one_mail_session(seen, REPLY_OK));
    peer.Join();
  });
  // Started through the job starter rather than inside a backup's session. The test then waits for
  // the worker's slot to empty.
  WorkerJobStarter starter(program_job_launchers());
  ASSERT_TRUE(starter.StartSupportMail({"Ayuda", "cliente@example.com", "No copia\n"}));
  ASSERT_TRUE(eventually([] { return job_slots().Get<TSendMailThread>() == nullptr; })) << rec.StatusText();
  server.join();

  ASSERT_TRUE(seen.has_value()) << rec.StatusText();
  // For a support mail the customer's address comes first, then support. The mailing list's
  // address is absent.
  EXPECT_EQ(seen->recipients, std::string("cliente@example.com soporte@example.com") + '\0');
  EXPECT_TRUE(rec.HasStatus("--- REINTENTANDO ---"));
  EXPECT_TRUE(rec.HasStatus("ENVIO DE EMAIL CONCLUIDO")) << rec.StatusText();
  EXPECT_FALSE(rec.HasStatus("ABORTADO"));
  // Exactly one clear-support call across both attempts.
  EXPECT_EQ(rec.Calls("clear-support").size(), 1u);
  // The worker leaves CS_OP free when it ends.
  EXPECT_FALSE(g().CS_OP.Taken());
}

}  // namespace
}  // namespace brisko::test
