#pragma once
// The client's command line: --help and --version are answered before anything
// else happens; any other argument asks for a hidden start.
namespace brisko {

// Prints the help or the version when the line asks for one; true then, and the
// program ends with exit code 0.
bool answer_help_or_version(int argc, char** argv);

}  // namespace brisko
