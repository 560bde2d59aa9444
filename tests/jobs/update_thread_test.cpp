// The update check against a scripted server on loopback, with a fake clock and a
// fake process replacer; one test really execs the stand-in updater in a child.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "codec/update_wire.h"
#include "core/log.h"
#include "jobs/job_slots.h"
#include "jobs/job_starter.h"
#include "jobs/update_thread.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/little_endian.h"
#include "platform/process_replace.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "protocol/session_state.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/fake_process_replacer.h"
#include "support/fixture.h"
#include "support/loopback_settings.h"
#include "support/scripted_peer.h"
#include "support/wire_vectors.h"

namespace brisko {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using test::Bytes;
using test::FakeProcessReplacer;
using test::PeerConn;
using test::PeerSession;
using test::ScriptedPeer;
using test::u32_bytes;

// Every fake clock here starts at this second, and the expected stamps and waits are offsets from
// it: a stamp of kStart - 3600 is one hour old, so the next check is 23 h away.
constexpr std::time_t kStart = 1'700'000'000;

// A fake clock whose first `free` sleeps pass at once (recorded) and whose later
// ones wait for the stop request, so a resident thread can be looked at between
// cycles without spinning.
// The resident instance runs until the program ends; a test that started it stops
// it, waits for it and frees it.
void stop_resident_update_thread() {
  // Null when no resident thread was started, so the function just returns and a second call does
  // nothing.
  TUpdateThread* t = job_slots().Get<TUpdateThread>();
  if (!t) return;
  // Stop must come before WaitFor: a resident thread parked in a GatedClock sleep only leaves it
  // once the stop flag is set, so waiting first would hang.
  t->Stop();
  t->WaitFor();
  // The slot is cleared before the delete so no later Get sees a freed pointer;
  // ResidentWaitsFromTheStamp checks that it reads null.
  job_slots().Set<TUpdateThread>(nullptr);
  delete t;
}

// Like any FakeClock, constructing it makes it the program clock until it goes out of scope, so
// the update thread's sleeps come here.
class GatedClock : public test::FakeClock {
 public:
  // free counts sleeps from the first one: with free = 1 the first sleep passes and the second
  // blocks until stop.
  explicit GatedClock(int free) : FakeClock(kStart), free_(free) {}
  bool SleepFor(milliseconds d, const std::atomic<bool>& stop) override {
    {
      std::lock_guard<std::mutex> lock(m_);
      // The sleep is recorded before deciding whether it blocks, so Sleeps() already counts a
      // gated sleep. AwaitSleeps(2) therefore returns once the thread is parked in its second
      // wait, with one whole cycle done.
      sleeps_.push_back(d);
      // A free sleep moves the fake time on. For example, a first wait of 60 s puts Now() at
      // kStart + 60, which is why ResidentChecksAfterAMinuteThenWaitsADay expects that stamp.
      if (static_cast<int>(sleeps_.size()) <= free_) return FakeClock::SleepFor(d, stop);
    }
    while (!stop) std::this_thread::sleep_for(1ms);
    return true;
  }
  // Returns a copy, so the caller can look at it while the thread may still be adding to the
  // vector.
  std::vector<milliseconds> Sleeps() {
    std::lock_guard<std::mutex> lock(m_);
    return sleeps_;
  }
  // Waits (boundedly) until n sleeps have begun.
  bool AwaitSleeps(size_t n) {
    return test::eventually([&] { return Sleeps().size() >= n; });
  }

 private:
  std::mutex m_;
  int free_;
  std::vector<milliseconds> sleeps_;
};

// Collects what a transfer sends, to script a server's file body.
class MemoryChannel : public WireChannel {
 public:
  // Every byte is kept and each send reports success, so wire_send_compressed writes its whole
  // stream into out.
  bool Send(const uint8_t* data, size_t len) override {
    out.insert(out.end(), data, data + len);
    return true;
  }
  // Recv always reports failure; only the sending direction of this channel is used.
  bool Recv(uint8_t*, size_t, WireWait) override { return false; }
  Bytes out;
};

// content as a CompressedStream under key, the way the server sends a file.
Bytes compressed_body(KeyContext& key, const std::string& content) {
  // wire_send_compressed reads from a FILE*, so the content goes through a temporary file. The
  // rewind is needed because after fwrite the position is at the end, and the body would carry
  // nothing.
  FilePtr f(std::tmpfile());
  std::fwrite(content.data(), 1, content.size(), f.get());
  std::rewind(f.get());
  // The buffers live only for this call; the WireBuffers sizes given next must match these
  // vectors.
  std::vector<uint8_t> msg(WIRE_BUFFER_SIZE), cipher(WIRE_BUFFER_SIZE), zin(4096), zout(4100);
  WireBuffers b{msg.data(), cipher.data(), zin.data(), zout.data(), 4096, 8192, 6};
  MemoryChannel ch;
  // EXPECT rather than ASSERT, since ASSERT cannot return from a function that returns Bytes.
  EXPECT_TRUE(wire_send_compressed(ch, key, f.get(), b).ok());
  return ch.out;
}

// With nul true, "a" becomes {'a', 0}, two bytes. With nul false the name has no terminator; the
// "no NUL" case sends it that way.
Bytes name_bytes(const std::string& name, bool nul = true) {
  Bytes b(name.begin(), name.end());
  if (nul) b.push_back(0);
  return b;
}

// One UpdateFileRecord of the scripted answer.
struct Record {
  Bytes name;                      // as sent, NUL included when wanted
  std::string content;             // sent as a CompressedStream after the name
  // Left empty, the Length is 4 + name.size(): "a" with its NUL gives 6. The "Length 3" case sends
  // 3 with that same name.
  std::optional<uint32_t> length;  // a Length other than 4 + the name's size
};

// What the scripted server does after the login.
struct Script {
  // Script{} as it stands is a login that succeeds followed by an up-to-date answer, with no
  // records.
  uint8_t login_status = REPLY_OK;
  uint8_t answer = REPLY_UP_TO_DATE;
  // Sent only with REPLY_OK, as the answer's version field.
  Version4 offered{1, 0, 1, 0};
  std::vector<Record> records;
  // When false, the closing Length of 4 is left out.
  bool end_of_list = true;
};

// What the scripted server saw.
struct Seen {
  // Stays empty when the client never sends CMD_UPDATE.
  std::optional<Bytes> request;  // the payload of request 90
  std::vector<uint8_t> commands;  // every frame's command, in order
};

class UpdateThreadTest : public test::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    test::use_loopback_settings();
    g().cfg.LICENSE1 = "etc\\license1.dat";
    g().user_group = 7;
    g().user_number = 1234567;
    g().key_store_unlocked = true;
    g().version_major = 1;
    g().version_minor = 0;
    g().version_release = 0;
    g().version_build = 7;
    ::mkdir(Path("etc").c_str(), 0755);
  }

  // Serves one session by script on peer; the client's socket is closed by the
  // test once its check has ended, which ends the script.
  void Serve(ScriptedPeer& peer, const Script& sc, Seen& seen) {
    // Points the client at this peer's port before any check connects.
    test::use_server_port(peer.Port());
    // sc is copied into the peer's thread, which outlives the call. seen is captured by reference,
    // so the caller must keep it alive until EndSession has joined the peer.
    peer.Run([sc, &seen](PeerConn& pc) {
      PeerSession s(pc, test::wire::kKeyTextA);
      // After a refused login the peer only waits for the close and returns without copying the
      // frames, so seen.commands stays empty.
      if (!s.ServeLogin(sc.login_status) || sc.login_status != REPLY_OK) {
        pc.SeesClose();
        return;
      }
      auto req = s.ReadFrameFor(CMD_UPDATE);
      if (req) {
        seen.request = req->payload;
        uint8_t v[UPDATE_VERSION_SIZE];
        // The offered version is packed into UPDATE_VERSION_SIZE bytes and sent only when the
        // answer is REPLY_OK.
        put_update_version(sc.offered, v);
        if (sc.answer == REPLY_OK)
          s.Answer(REPLY_OK, {Bytes(v, v + sizeof v)});
        else
          s.Answer(sc.answer);
        if (sc.answer == REPLY_OK) {
          for (const Record& r : sc.records) {
            // Each record is framed as a Length field, then the name, then the compressed body
            // written straight to the connection. For example, "bin\libz.so" plus NUL is 12 bytes,
            // so Length is 16.
            s.SendField(u32_bytes(r.length ? *r.length : static_cast<uint32_t>(4 + r.name.size())));
            s.SendField(r.name);
            s.Conn().Write(compressed_body(s.session, r.content));
          }
          // A Length of 4 with no name after it ends the list.
          if (sc.end_of_list) s.SendField(u32_bytes(4));
        }
      }
      // Drains the client's remaining frames, such as command 2 after a finished check, until
      // ReadFrame fails. That happens once EndSession closes the client socket.
      while (s.ReadFrame(10000)) {
      }
      // Copied only after the drain, so seen.commands is complete once the peer has been joined.
      for (const auto& f : s.seen) seen.commands.push_back(f.command);
    });
  }

  // Runs one check from the menu (CS_OP taken by the thread itself) to its end.
  void RunOnce() {
    // Resume starts the thread and WaitFor blocks until the check has ended, so every effect can
    // be checked right after.
    TUpdateThread t(true);
    t.Resume();
    t.WaitFor();
  }

  void EndSession(ScriptedPeer& peer) {
    // The close has to come first: it ends the peer's drain loop, so Join does not wait for
    // ReadFrame to time out. After Join, seen can be read.
    wire_socket().Close();
    peer.Join();
  }

  // The controls switched off and on, in order; on again reloads the history.
  std::vector<std::string> Enables() {
    std::vector<std::string> v;
    // Each "enable" call gives "on" or "off", plus "+history" when value2 is set. {"off", "on"}
    // means the controls were switched off for the check and back on without reloading the
    // history.
    for (const auto& c : rec.Calls("enable")) v.push_back(std::string(c.value ? "on" : "off") + (c.value2 ? "+history" : ""));
    return v;
  }
  bool DayLogHas(const std::string& needle) {
    return test::read_file(day_log_path()).find(needle) != std::string::npos;
  }
  void WriteStamp(const std::string& bytes) { test::write_file(Path("etc/update_ts"), bytes); }
  // A file that cannot be read as a stamp behaves like no stamp: the 3-byte case in
  // ResidentWaitsFromTheStamp waits 60 s, the same as a missing file.
  std::optional<uint32_t> Stamp() { return read_update_stamp(); }
  bool Exists(const std::string& rel) {
    struct stat st;
    // lstat does not follow links, so a symlink counts as present even when its target is missing.
    return ::lstat(Path(rel).c_str(), &st) == 0;
  }
};

// The last red line of an aborted check, compared whole, including its two CR LF pairs.
const char* kAbort = "¡¡¡ ACTUALIZACION DE PROGRAMA ABORTADA !!!\r\n\r\n";

TEST(UpdateWait, FromTheStamp) {
  const std::time_t now = kStart;
  struct Case {
    const char* what;
    std::optional<uint32_t> stamp;
    milliseconds wait;
  } cases[] = {
      {"no stamp", std::nullopt, 60s},
      {"1 h old", uint32_t(now - 3600), 23h},
      {"23 h 59 min 30 s old", uint32_t(now - (86400 - 30)), 60s},
      {"23 h 58 min old", uint32_t(now - (86400 - 120)), 120s},
      {"exactly a day old", uint32_t(now - 86400), 60s},
      {"40 days old", uint32_t(now - 40 * 86400), 60s},
      {"made now", uint32_t(now), 24h},
      {"1 h in the future", uint32_t(now + 3600), 24h},
      {"at the end of u32 time", 0xFFFFFFFFu, 24h},
      {"at the first second", 1u, 60s},
  };
  // The wait runs until the stamp is a day old, never less than 60 s, and is a full 24 h when the
  // stamp is now or later. For example, 86400 - 120 s old leaves 120 s. At 86400 - 30 s old only
  // 30 s remain, which is raised to 60 s. 0xFFFFFFFF lies after now, so the wait is 24 h.
  for (const auto& c : cases) EXPECT_EQ(update_wait(c.stamp, now), c.wait) << c.what;
}

TEST_F(UpdateThreadTest, ResidentWaitsFromTheStamp) {
  // The key store stays locked: each cycle only waits, as before an unlock.
  g().key_store_unlocked = false;
  struct Case {
    const char* what;
    std::optional<std::string> file;
    milliseconds wait;
  } cases[] = {
      {"no stamp", std::nullopt, 60s},
      {"a stamp of 3 bytes", std::string("\x01\x02\x03", 3), 60s},
      {"a stamp of 0", u32le(0), 60s},
      {"1 h old", u32le(kStart - 3600), 23h},
      {"40 days old", u32le(kStart - 40 * 86400), 60s},
      {"1 h in the future", u32le(kStart + 3600), 24h},
  };
  // Each case deletes the stamp first so the previous case's file cannot leak into it.
  for (const auto& c : cases) {
    ::unlink(Path("etc/update_ts").c_str());
    if (c.file) WriteStamp(*c.file);
    GatedClock clock(1);
    start_resident_update_thread();
    ASSERT_TRUE(clock.AwaitSleeps(2)) << c.what;
    stop_resident_update_thread();
    // Read after the stop, so the recorded sleeps no longer change. The first sleep is the wait
    // computed from the stamp.
    EXPECT_EQ(clock.Sleeps()[0], c.wait) << c.what;
    EXPECT_EQ(job_slots().Get<TUpdateThread>(), nullptr);
    EXPECT_FALSE(g().CS_OP.Taken()) << c.what << ": a locked key store takes nothing";
    EXPECT_EQ(c.file ? std::optional<std::string>(test::read_file(Path("etc/update_ts"))) : std::nullopt, c.file)
        << c.what << ": no stamp is written without a check";
  }
}

TEST_F(UpdateThreadTest, ResidentChecksAfterAMinuteThenWaitsADay) {
  FakeProcessReplacer replacer;
  ScriptedPeer peer;
  Seen seen;
  Serve(peer, Script{}, seen);
  GatedClock clock(1);
  start_resident_update_thread();
  // The second sleep begins only after the first check has finished.
  ASSERT_TRUE(clock.AwaitSleeps(2));
  stop_resident_update_thread();
  EndSession(peer);
  EXPECT_EQ(clock.Sleeps()[0], 60s);
  EXPECT_EQ(Stamp(), std::optional<uint32_t>(kStart + 60)) << "the stamp is the time of the check";
  EXPECT_EQ(clock.Sleeps()[1], 24h) << "the next check comes a day later";
  EXPECT_TRUE(replacer.Calls().empty());
}

TEST_F(UpdateThreadTest, UpToDateLeavesTheUpdateFolderAlone) {
  test::FakeClock clock(kStart);
  FakeProcessReplacer replacer;
  ::mkdir(Path("update").c_str(), 0755);
  test::write_file(Path("update/left.txt"), "de antes");
  ScriptedPeer peer;
  Seen seen;
  Serve(peer, Script{}, seen);
  RunOnce();
  EndSession(peer);

  ASSERT_TRUE(seen.request);
  // Sixteen bytes: the four u32 of version 1.0.0.7.
  Bytes expected(16);
  put_update_version({1, 0, 0, 7}, expected.data());
  EXPECT_EQ(*seen.request, expected) << "the running version, four u32";
  // Command 2 after CMD_UPDATE is what the test calls the logout.
  EXPECT_EQ(seen.commands, (std::vector<uint8_t>{CMD_UPDATE, 2})) << "the check logs out";
  EXPECT_EQ(test::read_file(Path("update/left.txt")), "de antes");
  EXPECT_FALSE(g().update_ready);
  EXPECT_TRUE(replacer.Calls().empty());
  EXPECT_TRUE(rec.HasStatus("[No es necesario actualizar]"));
  EXPECT_TRUE(rec.HasStatus("<<< ACTUALIZACION DE PROGRAMA CONCLUIDA >>>"));
  EXPECT_TRUE(rec.Lines(clRed).empty());
  EXPECT_EQ(Stamp(), std::optional<uint32_t>(kStart));
  EXPECT_EQ(Enables(), (std::vector<std::string>{"off", "on"}));
  EXPECT_FALSE(g().CS_OP.Taken());
}

TEST_F(UpdateThreadTest, AnOfferedUpdateFillsTheFolderAndStartsTheUpdater) {
  struct Case {
    bool minimized;
    std::vector<std::string> argv;
  } cases[] = {{false, {"QuelvoUpdater"}}, {true, {"QuelvoUpdater", "minimize"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minimized ? "minimised" : "shown");
    rec.Clear();
    rec.minimized = c.minimized;
    test::FakeClock clock(kStart);
    FakeProcessReplacer replacer;
    ::mkdir(Path("update").c_str(), 0755);
    ::mkdir(Path("update/viejo").c_str(), 0755);
    test::write_file(Path("update/viejo/a.bin"), "old");
    std::string big(100000, '\0');
    // 100000 bytes of varied values, far more than compressed_body's 4096-byte input buffer, so
    // the stream takes more than one fill.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
    Script sc;
    sc.answer = REPLY_OK;
    sc.offered = {1, 2, 3, 4};
    // Backslashes in names become folders under update/, as "bin\libz.so" becoming
    // update/bin/libz.so shows. An empty body still creates the file.
    sc.records = {{name_bytes("QuelvoCLI"), big, {}}, {name_bytes("bin\\libz.so"), "zlib", {}},
                  {name_bytes("etc\\vacio.txt"), "", {}}};
    ScriptedPeer peer;
    Seen seen;
    Serve(peer, sc, seen);
    g().CS_OP.Release();  // the thread takes it; a replaced program never gives it back
    RunOnce();
    EndSession(peer);

    EXPECT_TRUE(g().update_ready);
    EXPECT_FALSE(Exists("update/viejo")) << "the folder is emptied first";
    EXPECT_EQ(test::read_file(Path("update/QuelvoCLI")), big);
    EXPECT_EQ(test::read_file(Path("update/bin/libz.so")), "zlib");
    EXPECT_TRUE(Exists("update/etc/vacio.txt"));
    EXPECT_TRUE(rec.HasStatus("Actualizando: 1.0.0.7"));
    EXPECT_TRUE(rec.HasStatus(" -> 1.2.3.4 ... "));
    EXPECT_EQ(seen.commands, (std::vector<uint8_t>{CMD_UPDATE, 2}));
    ASSERT_EQ(replacer.Calls().size(), 1u);
    EXPECT_EQ(replacer.Calls()[0].program, Path("QuelvoUpdater"));
    EXPECT_EQ(replacer.Calls()[0].argv, c.argv);
    EXPECT_EQ(rec.Calls("tray_hide").size(), c.minimized ? 1u : 0u) << "the icon goes before the updater starts";
    EXPECT_TRUE(rec.Calls("tray_show").empty());
    // The stamp carries kStart because the FakeClock never moves within RunOnce.
    EXPECT_EQ(Stamp(), std::optional<uint32_t>(kStart)) << "written before the updater starts";
    EXPECT_EQ(Enables(), std::vector<std::string>{"off"}) << "the replaced program gives nothing back";
    EXPECT_TRUE(g().CS_OP.Taken());
    EXPECT_TRUE(rec.Lines(clRed).empty());
  }
}

TEST_F(UpdateThreadTest, AnEmptyOfferEmptiesTheFolderAndStartsTheUpdater) {
  test::FakeClock clock(kStart);
  FakeProcessReplacer replacer;
  ::mkdir(Path("update").c_str(), 0755);
  test::write_file(Path("update/viejo.txt"), "old");
  // REPLY_OK with no records sends only the closing Length of 4.
  Script sc;
  sc.answer = REPLY_OK;
  ScriptedPeer peer;
  Seen seen;
  Serve(peer, sc, seen);
  RunOnce();
  EndSession(peer);
  EXPECT_TRUE(g().update_ready);
  EXPECT_TRUE(Exists("update"));
  EXPECT_FALSE(Exists("update/viejo.txt"));
  EXPECT_EQ(replacer.Calls().size(), 1u);
}

TEST_F(UpdateThreadTest, UnsafeRecordsFailTheExchangeAndWriteNothingOutside) {
  struct Case {
    const char* what;
    Record record;
    const char* line;
  } cases[] = {
      {"upward", {name_bytes("..\\fuera.txt"), "x", {}}, "no permitido"},
      {"upward inside", {name_bytes("bin\\..\\..\\fuera.txt"), "x", {}}, "no permitido"},
      {"absolute", {name_bytes("\\tmp\\fuera.txt"), "x", {}}, "no permitido"},
      {"native absolute", {name_bytes("/tmp/fuera.txt"), "x", {}}, "no permitido"},
      {"native upward", {name_bytes("a/../../fuera.txt"), "x", {}}, "no permitido"},
      {"empty part", {name_bytes("bin\\\\x"), "x", {}}, "no permitido"},
      {"folder only", {name_bytes("bin\\"), "x", {}}, "no permitido"},
      {"empty name", {name_bytes(""), "x", {}}, "no permitido"},
      {"no NUL", {name_bytes("sin_fin", false), "x", {}}, "no permitido"},
      {"too long a path", {name_bytes(std::string(253, 'n')), "x", {}}, "no permitido"},
      {"Length 3", {name_bytes("a"), "x", 3u}, "Longitud de registro no válida en la actualización (3)"},
      {"Length 0", {name_bytes("a"), "x", 0u}, "Longitud de registro no válida en la actualización (0)"},
      {"Length over the buffer", {name_bytes("a"), "x", 4u + 8193}, "no válida en la actualización (8197)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rec.Clear();
    g().update_ready = false;
    ::unlink(Path("etc/update_ts").c_str());
    test::FakeClock clock(kStart);
    FakeProcessReplacer replacer;
    Script sc;
    sc.answer = REPLY_OK;
    // A valid record goes first, so the test can check that it stays written after the bad one
    // aborts the exchange.
    sc.records = {{name_bytes("bueno.txt"), "bien", {}}, c.record};
    ScriptedPeer peer;
    Seen seen;
    Serve(peer, sc, seen);
    RunOnce();
    EndSession(peer);

    auto red = rec.Lines(clRed);
    // The first red line gives the reason and the last is kAbort.
    ASSERT_GE(red.size(), 2u);
    EXPECT_NE(red[0].find(c.line), std::string::npos) << red[0];
    EXPECT_EQ(red.back(), kAbort);
    EXPECT_FALSE(g().update_ready);
    EXPECT_TRUE(replacer.Calls().empty());
    // Only CMD_UPDATE was sent: a failed check does not log out.
    EXPECT_EQ(seen.commands, std::vector<uint8_t>{CMD_UPDATE}) << "no logout after a failed check";
    EXPECT_EQ(test::read_file(Path("update/bueno.txt")), "bien") << "what came before stays";
    EXPECT_FALSE(Exists("fuera.txt"));
    EXPECT_FALSE(Exists("../fuera.txt"));
    EXPECT_FALSE(Exists("update/bin/x"));
    // The stamp is written even though the exchange failed.
    EXPECT_EQ(Stamp(), std::optional<uint32_t>(kStart));
    EXPECT_FALSE(g().CS_OP.Taken());
  }
  struct stat st;
  // Checked once after all cases, for the absolute-path records.
  EXPECT_NE(::stat("/tmp/fuera.txt", &st), 0);
}

TEST_F(UpdateThreadTest, AFailedLoginAbortsWithoutLogoutAndStillWritesTheStamp) {
  test::FakeClock clock(kStart);
  WriteStamp(u32le(kStart - 5 * 86400));
  Script sc;
  // Status 4 is reported as an unknown user.
  sc.login_status = 4;  // no such user
  ScriptedPeer peer;
  Seen seen;
  Serve(peer, sc, seen);
  RunOnce();
  EndSession(peer);
  EXPECT_EQ(rec.Lines(clRed),
            (std::vector<std::string>{"Fallo de inicio de sesión. Usuario desconocido.", "\r\n", kAbort}));
  EXPECT_FALSE(rec.HasStatus("Verificando si es necesario actualizar"));
  EXPECT_FALSE(rec.HasStatus("CONCLUIDA"));
  EXPECT_TRUE(seen.commands.empty()) << "neither the check nor a logout is sent";
  // The stamp from five days before is overwritten with the time of this attempt, even though the
  // login failed.
  EXPECT_EQ(Stamp(), std::optional<uint32_t>(kStart));
  EXPECT_TRUE(DayLogHas("\n\n")) << "two line feeds open the check in the day log";
  EXPECT_TRUE(DayLogHas("ACTUALIZACION DE PROGRAMA ABORTADA"));
  EXPECT_EQ(Enables(), (std::vector<std::string>{"off", "on"}));
  EXPECT_FALSE(g().CS_OP.Taken());
}

TEST_F(UpdateThreadTest, AnInternalErrorEndsTheCheckNormally) {
  test::FakeClock clock(kStart);
  Script sc;
  // Answer 2 is shown as an internal server error. The check still logs out and concludes, with an
  // empty second red line and no abort line.
  sc.answer = 2;
  ScriptedPeer peer;
  Seen seen;
  Serve(peer, sc, seen);
  RunOnce();
  EndSession(peer);
  EXPECT_EQ(rec.Lines(clRed), (std::vector<std::string>{"Error interno del servidor.", ""}));
  EXPECT_EQ(seen.commands, (std::vector<uint8_t>{CMD_UPDATE, 2}));
  EXPECT_TRUE(rec.HasStatus("<<< ACTUALIZACION DE PROGRAMA CONCLUIDA >>>"));
  EXPECT_FALSE(rec.HasStatus(kAbort));
}

TEST_F(UpdateThreadTest, AnUpdaterThatCannotStartLeavesTheClientRunning) {
  rec.minimized = true;
  // The replacer fails with ENOENT. The resident thread is used so the test can see it go on to
  // its next wait afterwards.
  FakeProcessReplacer replacer(ENOENT);
  Script sc;
  sc.answer = REPLY_OK;
  ScriptedPeer peer;
  Seen seen;
  Serve(peer, sc, seen);
  GatedClock clock(1);
  start_resident_update_thread();
  ASSERT_TRUE(clock.AwaitSleeps(2)) << "the resident thread goes on to its next wait";
  EndSession(peer);
  EXPECT_EQ(replacer.Calls().size(), 1u);
  auto red = rec.Lines(clRed);
  ASSERT_EQ(red.size(), 1u);
  EXPECT_NE(red[0].find("No se pudo iniciar el actualizador"), std::string::npos) << red[0];
  EXPECT_NE(red[0].find("QuelvoUpdater"), std::string::npos) << red[0];
  EXPECT_FALSE(g().CS_OP.Taken());
  EXPECT_EQ(Enables(), (std::vector<std::string>{"off", "on"}));
  std::vector<std::string> trays;
  for (const auto& c : rec.Calls()) {
    // rfind with position 0 only matches at the start, so this is a prefix test for "tray_".
    if (c.kind.rfind("tray_", 0) == 0) trays.push_back(c.kind);
  }
  EXPECT_EQ(trays, (std::vector<std::string>{"tray_hide", "tray_show"})) << "the icon comes back";
  stop_resident_update_thread();
}

TEST_F(UpdateThreadTest, WithoutAnInstalledReplacerNothingIsReplaced) {
  // The test process itself must never be replaced; no replacer is installed here.
  TUpdateThread t(true);
  // With no replacer installed, RunUpdater returns ENOSYS instead of replacing the process.
  EXPECT_EQ(t.RunUpdater(), ENOSYS);
}

TEST_F(UpdateThreadTest, TheMenuCheckThroughTheStarter) {
  // Locked key store: the check has nothing to do and gives the starter's hold back.
  g().key_store_unlocked = false;
  WorkerJobStarter starter;
  // The starter runs the check through launch_update_check.
  starter.Launchers().update_check = &launch_update_check;
  ASSERT_TRUE(starter.StartUpdateCheck());
  // eventually's own result is not checked; the EXPECT on the next line reports a timeout.
  test::eventually([] { return !g().CS_OP.Taken(); });
  EXPECT_FALSE(g().CS_OP.Taken());
  EXPECT_EQ(Enables(), (std::vector<std::string>{"off", "on"}));

  // Unlocked: one whole check, CS_OP not taken twice.
  rec.Clear();
  g().key_store_unlocked = true;
  test::FakeClock clock(kStart);
  ScriptedPeer peer;
  Seen seen;
  Serve(peer, Script{}, seen);
  ASSERT_TRUE(starter.StartUpdateCheck());
  test::eventually([] { return !g().CS_OP.Taken(); });
  EndSession(peer);
  EXPECT_FALSE(g().CS_OP.Taken());
  EXPECT_TRUE(rec.HasStatus("[No es necesario actualizar]"));
  EXPECT_EQ(seen.commands, (std::vector<uint8_t>{CMD_UPDATE, 2}));
  EXPECT_EQ(Enables(), (std::vector<std::string>{"off", "on"}));
}

// The real exec, in a child process so that only the child is replaced: the
// stand-in updater records its arguments, what it inherited and what it found.
TEST_F(UpdateThreadTest, TheStandInUpdaterReallyReplacesTheProgram) {
  ::mkdir(Path("update").c_str(), 0755);
  ::mkdir(Path("update/bin").c_str(), 0755);
  test::write_file(Path("update/bin/libz.so"), "zlib");
  test::write_file(Path("update/QuelvoCLI"), "program");
  // Links the built updater into the program folder, where RunUpdater looks for it as
  // Path("QuelvoUpdater").
  ASSERT_EQ(::symlink(BRISKO_BIN_DIR "/QuelvoUpdater", Path("QuelvoUpdater").c_str()), 0);
  rec.minimized = true;

  // The fork is needed because the real exec replaces whichever process calls it; only the child
  // must be replaced.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A descriptor opened without close-on-exec, like one a library might leave.
    int leak = ::open("/dev/null", O_RDONLY);
    (void)leak;
    // chdir puts the child in the program folder. Exit code 98 keeps this failure apart from the
    // others.
    if (::chdir(dir.c_str()) != 0) ::_exit(98);
    ExecReplacer exec;
    // The real exec replacer is installed only in the child.
    services().replacer = &exec;
    TUpdateThread t(true);
    // Reaching the next line means exec did not happen, so the child exits 99 or 100. Exit status
    // 0 can only come from the updater that replaced it.
    int err = t.RunUpdater();
    ::_exit(err ? 100 : 99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the stand-in ran in the child's place";
  std::string record = test::read_file(Path("updater-record.txt"));
  // The sizes are those of the files written above: "program" is 7 bytes and "zlib" is 4.
  EXPECT_EQ(record, "argv[0] QuelvoUpdater\n"
                    "argv[1] minimize\n"
                    "cwd " + dir + "\n"
                    "fds none\n"
                    "file QuelvoCLI 7\n"
                    "file bin/libz.so 4\n");
}

}  // namespace
}  // namespace brisko
