// The connection layer and the command thread against scripted peers on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/cfg.h"
#include "core/log.h"
#include "platform/file_io.h"
#include "platform/thread.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "protocol/exchange.h"
#include "protocol/mail_message.h"
#include "protocol/parallel_deflate.h"
#include "protocol/session_state.h"
#include "support/eventually.h"
#include "support/fixture.h"
#include "support/keepalive_thread.h"
#include "support/loopback_settings.h"
#include "support/scripted_peer.h"
#include "support/wire_samples.h"
#include "support/wire_vectors.h"

namespace brisko {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
namespace v = test::wire;

using test::Frame;
using test::PeerConn;
using test::PeerSession;
using test::ScriptedPeer;
using test::u32_bytes;
using test::kStoredKey1;
using test::kStoredKey2;
using test::use_loopback_settings;
using test::use_server_port;
using test::use_stored_keys;

// Only these 32 characters go into KeyText. The key-upload test expects the first 33 bytes of its
// payload to be these characters plus the array's terminating zero byte.
constexpr char kAccess[] = "41424344000000000000000000000000";

// The server's half of a session under the account's login key.
struct ServerSide : PeerSession {
  // The scripted server starts from the account's login key text. Tests that exchange bodies under
  // a session key overwrite `s.session` after construction.
  explicit ServerSide(PeerConn& c) : PeerSession(c, v::kKeyTextA) {}
};

// ---------------------------------------------------------------------------------

class CommTest : public test::ProgramFolderTest {
 protected:
  // Every test starts from the same account. SERVER_PORT is "1", where nothing is expected to
  // listen, so a test that needs a peer points the client at it through use_server_port.
  void SetUp() override {
    ProgramFolderTest::SetUp();
    use_loopback_settings(2);
    use_stored_keys();
    CfgValues& c = g().cfg;
    c.SERVER_PORT = "1";
    c.SUPPORT_EMAIL = "soporte@example.com";
    c.LICENSE1 = "etc\\license1.dat";
    // The login test reads this group and number back out of the client's answer as `s.group` and
    // `s.number`.
    g().user_group = 7;
    g().user_number = 1234567;
    std::memcpy(g().key_ctx_access.KeyText, kAccess, 32);
  }
};

// An exchange that runs a test body on its own thread.
constexpr uint32_t OP_TEST = 250;

// Runs `body` as an exchange of its own on the command thread and returns the thread's Result.
// Bodies set RESULT_OK only when every step succeeds, so a body that returns early reports
// RESULT_FAILED. `body` is captured by reference, so it must stay alive until the operation's
// result comes back.
uint32_t run_body(std::function<void(TCommThread&)> body) {
  return run_comm_operation(g(), session(), OP_TEST, [&body](TCommThread& t) { t.Body = body; });
}

// Each case gives the two reply codes the scripted login answers with, the single red line
// expected, and whether a message box must appear. Only code 13 (a blocked user) opens a box.
TEST_F(CommTest, LoginRefusedByTheServer) {
  struct Case {
    uint8_t first, second;
    const char* line;
    bool box;
  } cases[] = {
      {4, 0, "Fallo de inicio de sesión. Usuario desconocido.", false},
      {13, 0, "Fallo de inicio de sesión. Usuario bloqueado.", true},
      {99, 0, "Fallo de inicio de sesión. Error interno del servidor.", false},
      {1, 0, "Fallo de inicio de sesión. Error en la autentificación.", false},  // the answer refused
  };
  for (auto& c : cases) {
    // The recorder is cleared per case, so the line and box checks see only this login.
    rec.Clear();
    ScriptedPeer peer;
    use_server_port(peer.Port());
    std::atomic<bool> closed{false};
    peer.Run([&](PeerConn& pc) {
      ServerSide s(pc);
      s.ServeLogin(c.first, c.second);
      // Records whether the peer saw the client close the connection after the refusal.
      closed = pc.SeesClose();
    });
    EXPECT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_FAILED) << c.line;
    peer.Join();
    EXPECT_TRUE(closed) << c.line << ": the client closes the socket";
    EXPECT_FALSE(wire_socket().Connected());
    EXPECT_EQ(rec.Lines(clRed), std::vector<std::string>{c.line});
    // A refused login must leave the wire on the login key; the session key is only taken on
    // success.
    EXPECT_EQ(session().current_key_ctx, &g().key_ctx_login) << "a failed login keeps the login key";
    auto boxes = rec.Boxes();
    EXPECT_EQ(boxes.size(), c.box ? 1u : 0u) << c.line;
    // The box must name the blocked account and carry the support contact configured in SetUp.
    if (c.box) {
      EXPECT_NE(boxes[0].find("su usuario ha sido bloqueado"), std::string::npos);
      EXPECT_NE(boxes[0].find("soporte@example.com"), std::string::npos);
    }
    // The exchange must not be left running after the failure, or the next case's run_exchange
    // would find it busy.
    EXPECT_FALSE(session().exchange.Running());
  }
}

// A definition list of three records with ids 0, 7 and 0.
std::string def_list(uint32_t a, uint32_t b, uint32_t c) {
  // Each record is the name, a newline, then two little-endian u32 values: the id and a maximum.
  // For example, "Fotos" with id 7 becomes "Fotos\n" followed by 07 00 00 00 03 00 00 00. The
  // login rewrites the ids in place.
  std::string out;
  auto rec = [&](const char* name, uint32_t id, uint32_t max) {
    out += name;
    out += '\n';
    uint8_t w[8];
    put_u32le(w, id);
    put_u32le(w + 4, max);
    out.append(reinterpret_cast<char*>(w), 8);
  };
  rec("Documentos 100%", a, 1);
  rec("Fotos", b, 3);
  rec("Correo", c, 2);
  return out;
}

// Records whose id is 0 are activated with command 5 and an empty payload. The server's reply
// carries the new id, which is written back into the list. A record with a nonzero id (7 here) is
// left alone. Command 2 is the logout.
TEST_F(CommTest, LoginActivatesNewDefinitionsAndLogsOut) {
  ::mkdir(Path("etc").c_str(), 0755);
  ::mkdir(Path("etc/bdef").c_str(), 0755);
  test::write_file(Path("etc/bdef/bdef"), def_list(0, 7, 0));

  ScriptedPeer peer;
  use_server_port(peer.Port());
  // The server side is kept outside the peer's thread, so its decoded answer and the frames it saw
  // can be checked after Join.
  std::optional<ServerSide> server;
  peer.Run([&](PeerConn& pc) {
    ServerSide& s = server.emplace(pc);
    if (!s.ServeLogin()) return;
    uint32_t next_id = 101;
    while (auto f = s.ReadFrame()) {
      // Hands out 101, then 102, in request order: the first zero-id record gets 101 and the last
      // gets 102.
      if (f->command == 5) s.Answer(REPLY_OK, {u32_bytes(next_id++)});
      if (f->command == 2) break;
    }
    // Waits for the client to close after the logout, so Join returns only once the client has
    // hung up.
    pc.SeesClose();
  });

  // A successful login switches the wire to the session key, checked on the next line.
  EXPECT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK);
  EXPECT_EQ(session().current_key_ctx, &g().key_ctx_session);
  EXPECT_EQ(run_exchange(g(), session(), OP_LOGOUT), RESULT_OK);
  peer.Join();
  ASSERT_TRUE(server);
  const ServerSide& s = *server;
  const std::vector<Frame>& frames = s.seen;

  // The answer, field by field.
  EXPECT_TRUE(s.answer_checks);
  EXPECT_EQ(s.group, 7);
  EXPECT_EQ(s.number, 1234567u);
  // The session key the server received must be the raw key the client now holds. The two stored
  // keys must be the hex texts installed by use_stored_keys, decoded to 16 bytes each.
  EXPECT_EQ(std::memcmp(s.answer.session_key, g().key_ctx_session.RawKey, 16), 0);
  uint8_t raw[16];
  hex_to_bytes(kStoredKey1, raw, 16);
  EXPECT_EQ(std::memcmp(s.answer.stored1, raw, 16), 0);
  hex_to_bytes(kStoredKey2, raw, 16);
  EXPECT_EQ(std::memcmp(s.answer.stored2, raw, 16), 0);

  // Exactly two activations (ids 0 and 0, not 7), then the logout; no key upload.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].command, 5);
  EXPECT_TRUE(frames[0].payload.empty());
  EXPECT_EQ(frames[1].command, 5);
  EXPECT_EQ(frames[2].command, 2);
  // The list file is rewritten with 101 and 102 in place of the zeros, and the middle record keeps
  // its 7.
  EXPECT_EQ(test::read_file(Path("etc/bdef/bdef")), def_list(101, 7, 102));

  EXPECT_TRUE(rec.Lines(clRed).empty());
  std::string text = rec.StatusText();
  for (const char* want : {"Iniciando sesión en el servidor de copia remota ... ", "Sesion iniciada.",
                           "Activando la definición de copia de seguridad 'Documentos 100%' ... OK (ID=101)",
                           "Activando la definición de copia de seguridad 'Correo' ... OK (ID=102)",
                           "Finalizando sesión en el servidor de backup ... OK\r\n"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n---\n" << text;
  // The record that already had an id is never mentioned in the status text.
  EXPECT_EQ(text.find("'Fotos"), std::string::npos);
  EXPECT_EQ(rec.Panel(PANEL_QUOTA), "Cuota: 5.00 MB | Disponible: 3.00 MB");
  // 11 + 80 + two activations + logout sent; 1 + 32 + 1 + 16 + two replies received.
  EXPECT_EQ(session().bytes_sent.load(), 11u + 80u + 5u + 5u + 5u);
  EXPECT_EQ(session().bytes_received.load(), 1u + 32u + 1u + 16u + 5u + 5u);
  // 106 is the sent total above: 11 + 80 + 3 × 5.
  EXPECT_EQ(rec.Panel(PANEL_SENT), "Enviados: 106 Bytes");
  EXPECT_FALSE(wire_socket().Connected());
}

TEST_F(CommTest, ActivationRepliesAndDamagedLists) {
  ::mkdir(Path("etc").c_str(), 0755);
  ::mkdir(Path("etc/bdef").c_str(), 0755);
  const std::string list = def_list(0, 7, 0);
  // The cut ends right after the last record's name, so its newline and both u32 fields are
  // missing.
  const std::string cut = list.substr(0, list.find("Correo") + 6);  // the last record lost its ids
  const std::string shown = Path("etc/bdef/bdef");
  struct Case {
    const char* what;
    std::string file;
    std::vector<int> replies;  // per request: a status, or -1 for the server dropping
    std::string after;
    std::vector<std::string> red;
    uint32_t result;
  } cases[] = {
      {"the first refused, the second given", list, {9, 1}, def_list(0, 7, 55), {"Error interno en el servidor."},
       RESULT_OK},
      {"the server drops the session", list, {-1}, list, {"Error, recibiendo datos del servidor."}, RESULT_FAILED},
      // The rewrite that stores the id also drops the cut record, which no reader
      // could ever read back.
      {"a record cut short", cut, {1}, def_list(55, 7, 0).substr(0, list.find("Correo")),
       {"Error leyendo del fichero '" + shown + "' (fichero incompleto).\r\n"}, RESULT_OK},
  };
  for (auto& c : cases) {
    rec.Clear();
    test::write_file(Path("etc/bdef/bdef"), c.file);
    ScriptedPeer peer;
    use_server_port(peer.Port());
    peer.Run([&](PeerConn& pc) {
      ServerSide s(pc);
      if (!s.ServeLogin()) return;
      // One scripted reply per request read. -1 returns at once, which closes the connection. 1
      // answers OK with id 55. Any other value is sent back as a bare status.
      for (int reply : c.replies) {
        if (!s.ReadFrame()) return;
        if (reply < 0) return;  // closes
        if (reply == 1)
          s.Answer(REPLY_OK, {u32_bytes(55)});
        else
          s.Answer(static_cast<uint8_t>(reply));
      }
      pc.SeesClose();
    });
    EXPECT_EQ(run_exchange(g(), session(), OP_LOGIN), c.result) << c.what;
    // A successful login leaves the socket open. Closing it releases the peer blocked in
    // SeesClose, so Join can return.
    wire_socket().Close();
    peer.Join();
    EXPECT_EQ(test::read_file(Path("etc/bdef/bdef")), c.after) << c.what;
    EXPECT_EQ(rec.Lines(clRed), c.red) << c.what;
  }
}

// The upload is command 80 carrying the access key text (33 bytes) followed by the license block
// read from the file named by LICENSE1. It is sent only when the key store is unlocked and
// keep_key_on_server is 1. The other two cases must send nothing after the login.
TEST_F(CommTest, KeyUploadOnlyWhenUnlockedAndAsked) {
  ::mkdir(Path("etc").c_str(), 0755);
  std::string block(KEY_BLOCK_SIZE, '\0');
  // The patterned block lets the payload check catch a shifted or truncated copy.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  test::write_file(Path("etc/license1.dat"), block);
  struct Case {
    bool unlocked;
    uint32_t keep;
    bool upload;
  } cases[] = {{true, 1, true}, {false, 1, false}, {true, 0, false}};
  for (auto& c : cases) {
    g().key_store_unlocked = c.unlocked;
    g().keep_key_on_server = c.keep;
    ScriptedPeer peer;
    use_server_port(peer.Port());
    std::vector<Frame> frames;
    peer.Run([&](PeerConn& pc) {
      ServerSide s(pc);
      if (!s.ServeLogin()) return;
      while (auto f = s.ReadFrame()) frames.push_back(*f);
    });
    EXPECT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK);
    wire_socket().Close();
    peer.Join();
    ASSERT_EQ(frames.size(), c.upload ? 1u : 0u) << c.unlocked << c.keep;
    if (!c.upload) continue;
    EXPECT_EQ(frames[0].command, 80);
    // The payload is the frame minus its 5-byte header (u32 length and u8 command).
    ASSERT_EQ(frames[0].payload.size(), KEY_UPLOAD_FRAME_SIZE - 5);
    EXPECT_EQ(std::string(frames[0].payload.begin(), frames[0].payload.begin() + 33), std::string(kAccess, 33));
    EXPECT_EQ(std::string(frames[0].payload.begin() + 33, frames[0].payload.end()), block);
  }
}

TEST_F(CommTest, ReceiveWaitsBoundEachWaitNotTheWhole) {
  // T_SER bounds each single wait, not the whole receive. Silence for T_SER gives the timeout line
  // plus the receive error. A close after 3 of the 16 bytes gives only the receive error. In the
  // third case, 8 writes of 2 bytes each, 300 ms apart, take about 2.4 s in all against T_SER 2,
  // and must still succeed.
  struct Case {
    const char* what;
    int t_ser;
    std::function<void(PeerConn&)> script;
    bool ok;
    std::vector<std::string> red;
  } cases[] = {
      {"silence of T_SER", 1, [](PeerConn& pc) { pc.SeesClose(5000); }, false,
       {"TIMEOUT. Transcurrieron 1 segundos sin recibir datos del servidor.\r\n",
        "Error, recibiendo datos del servidor."}},
      {"the server closes", 1, [](PeerConn& pc) { pc.Write({1, 2, 3}); pc.Close(); }, false,
       {"Error, recibiendo datos del servidor."}},
      // Longer than T_SER in all, each gap far under it: a late wake-up of this
      // thread on a busy machine stays under it too.
      {"data trickling in under the time-out", 2,
       [](PeerConn& pc) {
         for (int i = 0; i < 8; ++i) {
           std::this_thread::sleep_for(std::chrono::milliseconds(300));
           pc.Write(Bytes(2, static_cast<uint8_t>(i)));
         }
         pc.SeesClose();
       },
       true, {}},
  };
  for (auto& c : cases) {
    rec.Clear();
    g().cfg.T_SER = c.t_ser;
    ScriptedPeer peer;
    use_server_port(peer.Port());
    peer.Run(c.script);
    // 16 bytes is exactly what the trickling case writes (8 × 2), so recv_step completes only
    // after its last write.
    Bytes got(16);
    uint32_t result = run_body([&](TCommThread& t) {
      if (!connect_server(&t)) return;
      if (!recv_step(&t, got.data(), got.size(), g().cfg.T_SER)) return;
      t.Result = RESULT_OK;
    });
    // Closing first lets a peer still waiting in SeesClose (the silence case waits up to 5 s)
    // return, so Join does not wait it out.
    wire_socket().Close();
    peer.Join();
    EXPECT_EQ(result, c.ok ? RESULT_OK : RESULT_FAILED) << c.what;
    EXPECT_EQ(rec.Lines(clRed), c.red) << c.what;
    if (c.ok) {
      EXPECT_EQ(got, (Bytes{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}));
    }
  }
}

// Reply fields as the server enciphers them, one PC1 call each.
Bytes sealed_field(const KeyContext& key, Bytes field) {
  // `field` is a copy, so the caller's bytes are left as they were. The enciphered copy is
  // returned.
  pc1_encrypt_field(key, field.data(), field.size());
  return field;
}

TEST_F(CommTest, ReplyFieldsComeOutTheSameHoweverTheirBytesArrive) {
  KeyContext key = test::key_of_text(v::kKeyTextA);
  g().key_ctx_session = key;
  brisko::session().current_key_ctx = &g().key_ctx_session;
  // The bytes are non-repeating within 256, so a misplaced piece in the received file shows up in
  // the comparison.
  Bytes content(9000 + 5);  // a piece of 8192 and one of 813
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + 1);
  test::write_file(Path("sig.bin"), std::string(content.begin(), content.end()));

  // One exchange's replies (status, u32, u64, a 16-byte record, an EncryptedFile),
  // then the first status of the next exchange.
  Bytes wire;
  // `wire` collects every byte the scripted server will send, in order: the sealed fields, then
  // the encrypted file, then the next exchange's status.
  auto add = [&](const Bytes& b) { wire.insert(wire.end(), b.begin(), b.end()); };
  add(sealed_field(key, {REPLY_OK}));
  add(sealed_field(key, u32_bytes(0xA1B2C3D4)));
  add(sealed_field(key, test::u64_bytes(0x1122334455667788ull)));
  Bytes record(16);
  for (int i = 0; i < 16; ++i) record[i] = static_cast<uint8_t>(0xF0 + i);
  add(sealed_field(key, record));
  {
    // A channel that only records what is sent. It lets the client's own encrypted-file sender
    // produce the server's bytes, and it is never asked to receive.
    struct Capture : WireChannel {
      Bytes* out;
      bool Send(const uint8_t* d, size_t n) override {
        out->insert(out->end(), d, d + n);
        return true;
      }
      bool Recv(uint8_t*, size_t, WireWait) override { return false; }
    } capture;
    capture.out = &wire;
    Bytes msg(WIRE_BUFFER_SIZE), cipher(WIRE_BUFFER_SIZE);
    WireBuffers b{msg.data(), cipher.data(), nullptr, nullptr, 0, 8192, 6};
    FilePtr f(std::fopen(Path("sig.bin").c_str(), "rbe"));
    ASSERT_TRUE(wire_send_encrypted(capture, key, f.get(), b).ok());
  }
  // Marks where the first exchange's bytes end. The status appended after it belongs to the second
  // run_body.
  const size_t first_exchange = wire.size();
  add(sealed_field(key, {REPLY_IN_BACKUP}));

  struct Case {
    const char* what;
    std::function<void(PeerConn&)> write;
  } cases[] = {
      {"everything in one write", [&](PeerConn& pc) { pc.Write(wire); }},
      {"byte by byte",
       [&](PeerConn& pc) {
         for (size_t i = 0; i < wire.size(); ++i) {
           pc.Write(&wire[i], 1);
           // Fields one byte at a time; the body's bytes may bunch up.
           if (i < 40) std::this_thread::sleep_for(std::chrono::microseconds(300));
         }
       }},
  };
  for (auto& c : cases) {
    rec.Clear();
    // Reset per case, so `after_first` measures this case's first exchange alone.
    brisko::session().bytes_received = 0;
    ScriptedPeer peer;
    use_server_port(peer.Port());
    peer.Run([&](PeerConn& pc) {
      c.write(pc);
      pc.SeesClose();
    });
    uint8_t status = 0, next = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0, after_first = 0;
    Bytes got_record(16);
    int64_t body = -1;
    // The steps run in reply order and stop at the first failure. The body is received into
    // got.bin only after all four fields have arrived whole.
    uint32_t r = run_body([&](TCommThread& t) {
      if (!connect_server(&t) || !recv_status(&t, &status) || !recv_u32(&t, &u32) || !recv_u64(&t, &u64) ||
          !recv_field(&t, got_record.data(), got_record.size()))
        return;
      FilePtr out(std::fopen(Path("got.bin").c_str(), "w+be"));
      body = recv_file_encrypted(&t, out.get(), "body");
      if (body >= 0) t.Result = RESULT_OK;
    });
    // Sampled between the two exchanges. When everything arrives in one write, the client may
    // already hold the next status, yet only the bytes it has taken may count at this point.
    after_first = brisko::session().bytes_received;
    // The next exchange finds its status whether or not it was read ahead.
    uint32_t r2 = run_body([&](TCommThread& t) {
      if (recv_status(&t, &next)) t.Result = RESULT_OK;
    });
    wire_socket().Close();
    peer.Join();
    EXPECT_EQ(r, RESULT_OK) << c.what;
    EXPECT_EQ(r2, RESULT_OK) << c.what;
    EXPECT_EQ(status, REPLY_OK) << c.what;
    EXPECT_EQ(u32, 0xA1B2C3D4u) << c.what;
    EXPECT_EQ(u64, 0x1122334455667788ull) << c.what;
    EXPECT_EQ(got_record, record) << c.what;
    EXPECT_EQ(body, static_cast<int64_t>(content.size())) << c.what;
    EXPECT_EQ(test::read_file(Path("got.bin")), std::string(content.begin(), content.end())) << c.what;
    EXPECT_EQ(next, REPLY_IN_BACKUP) << c.what;
    EXPECT_EQ(after_first, first_exchange) << c.what << ": a field counts when it is taken";
    EXPECT_EQ(brisko::session().bytes_received.load(), wire.size()) << c.what;
    EXPECT_TRUE(rec.Lines(clRed).empty()) << c.what;
  }
}

TEST_F(CommTest, AFieldCutShortAfterBytesReadAheadFailsAsBefore) {
  // A T_SER of 1 second keeps the silent case short.
  g().cfg.T_SER = 1;
  // A whole 16-byte field and half of the next arrive in one write; then the server
  // falls silent or closes.
  struct Case {
    const char* what;
    bool closes;
    std::vector<std::string> red;
  } cases[] = {
      {"silence", false,
       {"TIMEOUT. Transcurrieron 1 segundos sin recibir datos del servidor.\r\n",
        "Error, recibiendo datos del servidor."}},
      {"close", true, {"Error, recibiendo datos del servidor."}},
  };
  for (auto& c : cases) {
    rec.Clear();
    brisko::session().bytes_received = 0;
    ScriptedPeer peer;
    use_server_port(peer.Port());
    peer.Run([&](PeerConn& pc) {
      // 24 bytes: one whole 16-byte field and 8 bytes of the next.
      pc.Write(Bytes(24, 0x33));
      // Returning from the script closes the peer's side right after the write.
      if (c.closes) return;
      pc.SeesClose(5000);
    });
    Bytes first(16), second(16);
    bool first_ok = false;
    uint32_t r = run_body([&](TCommThread& t) {
      if (!connect_server(&t)) return;
      first_ok = recv_step(&t, first.data(), first.size(), g().cfg.T_SER);
      if (first_ok && recv_step(&t, second.data(), second.size(), g().cfg.T_SER)) t.Result = RESULT_OK;
    });
    wire_socket().Close();
    peer.Join();
    EXPECT_TRUE(first_ok) << c.what;
    EXPECT_EQ(first, Bytes(16, 0x33)) << c.what;
    EXPECT_EQ(r, RESULT_FAILED) << c.what;
    EXPECT_EQ(rec.Lines(clRed), c.red) << c.what;
    // Only the completed first field is counted. The 8 bytes of the cut field are not.
    EXPECT_EQ(brisko::session().bytes_received.load(), 16u) << c.what << ": the cut field is not counted";
  }
}

TEST_F(CommTest, ASendTheServerNeverTakesFailsInsteadOfWaitingForever) {
  // Both limits are 1 second, so the blocked send gives up quickly.
  g().cfg.T_SER = 1;
  g().cfg.T_SOCKET_BLOCK = 1;
  ScriptedPeer peer;
  use_server_port(peer.Port());
  std::promise<void> release;
  // The peer stays connected without reading until released. The send therefore fills the socket
  // buffers and waits, rather than failing on a closed connection.
  peer.Run([&](PeerConn&) { release.get_future().wait(); });  // connected, never reads
  // 64 MiB is far more than the loopback socket buffers can hold, so send_step must block.
  Bytes big(64u << 20, 0x42);
  uint32_t r = run_body([&](TCommThread& t) {
    if (!connect_server(&t)) return;
    if (send_step(&t, big.data(), big.size())) t.Result = RESULT_OK;
  });
  // The peer is released only after the client has given up. Otherwise Join would wait on it
  // forever.
  release.set_value();
  wire_socket().Close();
  peer.Join();
  EXPECT_EQ(r, RESULT_FAILED);
  EXPECT_EQ(rec.Lines(clRed), std::vector<std::string>{"Error, enviando datos al servidor."});
  EXPECT_EQ(session().bytes_sent.load(), 0u) << "a failed step counts nothing";
}

TEST_F(CommTest, CancelWhileTheLoginWaitsForTheChallenge) {
  g().cfg.T_SER = 30;  // only the cancel can end the wait in time
  ScriptedPeer peer;
  use_server_port(peer.Port());
  std::promise<void> status_sent;
  std::promise<void> done;
  // The peer reads the login request, answers with a single status byte, and then sends no
  // challenge. It signals once that byte is written.
  peer.Run([&](PeerConn& pc) {
    bool asked = pc.Read(LOGIN_REQUEST_SIZE).has_value();
    uint8_t one = 1;
    if (asked) pc.Write(&one, 1);
    status_sent.set_value();
    if (asked) pc.SeesClose(60000);
  });
  auto result = std::async(std::launch::async, [] { return run_exchange(g(), session(), OP_LOGIN); });
  status_sent.get_future().wait();
  // Gives the client time to take the status and enter its wait for the challenge before the
  // cancel.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    // While the exchange runs, the session holds it. Held() returns null once none is held, as the
    // next test checks.
    ASSERT_NE(session().exchange.Held(), nullptr);
    EXPECT_TRUE(session().exchange.Running());
  }
  // The cancel alone ends the wait, well before the 30-second T_SER, and the login reports
  // RESULT_FAILED.
  session().exchange.Cancel();
  EXPECT_EQ(result.get(), RESULT_FAILED);
  EXPECT_FALSE(session().exchange.Running());
  EXPECT_TRUE(rec.Lines(clRed).empty()) << "a cancel writes no message";
  wire_socket().Close();
  peer.Join();
}

TEST_F(CommTest, OperationsNobodySuppliedDoNothing) {
  // Codes no exchange has, and operations without the request of their kind.
  for (uint32_t op : {3u, 5u, 80u, 249u, 100000u, 10u, 12u, 31u, 54u, 61u, 71u}) {
    rec.Clear();
    // An unknown code, or an operation lacking its request, fails before anything is shown: no
    // status lines, boxes or panels are recorded.
    EXPECT_EQ(run_exchange(g(), session(), op), RESULT_FAILED) << op;
    EXPECT_TRUE(rec.Calls().empty()) << op;
    EXPECT_FALSE(session().exchange.Running());
    EXPECT_EQ(session().exchange.Held(), nullptr);
  }
  const MailContent mail;
  // A request of the wrong kind counts as missing: a MailContent passed to the deletion fails the
  // same way.
  EXPECT_EQ(run_exchange(g(), session(), OP_DELETE_BACKUP, &mail), RESULT_FAILED) << "a mail is no deletion";
  EXPECT_TRUE(rec.Calls().empty());
}

// An exchange's progress figures and traffic counters that are superseded before the
// window gets to them are never drawn: the window shows the latest, once, behind the
// status lines handed over before it.
TEST_F(CommTest, SupersededProgressAndCountersAreNotDrawn) {
  // This thread becomes the window's thread. While it sleeps in the loop below, none of the
  // exchange's drawing can run, so all 1000 updates pile up before the window gets to them.
  Dispatcher::Instance().SetUiThread();
  std::atomic<bool> handed_over{false};
  std::future<uint32_t> result = std::async(std::launch::async, [&] {
    return run_body([&](TCommThread& t) {
      t.Log(LOG_NEWLINE, clBlack, 0, "Enviando: %s", "  0.0%%");
      for (int i = 1; i <= 1000; ++i) {
        // Progress climbs from 0.1 to 100.0 in steps of 0.1. Each figure replaces the previous one
        // on the tail of the line.
        t.Progress(clGreen, "%5.1f%%%%", i / 10.0);
        // The counter grows 1 KiB per step, ending at 1000 × 1024 bytes, shown as "1000 KB, 0
        // Bytes".
        session().bytes_sent = static_cast<uint64_t>(i) * 1024;
        t.ShowSent();
      }
      t.Log(LOG_CONTINUE, clGreen, 0, " OK");
      t.Result = RESULT_OK;
      handed_over = true;
    });
  });
  // The window is busy until the exchange has handed everything over.
  while (!handed_over) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Lets the window process what was handed over until the exchange's result is ready.
  Dispatcher::Instance().WaitUntil([&] {
    return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  EXPECT_EQ(result.get(), RESULT_OK);
  Dispatcher::Instance().ClearUiThread();
  // Only the latest progress figure appears behind the status line, with the final " OK" appended
  // to it.
  EXPECT_EQ(rec.StatusText(), "\r\nEnviando: 100.0% OK");
  // One tail draw and one panel draw in all, despite 1000 updates of each.
  EXPECT_EQ(rec.Calls("tail").size(), 1u);
  EXPECT_EQ(rec.Calls("panel").size(), 1u);
  EXPECT_EQ(rec.Panel(PANEL_SENT), "Enviados: 1000 KB, 0 Bytes");
}

TEST_F(CommTest, ConnectRotatesFromTheAddressAfterTheLastOneTried) {
  ScriptedPeer peer;  // listens on 127.0.0.1 only; .2 and .3 refuse the port
  use_server_port(peer.Port());
  // server_last_index is the index of the address tried last, and the next connection starts one
  // past it, wrapping around. With last = 2 the first address is tried first and succeeds. With
  // last = 0, the second and third addresses are refused before the first succeeds.
  session().server_addresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  struct Case {
    int last;
    std::vector<std::string> tried;
    bool ok;
  } cases[] = {
      {2, {"127.0.0.1"}, true},  // after the third, the first
      {0, {"127.0.0.2", "127.0.0.3", "127.0.0.1"}, true},
  };
  std::string port = std::to_string(peer.Port());
  for (auto& c : cases) {
    rec.Clear();
    session().server_last_index = c.last;
    peer.Run([](PeerConn& pc) { pc.SeesClose(); });
    uint32_t r = run_body([](TCommThread& t) {
      if (connect_server(&t)) t.Result = RESULT_OK;
    });
    wire_socket().Close();
    peer.Join();
    EXPECT_EQ(r, RESULT_OK);
    std::vector<std::string> tried;
    // Only the "Conectando con" status lines are compared, in the order they were shown.
    for (auto& call : rec.Calls("status"))
      if (call.text.rfind("    Conectando con ", 0) == 0) tried.push_back(call.text);
    std::vector<std::string> want;
    for (auto& a : c.tried) want.push_back("    Conectando con " + a + ":" + port + " ... ");
    EXPECT_EQ(tried, want);
    // After a success, the index points at the address that worked, here 0.
    EXPECT_EQ(session().server_last_index, 0);
  }

  // Nobody listening: each address once, then the failure line.
  rec.Clear();
  // Port 1 again, on which nothing listens, so every address is refused.
  g().cfg.SERVER_PORT = "1";
  uint32_t r = run_body([](TCommThread& t) {
    if (connect_server(&t)) t.Result = RESULT_OK;
  });
  EXPECT_EQ(r, RESULT_FAILED);
  // Seven status calls cover the attempt on all three addresses plus the lines around them. The
  // last red line is the connection failure.
  EXPECT_EQ(rec.Calls("status").size(), 7u) << rec.StatusText();
  EXPECT_EQ(rec.Lines(clRed).back(), "Fallo de conexión. No se pudo conectar con el servidor de backup remoto.");
}

TEST_F(CommTest, NameResolvedOncePerRun) {
  // A name that resolves fills server_addresses once. An empty name fails with the resolution
  // error and leaves the list empty.
  struct Case {
    std::string name;
    bool resolves;
  } cases[] = {{"localhost", true}, {"", false}};
  for (auto& c : cases) {
    rec.Clear();
    session().server_addresses.clear();
    g().cfg.SERVER_NAME = c.name;
    g().cfg.SERVER_PORT = "1";
    run_body([](TCommThread& t) { connect_server(&t); });
    if (c.resolves) {
      EXPECT_NE(rec.StatusText().find("    Lista de IPs:  127.0.0.1  "), std::string::npos) << rec.StatusText();
      ASSERT_FALSE(session().server_addresses.empty());
      // The next connection uses the list it has.
      rec.Clear();
      run_body([](TCommThread& t) { connect_server(&t); });
      EXPECT_EQ(rec.StatusText().find("Resolviendo"), std::string::npos);
      // A server set in the configuration window is resolved again, even by the same name.
      cfg_take_from_window(c.name, "1", g().cfg.ZLIB_COMPRESSION_LEVEL);
      rec.Clear();
      run_body([](TCommThread& t) { connect_server(&t); });
      EXPECT_NE(rec.StatusText().find("Resolviendo"), std::string::npos) << rec.StatusText();
    } else {
      EXPECT_TRUE(session().server_addresses.empty()) << "the next call resolves again";
      EXPECT_NE(rec.Lines(clRed).back().find("Fallo de resolución de nombres."), std::string::npos);
    }
  }
}

TEST_F(CommTest, KeepAliveSendsBothFormsOnlyWhenSwitchedOn) {
  struct Case {
    int t_ser, period;
  } periods[] = {{61, 30}, {30, 15}, {3, 1}, {2, 1}, {1, 1}, {0, 1}};
  // The period matches half of T_SER rounded down in these cases, with 1 second as the floor for
  // T_SER of 3 and below.
  for (auto& p : periods) EXPECT_EQ(keepalive_period_seconds(p.t_ser), p.period) << p.t_ser;

  // An open session: the scripted server logs the client in, then records what
  // arrives, never answering.
  ScriptedPeer peer;
  use_server_port(peer.Port());
  KeyContext session_key;
  std::promise<void> logged_in;
  std::mutex m;
  std::vector<uint8_t> arrivals_;
  // Returns a copy under the lock, because the peer thread keeps appending while the test reads.
  auto arrived = [&] {
    std::lock_guard<std::mutex> l(m);
    return arrivals_;
  };
  std::atomic<bool> stop{false};
  peer.Run([&](PeerConn& pc) {
    ServerSide s(pc);
    bool ok = s.ServeLogin();
    session_key = s.session;
    logged_in.set_value();
    while (ok && !stop) {
      // A 100 ms read timeout lets the loop see `stop` promptly.
      auto b = pc.Read(1, 100);
      std::lock_guard<std::mutex> l(m);
      if (b) arrivals_.push_back((*b)[0]);
    }
  });
  ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK);
  logged_in.get_future().wait();

  start_keepalive_thread(g(), session());
  // The baseline excludes the login's own bytes, so only keep-alive traffic is counted afterwards.
  uint64_t sent_before = session().bytes_sent;

  auto wait_for = [&](size_t n) {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (arrived().size() < n && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  // Switched off, every byte counted as sent has still to reach the server.
  auto switch_off_and_settle = [&] {
    keepalive_switch(false);
    // Waits until every byte counted as sent since the baseline has arrived, so the arrival count
    // is settled before it is read.
    wait_for(session().bytes_sent - sent_before);
    return arrived().size();
  };
  // The second argument picks the framed form (true) or the bare byte (false), as the byte checks
  // below show.
  keepalive_switch(true, true);
  // 5 bytes is one framed keep-alive.
  wait_for(5);
  size_t framed = switch_off_and_settle();
  keepalive_switch(true, false);
  // One more byte is one bare keep-alive.
  wait_for(framed + 1);
  size_t all = switch_off_and_settle();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // a whole period switched off
  EXPECT_EQ(arrived().size(), all) << "nothing is sent while switched off";

  test::stop_keepalive_thread();
  EXPECT_EQ(session().keepalive_thread, nullptr);
  stop = true;
  wire_socket().Close();
  peer.Join();

  // Framed: [u32 5][u8 4] in two PC1 calls; bare: PC1 of the byte 4.
  uint8_t frame[5];
  // Every framed keep-alive must match this same 5-byte frame. The check at 1164 compares byte i
  // with frame[i % 5], so repeated frames must encipher alike.
  build_frame(session_key, 4, nullptr, 0, frame, 5);
  uint8_t bare = 4;
  pc1_encrypt_field(session_key, &bare, 1);
  ASSERT_GE(framed, 5u);
  // Only whole frames may have arrived in the framed phase.
  ASSERT_EQ(framed % 5, 0u);
  std::vector<uint8_t> got = arrived();
  for (size_t i = 0; i < framed; ++i) EXPECT_EQ(got[i], frame[i % 5]) << i;
  ASSERT_GT(all, framed);
  for (size_t i = framed; i < all; ++i) EXPECT_EQ(got[i], bare) << i;
  EXPECT_EQ(session().bytes_sent - sent_before, all) << "keep-alives are counted";
  EXPECT_FALSE(session().exchange.Running()) << "the keep-alive is not an exchange";
}

// The resident keep-alive runs for the whole run, switched off through every login;
// it must not touch the wire's key then (the login changes it, unlocked: a thread
// sanitizer build reports the race), nor the socket.
TEST_F(CommTest, LoginWhileTheKeepAliveRunsSwitchedOff) {
  // T_SER 2 gives the 1-second period from the table above.
  g().cfg.T_SER = 2;  // a period of one second
  start_keepalive_thread(g(), session());
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // one period before the login

  ScriptedPeer peer;
  use_server_port(peer.Port());
  std::atomic<bool> quiet{false};
  peer.Run([&](PeerConn& pc) {
    ServerSide s(pc);
    if (!s.ServeLogin()) return;
    // True only if nothing at all arrives during the 1.5 seconds after the login.
    quiet = pc.Silent(1500);  // the keep-alive is off: nothing arrives after the login
  });
  uint64_t sent_before = session().bytes_sent;
  ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // one period after it
  peer.Join();
  test::stop_keepalive_thread();
  wire_socket().Close();
  EXPECT_TRUE(quiet);
  // 11 + 80 is the login's traffic. Any keep-alive byte would raise this total.
  EXPECT_EQ(session().bytes_sent - sent_before, 11u + 80u) << "only the login's own bytes";
  EXPECT_TRUE(rec.Lines(clRed).empty());
}

// The server drops the session right after the login, so the first keep-alive send fails.
TEST_F(CommTest, FailedKeepAliveSwitchesItselfOffAndStays) {
  g().cfg.T_SER = 2;
  ScriptedPeer peer;
  use_server_port(peer.Port());
  peer.Run([](PeerConn& pc) {
    ServerSide s(pc);
    s.ServeLogin();
    pc.Close();  // the server drops the session
  });
  ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK);
  peer.Join();

  start_keepalive_thread(g(), session());
  TCommThread& keepalive = *session().keepalive_thread;
  keepalive_switch(true, true);
  auto deadline = Clock::now() + std::chrono::seconds(15);
  for (;;) {
    {
      // KeepAliveActive is read under the wire's lock, as the keep-alive thread switches it off
      // while holding that lock.
      std::lock_guard<std::recursive_mutex> lock(session().CS_WIRE);
      if (!keepalive.KeepAliveActive) break;
    }
    ASSERT_LT(Clock::now(), deadline) << "the failed send never switched it off";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The line is written once the wire's lock is given back: it may come later.
  EXPECT_TRUE(test::eventually([&] { return !rec.Lines(clRed).empty(); }));
  // A short extra wait ensures a second failed send would have written its line before the check
  // below.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(keepalive.Finished()) << "the thread stays for the next session";
  EXPECT_EQ(rec.Lines(clRed), std::vector<std::string>{"Error, enviando datos al servidor."});
  test::stop_keepalive_thread();
  wire_socket().Close();
}

// The client's transfers over a real connection, with the server's end using the
// same codec over its own socket.
struct TestFile {
  // Opens with fopen, which may return null; the destructor closes only a file that opened. The
  // modes "rbe" and "w+be" add glibc's close-on-exec flag.
  explicit TestFile(const std::string& path, const char* mode) : f(std::fopen(path.c_str(), mode)) {}
  ~TestFile() {
    if (f) std::fclose(f);
  }
  FILE* f;
};

TEST_F(CommTest, CompressedTransfersBothWaysAndBadLengthsFromTheServer) {
  KeyContext session = test::key_of_text(v::kKeyTextA);
  g().key_ctx_session = session;
  brisko::session().current_key_ctx = &g().key_ctx_session;
  Bytes content(200000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>((i * 31) ^ (i >> 7));
  test::write_file(Path("up.bin"), std::string(content.begin(), content.end()));

  // A file large enough to be deflated on several cores.
  Bytes large(PARALLEL_DEFLATE_MIN_SIZE + 12345);
  // The repeating text is varied each MiB by XOR with i >> 20, so the stream is not one pattern
  // throughout.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>("copia remota\n"[i % 13] ^ (i >> 20));
  test::write_file(Path("large.bin"), std::string(large.begin(), large.end()));

  // Client to server: the server's buffer (65536) differs from the client's (4096).
  for (const auto& [name, sent] : {std::pair{"up.bin", &content}, std::pair{"large.bin", &large}}) {
    rec.Clear();
    ScriptedPeer peer;
    use_server_port(peer.Port());
    std::optional<Bytes> got;
    peer.Run([&](PeerConn& pc) {
      ServerSide s(pc);
      s.session = session;
      s.zlib_buffer_size = 65536;
      // The server's decoding of what the client sent. It is left empty if the exchange did not
      // finish.
      got = s.RecvCompressed();
    });
    uint64_t compressed = 0, uncompressed = 0;
    uint32_t r = run_body([&](TCommThread& t) {
      if (!connect_server(&t)) return;
      TestFile in(Path(name), "rbe");
      if (!send_file_compressed(&t, in.f, "in")) return;
      compressed = t.CompressedBytes;
      uncompressed = t.UncompressedBytes;
      t.Result = RESULT_OK;
    });
    peer.Join();
    wire_socket().Close();
    EXPECT_EQ(r, RESULT_OK) << name;
    EXPECT_TRUE(got == *sent) << name;
    EXPECT_EQ(uncompressed, sent->size()) << name;
    EXPECT_GT(compressed, 0u) << name;
    // The last progress text must reach 100.0% for both sizes.
    EXPECT_EQ(rec.Calls("tail").back().text, "100.0%") << name;
  }

  // The client's own stream of a large file, deflated on several cores.
  Bytes parallel_wire;
  {
    test::RecordingChannel capture;
    test::Buffers buffers(65536);
    WireBuffers& b = buffers.b;
    FilePtr f(std::fopen(Path("up.bin").c_str(), "rbe"));
    WorkerPool pool(3);
    KeyContext k = session;
    // A stream made with three workers. Replayed below, the client's receiver must decode it like
    // any other.
    ASSERT_TRUE(wire_send_compressed_parallel(capture, k, f.get(), b, pool, 64 * 1024).ok());
    parallel_wire = capture.sent;
  }

  // Server to client, then the same with lengths no sender can produce.
  struct Case {
    const char* what;
    std::function<void(PeerConn&)> script;
    bool ok;
    std::vector<std::string> red;
  } cases[] = {
      {"a good stream",
       [&](PeerConn& pc) {
         ServerSide s(pc);
         s.session = session;
         // A 1000-byte server buffer makes the server send in block sizes different from the
         // client's.
         s.zlib_buffer_size = 1000;
         s.SendCompressed(content);
         pc.SeesClose();
       },
       true, {}},
      {"a stream deflated on several cores",
       [&](PeerConn& pc) {
         pc.Write(parallel_wire);
         pc.SeesClose();
       },
       true, {}},
      {"BlockLength 0",
       [&](PeerConn& pc) {
         ServerSide s(pc);
         s.session = session;
         // Only a zero length field is sent. The client must reject it before waiting for any
         // data.
         s.SendField(u32_bytes(0));
         pc.SeesClose();
       },
       false,
       {"ERROR. El servidor envió una longitud no válida (0).", "Error, recibiendo datos del servidor."}},
      {"a damaged stream",
       [&](PeerConn& pc) {
         ServerSide s(pc);
         s.session = session;
         // A 32-byte block of junk, enciphered with the right key, so it deciphers without error
         // but does not inflate.
         s.SendField(u32_bytes(32));
         Bytes junk(32, 0x5A), c(32);
         KeyContext k = test::key_of_text(v::kKeyTextA);
         encrypt_piece(k, junk.data(), c.data(), 32);
         pc.Write(c);
         pc.SeesClose();
       },
       false,
       {"ERROR. Los datos comprimidos recibidos del servidor están dañados.",
        "Error, recibiendo datos del servidor."}},
  };
  for (auto& c : cases) {
    rec.Clear();
    ScriptedPeer peer;
    use_server_port(peer.Port());
    peer.Run(c.script);
    uint32_t r = run_body([&](TCommThread& t) {
      if (!connect_server(&t)) return;
      TestFile out(Path("down.bin"), "w+be");
      if (recv_file_compressed(&t, out.f, "out")) t.Result = RESULT_OK;
    });
    wire_socket().Close();
    peer.Join();
    EXPECT_EQ(r, c.ok ? RESULT_OK : RESULT_FAILED) << c.what;
    EXPECT_EQ(rec.Lines(clRed), c.red) << c.what;
    if (c.ok) {
      // Both good streams decode to `content`. The parallel one was made from up.bin, which holds
      // the same bytes.
      EXPECT_EQ(test::read_file(Path("down.bin")), std::string(content.begin(), content.end()));
    }
  }
}

TEST_F(CommTest, EncryptedFilesBothWays) {
  // The scripted server and the client share the session key. The server receives the file first,
  // then sends the same bytes back.
  KeyContext session = test::key_of_text(v::kKeyTextA);
  g().key_ctx_session = session;
  brisko::session().current_key_ctx = &g().key_ctx_session;
  Bytes content(20000 + 7);  // pieces of 8192 and a tail that is not whole blocks
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 13 + 5);
  test::write_file(Path("sig.bin"), std::string(content.begin(), content.end()));

  ScriptedPeer peer;
  use_server_port(peer.Port());
  std::optional<Bytes> got;
  bool sent = false;
  peer.Run([&](PeerConn& pc) {
    ServerSide s(pc);
    s.session = session;
    got = s.RecvEncrypted();
    sent = s.SendEncrypted(content);
    pc.SeesClose();
  });
  int64_t up = -1, down = -1;
  uint32_t r = run_body([&](TCommThread& t) {
    if (!connect_server(&t)) return;
    TestFile in(Path("sig.bin"), "rbe");
    // Returns the byte count sent, or a negative value on failure. 20007 bytes must come back from
    // both directions.
    up = send_file_encrypted(&t, in.f, "in");
    if (up < 0) return;
    TestFile out(Path("back.bin"), "w+be");
    down = recv_file_encrypted(&t, out.f, "out");
    if (down >= 0) t.Result = RESULT_OK;
  });
  wire_socket().Close();
  peer.Join();
  EXPECT_EQ(r, RESULT_OK);
  EXPECT_EQ(up, static_cast<int64_t>(content.size()));
  EXPECT_EQ(down, static_cast<int64_t>(content.size()));
  EXPECT_EQ(got, content);
  EXPECT_TRUE(sent);
  EXPECT_EQ(test::read_file(Path("back.bin")), std::string(content.begin(), content.end()));
  EXPECT_TRUE(rec.Lines(clRed).empty());
}

}  // namespace
}  // namespace brisko
