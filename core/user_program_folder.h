#pragma once
// The program folder of an installed client: each user's own, made on its first
// start with links to the installed programs, so that nothing is ever written
// under the install prefix.
#include <string>
#include <vector>

namespace brisko {

// The install prefix when `dir` (absolute) is the programs' folder of an installed
// tree, <prefix>/bin with <prefix>/share/brisko beside it. Empty for any other
// folder: a build folder, or a program folder the client was started from.
std::string installed_prefix(const std::string& dir);

// $XDG_DATA_HOME/brisko when that is an absolute path, else
// $HOME/.local/share/brisko; empty when neither is known.
std::string user_program_dir(const char* xdg_data_home, const char* home);

// Makes dir (with its parents) and in it each missing link into the installed tree
// under prefix: brisko, help, QuelvoUpdater and tools/fake-scanner. A link already
// there is left as it is. Empty when done, else what failed.
std::string prepare_user_program_dir(const std::string& dir, const std::string& prefix);

// The account's files that add-user writes into etc/ (parameter file, key store,
// saved access password, account file) and dir lacks, relative to dir.
std::vector<std::string> missing_account_files(const std::string& dir);

// What the user is told when the parameter file is missing: the missing files,
// where they go and where they come from.
std::string missing_account_files_text(const std::string& dir, const std::vector<std::string>& missing);

}  // namespace brisko
