// Outside programs: the shell runner of the workers and the plain program runner.
#include "core/run_and_wait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "support/fixture.h"

namespace brisko::test {
namespace {

// Uses lstat, so a link counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class RunAndWaitTest : public ProgramFolderTest {};

// run_and_wait_args runs the command through the shell and returns only after it ends. Sleeping
// before the write shows that it waited.
TEST_F(RunAndWaitTest, RunAndWaitRunsTheShellAndWaits) {
  EXPECT_TRUE(run_and_wait_args("sleep 0.2; echo hecho > '" + Path("out") + "'", {}));
  EXPECT_EQ(read_file(Path("out")), "hecho\n");  // the file is there: it waited
  // stdin is /dev/null, so a reader of stdin ends at once instead of waiting.
  EXPECT_TRUE(run_and_wait_args("cat > '" + Path("stdin") + "'", {}));
  EXPECT_EQ(read_file(Path("stdin")), "");
}

// Parameters reach the script as $1, $2 and so on, never as shell text. Quotes, ";" and "$(...)"
// inside them run nothing, and "*" is not expanded.
TEST_F(RunAndWaitTest, RunAndWaitArgsNeverPastesParametersIntoTheShell) {
  const std::string hostile = "a b; touch '" + Path("pwned") + "' $(touch '" + Path("pwned2") + "') \"'";
  EXPECT_TRUE(run_and_wait_args("printf '%s|%s' \"$1\" \"$2\" > \"$3\"", {hostile, "*", Path("out")}));
  EXPECT_EQ(read_file(Path("out")), hostile + "|*");
  EXPECT_FALSE(exists(Path("pwned")));
  EXPECT_FALSE(exists(Path("pwned2")));
}

// The child must lead a new session: the shell's pid equals the session id in field 6 of
// /proc/$$/stat. It must also inherit no descriptor of ours.
TEST_F(RunAndWaitTest, TheChildGetsItsOwnSessionAndNoOtherDescriptor) {
  int opened = ::open(Path("").c_str(), O_RDONLY);  // no close-on-exec on purpose
  ASSERT_GE(opened, 0);
  // A fixed high number, so the child's descriptor listing can be searched for "47".
  ASSERT_EQ(::dup2(opened, 47), 47);
  ::close(opened);
  EXPECT_TRUE(run_and_wait_args("ls /proc/$$/fd > '" + Path("fds") +
                                    "'; awk '{ print ($6 == '$$') ? \"lider\" : \"no\" }' /proc/$$/stat > '" +
                                    Path("sid") + "'",
                                {}));
  ::close(47);
  std::string fds = read_file(Path("fds"));
  EXPECT_EQ(fds.find("47\n"), std::string::npos) << fds;
  EXPECT_EQ(read_file(Path("sid")), "lider\n");
}

// run_program returns the exit code, or 128 plus the signal for a killed child. It returns -1 when
// the program cannot start or argv is empty.
TEST(RunProgram, ExitStatus) {
  struct Case {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{"sh", "-c", "exit 0"}, 0},
      {{"sh", "-c", "exit 3"}, 3},
      {{"sh", "-c", "kill -TERM $$"}, 128 + 15},
      {{"/no/such/program"}, -1},
      {{}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(run_program(c.argv), c.status) << (c.argv.empty() ? "" : c.argv.back());
}

}  // namespace
}  // namespace brisko::test
