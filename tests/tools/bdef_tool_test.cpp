// brisko-bdef run as a program on a temporary program folder: a new definition with
// its items, an existing one given more, and what the window refuses.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "support/fixture.h"
#include "support/program_run.h"

namespace brisko::test {
namespace {

// Runs the definition tool as a separate program against a program folder and a data tree made
// fresh for each test under a temporary root, then reads back what it wrote under etc/bdef. The
// list file "bdef" holds one record per definition. Each definition also has its own ".items" file
// and empty ".backups", ".sched" and ".filters" files. The helpers below rebuild the expected
// bytes of both kinds of record so that whole files can be compared. Exit status 0 means accepted,
// 1 means a path or name was refused, and 2 means the command line could not be used.
const std::string kTool = BRISKO_BIN_DIR "/brisko-bdef";

// Expected bytes of one list record: the name, a newline, then the id and the maximum as 4-byte
// little-endian numbers. For example, ("Demo", 0, 3) becomes "Demo\n" followed by 00 00 00 00 03
// 00 00 00.
std::string list_record(const std::string& name, uint32_t id, uint32_t max) { return name + "\n" + u32le(id) + u32le(max); }
// Expected bytes of one item: the shown text, the stored path and the picture number as 4
// little-endian bytes. The tests expect picture 7 for folders, whose stored path ends in '/', and
// picture 9 for files.
std::string item(const std::string& display, const std::string& path, uint32_t picture) {
  return display + "\n" + path + "\n" + u32le(picture);
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Each test gets its own root holding "prog" as the program folder and "data", which holds a
// folder "docs" with a.txt and a file b.txt. The tool creates etc/bdef under prog unless a test
// makes it first.
class BDefToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = make_temp_dir("bdef-tool");
    prog = root + "/prog";
    data = root + "/data";
    mkdir(prog.c_str(), 0755);
    mkdir(data.c_str(), 0755);
    mkdir((data + "/docs").c_str(), 0755);
    write_file(data + "/docs/a.txt", "a");
    write_file(data + "/b.txt", "b");
  }
  void TearDown() override {
    // The root is removed only when the test passed, so a failed run leaves its files behind to
    // inspect.
    if (!HasFailure()) remove_tree(root);
  }
  ProgramRun Tool(const std::vector<std::string>& args) { return run_program(kTool, args, root); }
  std::string List() { return read_file(prog + "/etc/bdef/bdef"); }
  std::string Items(const std::string& name) { return read_file(prog + "/etc/bdef/" + name + ".items"); }

  std::string root, prog, data;
};

TEST_F(BDefToolTest, NewDefinitionGetsItsFilesAndItems) {
  ProgramRun r = Tool({"--folder", prog, "--name", "Copia diaria", data + "/docs", data + "/b.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Creada la definición 'Copia diaria' con 2 elementos.\n");
  // With no --max-full, a new record gets id 0 and maximum 3.
  EXPECT_EQ(List(), list_record("Copia diaria", 0, 3));
  EXPECT_EQ(Items("Copia diaria"),
            item(data + "/docs", data + "/docs/", 7) + item(data + "/b.txt", data + "/b.txt", 9));
  for (const char* ext : {".backups", ".sched", ".filters"})
    EXPECT_EQ(read_file(prog + "/etc/bdef/Copia diaria" + ext), "") << ext;
  EXPECT_FALSE(exists(prog + "/etc/bdef/Copia diaria.pos"));
}

TEST_F(BDefToolTest, RelativePathsAndMaxFull) {
  // Relative paths are taken from the directory the command runs in.
  ProgramRun r = run_program(kTool, {"--folder", "prog", "--name", "Demo", "--max-full", "0", "data/docs/"}, root, root);
  ASSERT_EQ(r.status, 0) << r.err;
  // "--max-full 0" is accepted and stored as the maximum, and "prog" was found from the working
  // directory.
  EXPECT_EQ(List(), list_record("Demo", 0, 0));
  EXPECT_EQ(Items("Demo"), item(data + "/docs", data + "/docs/", 7));
}

TEST_F(BDefToolTest, ExistingDefinitionKeepsItsRecord) {
  // Registered on the server already, with its own maximum.
  mkdir((prog + "/etc").c_str(), 0755);
  mkdir((prog + "/etc/bdef").c_str(), 0755);
  // Demo already has id 12 and maximum 2 and follows another record, so the test can check that
  // neither record moves or changes.
  write_file(prog + "/etc/bdef/bdef", list_record("Otra", 4, 1) + list_record("Demo", 12, 2));
  for (const char* ext : {".items", ".backups", ".sched", ".filters"}) write_file(prog + "/etc/bdef/Demo" + ext, "");
  ProgramRun r = Tool({"--folder", prog, "--name", "Demo", "--max-full", "9", data + "/docs"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Añadido 1 elemento a la definición 'Demo'.\n");
  // The list file is unchanged byte for byte: an existing record keeps its id and maximum even
  // though --max-full 9 was given.
  EXPECT_EQ(List(), list_record("Otra", 4, 1) + list_record("Demo", 12, 2));
  EXPECT_EQ(Items("Demo"), item(data + "/docs", data + "/docs/", 7));
  write_file(data + "/c.txt", "c");
  r = Tool({"--folder", prog, "--name", "Demo", data + "/b.txt", data + "/c.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Añadidos 2 elementos a la definición 'Demo'.\n");
  EXPECT_FALSE(exists(prog + "/etc/bdef/Otra.items")) << "the other definition was touched";
}

TEST_F(BDefToolTest, RefusalsOfTheWindow) {
  ASSERT_EQ(Tool({"--folder", prog, "--name", "Demo", data + "/docs"}).status, 0);
  const std::string before = Items("Demo");
  const std::string name101(101, 'n');
  struct Case {
    std::vector<std::string> args;
    std::string message;  // part of the text on standard error
  } cases[] = {
      {{"--folder", prog, "--name", "Demo", data + "/docs"},
       "El elemento '" + data + "/docs' ya forma parte de esta definición de copia de seguridad."},
      {{"--folder", prog, "--name", "Demo", data + "/docs/a.txt"},
       "El elemento '" + data + "/docs/a.txt' ya forma parte de esta definición de copia de seguridad."},
      {{"--folder", prog, "--name", "Demo", data + "/nada"}, data + "/nada"},
      // One refused path keeps the others out too.
      {{"--folder", prog, "--name", "Demo", data + "/b.txt", data + "/nada"}, data + "/nada"},
      {{"--folder", prog, "--name", "Demo", data + "/b.txt", data + "/docs/a.txt"}, data + "/docs/a.txt"},
      // A new definition is made only when every path is accepted.
      {{"--folder", prog, "--name", "Nueva", data + "/b.txt", data + "/nada"}, data + "/nada"},
      {{"--folder", prog, "--name", "Nueva", data + "/docs", data + "/docs/a.txt"},
       "El elemento '" + data + "/docs/a.txt' ya forma parte de esta definición de copia de seguridad."},
      {{"--folder", prog, "--name", "a/b", data + "/b.txt"}, "Caracter no permitido en el nombre de la definición."},
      {{"--folder", prog, "--name", "Á", data + "/b.txt"}, "Caracter no permitido"},
      {{"--folder", prog, "--name", name101, data + "/b.txt"},
       "Se supero el máximo de 100 caracteres permitidos para el nombre de una definición de backup."},
  };
  // Each case must end with status 1, name its reason on standard error, print nothing on standard
  // output and leave Demo's items as the first run wrote them.
  for (const auto& c : cases) {
    ProgramRun r = Tool(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(Items("Demo"), before) << c.message;
  }
  // Only Demo is listed, still with id 0 and maximum 3, so no refused "Nueva" run added a record.
  EXPECT_EQ(List(), list_record("Demo", 0, 3)) << "a refused definition was listed";
  EXPECT_FALSE(exists(prog + "/etc/bdef/Nueva.items")) << "a refused definition left its files";
  EXPECT_FALSE(exists(prog + "/etc/bdef/a")) << "a name with '/' made a folder";
}

TEST_F(BDefToolTest, EveryRefusalIsSaidAndNothingIsAdded) {
  ASSERT_EQ(Tool({"--folder", prog, "--name", "Demo", data + "/docs"}).status, 0);
  // The parent of a stored folder is not covered by it; the folder itself is.
  ProgramRun r = Tool({"--folder", prog, "--name", "Demo", data + "/docs", data, data + "/nada"});
  // Every path is checked before the run is refused: the repeated folder and the missing path both
  // appear on standard error.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("El elemento '" + data + "/docs' ya forma parte"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(data + "/nada"), std::string::npos) << r.err;
  // Items still hold only docs: data was acceptable on its own but was kept out by the other
  // refusals.
  EXPECT_EQ(Items("Demo"), item(data + "/docs", data + "/docs/", 7));
}

// Each line lacks a required option, gives an unknown option, gives a bad --max-full (100 is out
// of range while 0 was accepted above, and "x" is not a number), names a missing program folder,
// or has no path to add.
TEST_F(BDefToolTest, CommandLinesThatCannotBeUsed) {
  const std::vector<std::vector<std::string>> cases = {
      {"--name", "Demo", data},
      {"--folder", prog, data},
      {"--folder", prog, "--name", "Demo", "--max-full", "100", data},
      {"--folder", prog, "--name", "Demo", "--max-full", "x", data},
      {"--folder", prog, "--name", "Demo", "--otra", "1"},
      {"--folder", root + "/no-existe", "--name", "Demo", data},
      {"--folder", prog, "--name"},
      // Nothing to copy: no definition is made.
      {"--folder", prog, "--name", "Demo"},
      {"--folder", prog, "--name", "Demo", "--max-full", "2", "--"},
  };
  for (const auto& args : cases) {
    ProgramRun r = Tool(args);
    // Status 2 with the usage text marks a command line that was rejected. The last argument
    // labels the failing case.
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_NE(r.err.find("uso: brisko-bdef"), std::string::npos) << args.back();
  }
  // No list file exists after any of these runs, so none of them made a definition.
  EXPECT_FALSE(exists(prog + "/etc/bdef/bdef"));
}

}  // namespace
}  // namespace brisko::test
