#include "core/globals.h"

#include "core/services.h"
#include "platform/paths.h"

namespace brisko {

Globals::Globals() = default;
// The program itself never destroys its state (it ends with the process); tests do.
Globals::~Globals() { delete_bdef(current_bdef); }

Globals& g() {
  if (Globals* installed = services().globals) return *installed;
  // A process that never ran start-up (a tool, a test that did not set one) still
  // gets a working object.
  static Globals fallback;
  return fallback;
}

std::string program_path(const std::string& rel) { return program_path(g(), rel); }

std::string program_path(const Globals& globals, const std::string& rel) { return join_path(globals.program_dir, rel); }

}  // namespace brisko
