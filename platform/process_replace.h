#pragma once
// Replacing the running program with another (exec). Nothing is replaced until the
// program installs the real replacer: a test process can never be replaced by
// accident, and tests install a fake that records the call instead.
#include <string>
#include <vector>

namespace brisko {

class ProcessReplacer {
 public:
  virtual ~ProcessReplacer() = default;
  // Replaces the process with program, run with argv (argv[0] first). Returns only
  // when that failed, with the errno value that says why.
  virtual int Replace(const std::string& program, const std::vector<std::string>& argv) = 0;
};

// exec, after every descriptor above standard error was marked close-on-exec, so
// the new program inherits nothing of ours (the instance lock, sockets, log files).
class ExecReplacer : public ProcessReplacer {
 public:
  int Replace(const std::string& program, const std::vector<std::string>& argv) override;
};

// Marks every open descriptor above 2 close-on-exec; false when the descriptors
// could not be listed.
bool mark_descriptors_close_on_exec();

}  // namespace brisko
