// Start-up steps: program folder, single instance, global state, account identity,
// missed scheduled runs, version and the hidden-start rule.
#include "core/init_steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "codec/cfg_format.h"
#include "codec/delta.h"
#include "core/log.h"
#include "platform/file_io.h"
#include "platform/little_endian.h"
#include "support/fake_clock.h"
#include "support/fixture.h"
#include "support/startup_recorder.h"
#include "support/time_zone.h"

namespace brisko::test {
namespace {

constexpr std::time_t k20071029_090503 = 1193648703;  // UTC

// Due time on the schedule's scale: local fields with daylight-saving time assumed.
int32_t due_at(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = 1;
  return static_cast<int32_t>(std::mktime(&tm));
}

// One 40-byte queue image; the links and reserved bytes hold garbage, as in a
// real queue file.
std::string entry(int32_t due, uint32_t def_id, uint8_t full, uint8_t shutdown) {
  // Fields in order: due time, definition id, kind, day, eight time-of-day bytes, full flag,
  // shutdown flag and fourteen bytes of links and reserved space, 40 in all.
  std::string e;
  e += u32le(static_cast<uint32_t>(due));
  e += u32le(def_id);
  e += u32le(1);                // Kind
  e += u32le(2);                // Day
  e += std::string(8, '\x3f');  // TimeOfDay
  e += static_cast<char>(full);
  e += static_cast<char>(shutdown);
  e += std::string(14, '\xEE');  // reserved, Prev, Next, reserved
  return e;
}

class InitStepsTest : public ProgramFolderTest {
 protected:
  // The zone guard is a member, set before SetUp runs and kept for the whole test, so every test
  // in this fixture runs in UTC.
  test::ZoneGuard utc_{"UTC"};
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // A default configuration is written and read back, and cfg_read returns an empty string on
    // success.
    write_default_cfg(dir);
    ASSERT_EQ(cfg_read(Path("etc/QuelvoCLI.cfg"), globals->cfg), "");
  }
  FakeClock clock{k20071029_090503};
};

// Start-up run in this process on state of its own, as the program runs it in
// folder dir; the test's own state and working folder come back when it goes.
class StartedUp {
 public:
  // The member initialisers run before this body, so the previous globals and window services are
  // saved before they are replaced.
  explicit StartedUp(const std::string& dir) {
    if (!getcwd(cwd_, sizeof cwd_)) ADD_FAILURE() << "no working folder";
    services().ws = &window_services;
    services().globals = &fresh;
    std::string program = dir + "/brisko";
    // argv[0] is the program's path inside dir, which start-up uses to find its program folder.
    char* argv[] = {program.data(), nullptr};
    init_steps(1, argv, window);
  }
  // Everything is restored in reverse order; fresh is destroyed after this body and releases the
  // folder's lock then.
  ~StartedUp() {
    services().globals = globals_;
    services().ws = ws_;
    if (chdir(cwd_) != 0) ADD_FAILURE() << "working folder not restored";
  }
  StartedUp(const StartedUp&) = delete;
  StartedUp& operator=(const StartedUp&) = delete;

  Globals fresh;  // holds the folder's lock while it lives
  Recorder window_services;
  StartupRecorder window;

 private:
  Globals* globals_ = services().globals;
  WindowServices* ws_ = services().ws;
  char cwd_[PATH_MAX] = {};
};

// The start is hidden only with at least one argument, no missed run and both key files; every
// other combination, argc 0 included, opens the window.
TEST(HiddenStart, Rule) {
  struct Case {
    int argc;
    bool missed, license1, license2, hidden;
  } cases[] = {
      {2, false, true, true, true},    // any argument, nothing missed, both key files
      {3, false, true, true, true},
      {1, false, true, true, false},   // no argument
      {2, true, true, true, false},    // a missed run needs the window
      {2, false, false, true, false},  // no key store
      {2, false, true, false, false},  // no saved password
      {0, false, true, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_hidden_start(c.argc, c.missed, c.license1, c.license2), c.hidden)
        << c.argc << " " << c.missed << " " << c.license1 << " " << c.license2;
}

TEST_F(InitStepsTest, MissedRunsFromTheQueueFile) {
  // now is on the same daylight-assumed scale as the due times.
  const int32_t now = due_at(2007, 10, 29, 9, 5, 3);
  auto name_of = [](uint32_t id) { return "def" + std::to_string(id); };
  const std::string past1 = entry(due_at(2007, 10, 28, 22, 0, 0), 7, 1, 1);
  const std::string past2 = entry(due_at(2007, 10, 29, 9, 5, 2), 8, 0, 0);
  // A run counts as missed only if it was due strictly before now, so an entry due at now itself
  // does not.
  const std::string exact = entry(now, 9, 1, 0);  // due this second: not missed yet
  const std::string future = entry(due_at(2007, 11, 1, 8, 0, 0), 10, 1, 0);
  const std::vector<std::string> both = {"[2007/10/28 22:00:00] def7 ", "[2007/10/29 09:05:02] def8 "};
  struct Case {
    const char* what;
    bool file;
    std::string content;
    bool pending;
    std::vector<std::string> texts;
  } cases[] = {
      {"missing file", false, "", false, {}},
      {"empty file", true, "", false, {}},
      {"future entries only", true, future + exact, false, {}},
      {"past and future mixed, in file order", true, future + past1 + exact + past2, true, both},
      {"torn last entry is not read", true, past1 + past2 + past1.substr(0, 39), true, both},
      {"a file shorter than an entry", true, past1.substr(0, 20), false, {}},
  };
  for (const auto& c : cases) {
    std::remove(Path("etc/sched_queue.dat").c_str());
    if (c.file) write_file(Path("etc/sched_queue.dat"), c.content);
    globals->missed_runs.clear();
    globals->missed_runs_pending = false;
    rec.Clear();
    // Entries are read 40 bytes at a time in file order, so a shorter tail such as the 39 torn
    // bytes, or a file under 40 bytes, gives no entry; no case writes a status line.
    load_missed_events(now, name_of);
    EXPECT_EQ(globals->missed_runs_pending, c.pending) << c.what;
    std::vector<std::string> texts;
    for (const auto& r : globals->missed_runs) texts.push_back(r.text);
    EXPECT_EQ(texts, c.texts) << c.what;
    EXPECT_TRUE(rec.Calls("status").empty()) << c.what;
  }
}

TEST_F(InitStepsTest, MissedRunNodeChildren) {
  struct Case {
    uint8_t full, shutdown;
    std::vector<std::string> children;
  } cases[] = {
      {1, 0, {"Copia COMPLETA"}},
      {0, 0, {"Copia incremental"}},
      {1, 1, {"Copia COMPLETA", "Apagar ordenador"}},
      {0, 1, {"Copia incremental", "Apagar ordenador"}},
  };
  for (const auto& c : cases) {
    std::string image = entry(due_at(2007, 10, 1, 3, 4, 5), 3, c.full, c.shutdown);
    SchedEntryImage e = decode_sched_entry(reinterpret_cast<const uint8_t*>(image.data()));
    EXPECT_EQ(e.DefId, 3u);
    // The text is the due time in brackets and the definition's name with a trailing blank; the
    // children give the copy kind and, when its flag is set, the shutdown.
    MissedRun run = missed_run_node(e, "Documentos");
    EXPECT_EQ(run.text, "[2007/10/01 03:04:05] Documentos ");
    EXPECT_EQ(run.children, c.children);
  }
}

TEST_F(InitStepsTest, AccountIdentity) {
  // 1024 bytes in all: ten leading bytes that the whole-record case expects to load as group 12,
  // number 345 and keep 1, followed by filler.
  const std::string record = std::string("\x0c\x00", 2) + std::string("\x59\x01\x00\x00", 4) +
                             std::string("\x01\x00\x00\x00", 4) + std::string(1014, 'r');
  struct Case {
    const char* what;
    bool file;
    std::string content;
    uint16_t group;
    uint32_t number, keep;
    bool red_line;
  } cases[] = {
      {"whole record", true, record, 12, 345, 1, false},
      {"no file", false, "", 0, 0, 0, false},
      {"cut after the group: what was read stays", true, record.substr(0, 5), 12, 99, 99, true},
      {"empty file", true, "", 99, 99, 99, true},
  };
  for (const auto& c : cases) {
    std::remove(Path("etc/license3.dat").c_str());
    if (c.file) write_file(Path("etc/license3.dat"), c.content);
    // Starting every field at 99 shows which ones the load overwrote.
    globals->user_group = 99;
    globals->user_number = 99;
    globals->keep_key_on_server = 99;
    rec.Clear();
    // A missing file zeroes all three fields without a red line; a cut or empty file keeps
    // whatever was read before the cut and writes one red line.
    load_user_identity();
    EXPECT_EQ(globals->user_group, c.group) << c.what;
    EXPECT_EQ(globals->user_number, c.number) << c.what;
    EXPECT_EQ(globals->keep_key_on_server, c.keep) << c.what;
    auto lines = rec.Calls("status");
    ASSERT_EQ(lines.size(), c.red_line ? 1u : 0u) << c.what;
    if (c.red_line) {
      EXPECT_EQ(lines[0].colour, clRed);
      // The prefix carries the fake clock's time, read in UTC.
      EXPECT_EQ(lines[0].prefix, "\r\n2007/10/29 09:05:03 ");
      EXPECT_EQ(lines[0].text.rfind("Error leyendo del fichero '" + Path("etc/license3.dat") + "' (", 0), 0u);
    }
  }
}

TEST_F(InitStepsTest, GlobalStateAndCaption) {
  struct Case {
    const char* what;
    bool account;
    std::vector<std::string> captions;
  } cases[] = {
      {"with the account file", true, {"Brisko Copia Remota (USUARIO:   12 / 00000345)"}},
      {"without it the caption stays", false, {}},
  };
  for (const auto& c : cases) {
    std::remove(Path("etc/license3.dat").c_str());
    if (c.account)
      write_file(Path("etc/license3.dat"),
                 std::string("\x0c\x00\x59\x01\x00\x00\x01\x00\x00\x00", 10) + std::string(1014, 'r'));
    // These flags are set to the opposite of what init_globals leaves, so each reset is visible.
    globals->keep_key_on_server = 5;
    globals->first_activation = false;
    globals->key_store_unlocked = true;
    globals->missed_runs_pending = true;
    rec.Clear();
    init_globals();
    EXPECT_EQ(globals->zlib_in_buffer.size(), 65536u) << c.what;
    EXPECT_EQ(globals->zlib_out_buffer.size(), 65540u) << c.what;
    EXPECT_TRUE(globals->first_activation) << c.what;
    EXPECT_FALSE(globals->key_store_unlocked) << c.what;
    EXPECT_FALSE(globals->missed_runs_pending) << c.what;
    // keep_key_on_server comes from the account file when present, and is 0 otherwise.
    EXPECT_EQ(globals->keep_key_on_server, c.account ? 1u : 0u) << c.what;
    EXPECT_EQ(globals->key_ctx_login.Positions[0], 969u) << c.what;
    std::vector<std::string> captions;
    for (const auto& call : rec.Calls("caption")) captions.push_back(call.text);
    // The caption is set only when the account file loads: group right-aligned in four columns,
    // number zero-padded to eight digits.
    EXPECT_EQ(captions, c.captions) << c.what;
    EXPECT_EQ(rec.Calls("tree").size(), 1u) << c.what;
    EXPECT_NE(globals->version_major + globals->version_minor + globals->version_release + globals->version_build,
              0u);
  }
  // The program folder's bin and DLL folders and the folder itself go at the front of PATH, and
  // the previous entries follow.
  const std::string path = std::getenv("PATH");
  EXPECT_EQ(path.rfind(dir + "/bin:" + dir + "/DLL:" + dir + ":", 0), 0u) << path;
  EXPECT_NE(path.find(":/usr/bin"), std::string::npos) << "the system's programs stay reachable";
}

TEST(Version, FourNumbers) {
  struct Case {
    const char* text;
    uint32_t v[4];
  } cases[] = {
      {"1.0.0.1", {1, 0, 0, 1}}, {"2.10.3", {2, 10, 3, 0}}, {"7", {7, 0, 0, 0}},
      {"", {0, 0, 0, 0}},        {"3,1,4,1", {3, 1, 4, 1}}, {"12.x.5.6", {12, 0, 0, 5}},  // "x" and "." each take a turn
  };
  for (const auto& c : cases) {
    // Starting at 9 shows that every number is written, with missing ones set to 0.
    uint32_t v[4] = {9, 9, 9, 9};
    parse_version(c.text, v);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], c.v[i]) << c.text << " number " << i;
  }
}

TEST_F(InitStepsTest, BannerInTheWindowOnly) {
  write_banner();
  auto calls = rec.Calls("status");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].prefix, "");
  EXPECT_EQ(calls[0].colour, clBlack);
  const std::string& text = calls[0].text;
  const std::string dashes(98, '-');
  // The banner opens with 98 dashes and a CRLF and ends with a CRLF, 98 dashes and two CRLFs, 104
  // characters, which the size check makes sure exist.
  EXPECT_EQ(text.rfind(dashes + "\r\n", 0), 0u);
  ASSERT_GE(text.size(), 104u);
  EXPECT_EQ(text.substr(text.size() - 104), "\r\n" + dashes + "\r\n\r\n");
  EXPECT_EQ(text.find(std::string(99, '-')), std::string::npos);
  struct stat st;
  // No logs folder appears, so the banner went only to the window.
  EXPECT_NE(stat(Path("logs").c_str(), &st), 0) << "the banner is not logged";
}

TEST_F(InitStepsTest, ProgramFolderFromTheCommandLine) {
  char cwd[PATH_MAX];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  mkdir(Path("app").c_str(), 0755);
  struct Case {
    const char* what;
    std::string cd_to;
    std::string argv0;
  } cases[] = {
      {"absolute", "/", dir + "/app/brisko"},
      {"relative to the working directory", dir, "app/brisko"},
      {"dot-relative", dir + "/app", "./brisko"},
  };
  // Each case starts from a different working folder and form of argv[0]; all must land in the
  // real path of app.
  for (const auto& c : cases) {
    ASSERT_EQ(chdir(c.cd_to.c_str()), 0);
    EXPECT_TRUE(chdir_to_program_dir(c.argv0.c_str())) << c.what;
    char now[PATH_MAX];
    ASSERT_TRUE(getcwd(now, sizeof now));
    char real[PATH_MAX];
    ASSERT_TRUE(realpath((dir + "/app").c_str(), real));
    EXPECT_EQ(std::string(now), real) << c.what;
    EXPECT_EQ(globals->program_dir, real) << c.what << ": absolute, so paths survive the change";
    // Backslash paths become slash paths below the absolute program folder.
    EXPECT_EQ(program_path("etc\\bdef\\bdef"), std::string(real) + "/etc/bdef/bdef") << c.what;
  }
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(InitStepsTest, OneProgramPerFolder) {
  // The lock belongs to the folder: a second Globals in the same folder is Busy while the first
  // one holds it, and Taken once the first is destroyed.
  ASSERT_EQ(take_single_instance(), InstanceLock::Taken);
  Globals other;
  other.program_dir = dir;
  services().globals = &other;
  EXPECT_EQ(take_single_instance(), InstanceLock::Busy) << "a second holder in the same folder";
  services().globals = globals.get();
  globals.reset();  // the first one ends
  services().globals = &other;
  EXPECT_EQ(take_single_instance(), InstanceLock::Taken);
  // The fixture's globals is gone, so services() is left pointing at none.
  services().globals = nullptr;
}

// Boxes of a process that is about to end reach the test through standard error.
class BoxesToStderr : public Recorder {
 public:
  // In the child run by EXPECT_EXIT, box text goes to standard error, where the death-test pattern
  // is matched.
  void InfoBox(const std::string& text) override { std::fprintf(stderr, "%s", text.c_str()); }
};

TEST_F(InitStepsTest, ALockFileThatCannotBeMadeIsNoSecondProgram) {
  struct Case {
    const char* what;
    bool busy;  // another holder, else a folder where the lock file cannot be made
    int code;
    const char* box;
  } cases[] = {
      {"second program", true, 0, "Ya existe un proceso Brisko KVT"},
      {"lock file not creatable", false, 1, "ERROR: No se puede crear el fichero de bloqueo .*BriskoKVT.*: "},
  };
  for (const auto& c : cases) {
    // When the case is busy, this holder keeps the lock in the parent for the whole case.
    SingleInstanceLock holder;
    if (c.busy) {
      ASSERT_EQ(holder.Acquire(dir, INSTANCE_LOCK_NAME), InstanceLock::Taken);
    } else {
      // A folder in the lock file's place: open fails even for root.
      unlink(Path(INSTANCE_LOCK_NAME).c_str());
      ASSERT_EQ(mkdir(Path(INSTANCE_LOCK_NAME).c_str(), 0755), 0);
    }
    // Runs in the child: check_single_instance must end the process itself, with code 0 when
    // another program holds the folder and 1 when the lock file cannot be made.
    auto start = [] {
      BoxesToStderr window_boxes;
      services().ws = &window_boxes;
      StartupRecorder window;
      check_single_instance(window);
      std::_Exit(5);  // reached only when start-up went on
    };
    EXPECT_EXIT(start(), ::testing::ExitedWithCode(c.code), c.box) << c.what;
    if (!c.busy) {
      // Back in the parent, the same failure shows as Failed with the errno of opening a folder.
      EXPECT_EQ(take_single_instance(), InstanceLock::Failed);
      EXPECT_EQ(globals->instance_lock.Error(), EISDIR);
      rmdir(Path(INSTANCE_LOCK_NAME).c_str());
    }
  }
}

// The whole sequence in this process: what start-up asks of the main window, in
// order, with the parameter file's switches passed on, and the banner written last.
TEST_F(InitStepsTest, StartUpAsksTheWindowInOrder) {
  struct Case {
    int nod32, rich;
    std::vector<std::string> steps;
  } cases[] = {
      {0, 1, {"Maximize", "LayOut", "ApplyNod32 0", "ShowDefinitionPage", "ChooseLogControl rich"}},
      {1, 0, {"Maximize", "LayOut", "ApplyNod32 1", "ShowDefinitionPage", "ChooseLogControl plain"}},
  };
  for (const auto& c : cases) {
    std::string cfg = read_file(Path("etc/QuelvoCLI.cfg"));
    // "NOD32_SCAN 0" is 12 characters and is replaced by the case's value, so the default file
    // must contain that exact text.
    cfg.replace(cfg.find("NOD32_SCAN 0"), 12, "NOD32_SCAN " + std::to_string(c.nod32));
    // The 14 characters cover the switch name, its blank and a one-digit value.
    cfg.replace(cfg.find("RICHEDIT_LOG "), 14, "RICHEDIT_LOG " + std::to_string(c.rich));
    write_file(Path("etc/QuelvoCLI.cfg"), cfg);
    // Each case gets a fresh start-up that ends with the iteration, so the lock is free for the
    // next case.
    StartedUp started(dir);
    EXPECT_EQ(started.window.Steps(), c.steps) << c.nod32 << c.rich;
    EXPECT_EQ(started.fresh.cfg.NOD32_SCAN, c.nod32);
    auto lines = started.window_services.Calls("status");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text.rfind(std::string(98, '-') + "\r\n", 0), 0u) << "the banner comes last";
  }
}

// A configuration restore killed midway leaves its temporary files behind: the next
// start removes them from both folders, and only them.
TEST_F(InitStepsTest, StartUpRemovesARestoresLeftovers) {
  ASSERT_EQ(::mkdir(Path("etc/bdef").c_str(), 0755) == 0 || errno == EEXIST, true);
  // A leftover's name is "..cfg." followed by six letters or digits.
  const std::vector<std::string> leftovers = {"etc/..cfg.Ab12Cd", "etc/bdef/..cfg.x9Y8z7"};
  // Near misses that must stay: a single leading dot, five characters after the dot, a prefix, a
  // suffix, and a '-' among the six.
  const std::vector<std::string> users = {"etc/bdef/.cfg.Ab12Cd", "etc/bdef/..cfg.short", "etc/bdef/a..cfg.Ab12Cd",
                                          "etc/bdef/..cfg.Ab12Cd.items", "etc/..cfg.Ab-2Cd"};
  for (const auto& f : leftovers) write_file(Path(f), std::string(1000, 't'));
  for (const auto& f : users) write_file(Path(f), "user");
  { StartedUp started(dir); }
  for (const auto& f : leftovers) EXPECT_NE(::access(Path(f).c_str(), F_OK), 0) << f;
  for (const auto& f : users) EXPECT_EQ(read_file(Path(f)), "user") << f;
}

// Whatever the delta library would say of a signature it cannot read stays off the
// program's standard error once it has started: the caller's own red line tells it.
TEST_F(InitStepsTest, AfterStartUpTheDeltaLibraryPrintsNothingOnStandardError) {
  StartedUp started(dir);
  ::testing::internal::CaptureStderr();
  // 64 bytes that cannot be read as a signature.
  const std::vector<uint8_t> garbage(64, 0x5A);
  FilePtr fresh_file(std::tmpfile()), delta(std::tmpfile());
  std::string failure;
  // compute_delta returns -1, and the failure text names the library call that failed.
  EXPECT_EQ(compute_delta(garbage, fresh_file.get(), delta.get(), 0, &failure), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(failure.find("rs_loadsig_file()"), std::string::npos) << failure;
}

}  // namespace
}  // namespace brisko::test
