#pragma once
// A configuration received from the server is checked whole before any of it
// replaces a local file: each file is read as the program reads it when it starts,
// so a copy the program could not start with is never installed.
#include <string>
#include <vector>

namespace brisko {

struct ReceivedConfigFile {
  std::string rel;   // its place below the program folder ("etc/bdef/bdef")
  std::string temp;  // where its received bytes are
};

struct ConfigProblem {
  std::string rel;  // the file that failed; empty when none did
  std::string reason;
  explicit operator bool() const { return !rel.empty(); }
};

// The parameter file with its 29 keys, the key store's two blocks whole, the
// definition list and the files of each definition it will list. A file not
// received keeps its local version, which the rest is checked against (the key
// store's names come from the parameter file that will be in place).
ConfigProblem check_received_config(const std::vector<ReceivedConfigFile>& files);

}  // namespace brisko
