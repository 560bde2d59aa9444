#pragma once
// Where the delta library (librsync) sends its own lines: its warnings and what it
// says of a delta or signature it cannot read. Left alone it prints them on
// standard error, untimed, whoever caused them. Its target is the whole process's,
// so each program sets it once, at start.
#include <functional>
#include <string>

namespace brisko {

// One line of the library ("librsync: ERROR: (rs_patch_s_header) ..."); error is
// set for its errors, clear for its warnings.
using DeltaMessageSink = std::function<void(bool error, const std::string& text)>;

// From now on every warning and error of the library goes to sink, on the thread
// that caused it; an empty sink drops them. Informational lines are never asked for.
void route_delta_messages(DeltaMessageSink sink);

// Routes the library's lines to sink while it lives, and drops them from then on.
class DeltaMessageRoute {
 public:
  explicit DeltaMessageRoute(DeltaMessageSink sink) { route_delta_messages(std::move(sink)); }
  ~DeltaMessageRoute() { route_delta_messages(nullptr); }
  DeltaMessageRoute(const DeltaMessageRoute&) = delete;
  DeltaMessageRoute& operator=(const DeltaMessageRoute&) = delete;
};

}  // namespace brisko
