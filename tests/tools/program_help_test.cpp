// Every program answers --help and --version on standard output with exit code 0,
// before anything else happens: nothing is written, nothing starts, whatever else
// the line holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "codec/brisko_version.h"
#include "support/fixture.h"
#include "support/program_run.h"

namespace brisko::test {
namespace {

// Starts each program with help or version flags, either alone or mixed with other arguments, and
// checks the answer, the exit code and that the working folder is left untouched. The fixture
// builds a root with a "work" folder whose only entry is a symbolic link to the client, so the
// client runs from there. entries lists the names directly inside a folder, so each run can
// compare "work" against that single link. A last test shows that after "--" a help flag is read
// as a path and refused.
std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class ProgramHelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = make_temp_dir("program-help");
    work = root + "/work";
    std::filesystem::create_directory(work);
    // The client's program folder is the one it is started from.
    client = work + "/brisko";
    // This link is the only entry work should ever hold, and entries(work) is compared against it
    // after every run.
    std::filesystem::create_symlink(BRISKO_BIN_DIR "/brisko", client);
  }
  void TearDown() override {
    if (!HasFailure()) remove_tree(root);
  }
  std::string root, work, client;
};

TEST_F(ProgramHelpTest, HelpAndVersionAnswerFirstAndTouchNothing) {
  const std::string bin = BRISKO_BIN_DIR;
  const std::string server = bin + "/brisko-server", bdef = bin + "/brisko-bdef", updater = bin + "/QuelvoUpdater";
  const std::string scanner = BRISKO_SOURCE_DIR "/tools/fake-scanner";
  const std::string version = BRISKO_VERSION_TEXT;
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string shown;  // part of the answer
  } cases[] = {
      {client, {"--help"}, "Uso: "},
      {client, {"-h"}, "--version"},
      {client, {"minimize", "--help"}, "arranca el programa minimizado"},
      {client, {"--version"}, "Brisko Copia Remota " + version},
      {client, {"-v"}, version},
      {server, {"--help"}, "add-user"},
      {server, {"--version"}, "brisko-server " + version},
      {server, {"serve", "--data", work + "/data", "--port", "x", "--help"}, "--max-connections N"},
      {server, {"add-user", "--help"}, "--keep-key"},
      {server, {"block-user", "--help"}, "--unblock"},
      {server, {"summary", "--help"}, "--data DIR"},
      {bdef, {"--help"}, "uso: brisko-bdef"},
      {bdef, {"--folder", work, "--name", "Demo", work, "--help"}, "Comprueba todas las rutas"},
      {bdef, {"--folder", work, "--name", "--help"}, "--max-full N"},
      {bdef, {"-v"}, "brisko-bdef " + version},
      {updater, {"--help"}, "updater-record.txt"},
      {updater, {"minimize", "--version"}, version},
      {scanner, {"--help"}, "Cantidad de virus detectados"},
      {scanner, {"/log=" + work + "/report.log", "--version", "/wrap-", work}, "sustituto"},
  };
  for (const Case& c : cases) {
    // The program's base name plus its arguments, used only to label failures.
    std::string line = c.program.substr(c.program.rfind('/') + 1);
    for (const auto& a : c.args) line += " " + a;
    // Each program runs from work, so anything it wrote relative to its working folder would show
    // up as a new entry there.
    ProgramRun r = run_program(c.program, c.args, root, work);
    EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.err, "") << line;
    EXPECT_EQ(entries(work), std::set<std::string>{"brisko"}) << line << " left something behind";
  }
}

TEST_F(ProgramHelpTest, TheClientsProgramsAnswerInSpanish) {
  const std::string bin = BRISKO_BIN_DIR;
  const std::vector<std::string> programs = {client, bin + "/brisko-bdef", bin + "/QuelvoUpdater",
                                             BRISKO_SOURCE_DIR "/tools/fake-scanner"};
  for (const std::string& program : programs) {
    ProgramRun r = run_program(program, {"--help"}, root, work);
    EXPECT_EQ(r.status, 0) << program;
    // The help text must begin with "Uso: " or "uso: ". rfind at position 0 tests only the start
    // of the text.
    EXPECT_TRUE(r.out.rfind("Uso: ", 0) == 0 || r.out.rfind("uso: ", 0) == 0) << program << "\n" << r.out;
    // Leaving out the first letter lets the text match with either case of that letter.
    EXPECT_NE(r.out.find("uestra esta ayuda y termina"), std::string::npos) << program << "\n" << r.out;
    // The spaces in "the " and " and " stop Spanish words that merely contain those letters from
    // matching.
    for (const char* english : {"usage", "print", "the ", " and "})
      EXPECT_EQ(r.out.find(english), std::string::npos) << program << " says '" << english << "'\n" << r.out;
  }
}

TEST_F(ProgramHelpTest, AfterTheEndOfOptionsHelpIsAPath) {
  // "--" makes every later argument a path: this one does not exist.
  ProgramRun r = run_program(BRISKO_BIN_DIR "/brisko-bdef", {"--folder", work, "--name", "Demo", "--", "--help"}, root, work);
  // Status 1 is the refusal of a path, not the 2 given for an unusable command line.
  EXPECT_EQ(r.status, 1) << r.out;
  // The argument is resolved against the working folder, so the error names work/--help.
  EXPECT_NE(r.err.find(work + "/--help"), std::string::npos) << r.err;
  EXPECT_EQ(entries(work), std::set<std::string>{"brisko"});
}

}  // namespace
}  // namespace brisko::test
