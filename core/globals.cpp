#include "core/globals.h"

#include "core/bdef.h"
#include "platform/paths.h"

namespace brisko {

namespace {

// Until a window or a recorder is installed, window work is dropped.
NullWindowServices null_ws;
Globals* current = nullptr;

}  // namespace

Globals::Globals() : ws(&null_ws) {}
// The program itself never destroys its state (it ends with the process); tests do.
Globals::~Globals() { delete current_bdef; }

Globals& g() {
  if (!current) {
    // A process that never ran start-up (a tool, a test that did not set one)
    // still gets a working object.
    static Globals fallback;
    current = &fallback;
  }
  return *current;
}

void set_globals(Globals* globals) { current = globals; }

std::string program_path(const std::string& rel) { return program_path(g(), rel); }

std::string program_path(const Globals& globals, const std::string& rel) { return join_path(globals.program_dir, rel); }

}  // namespace brisko
