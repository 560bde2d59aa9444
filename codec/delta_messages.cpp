#include "codec/delta_messages.h"

#include <librsync.h>

#include <mutex>
#include <string>

namespace brisko {

namespace {

struct Route {
  std::mutex m;  // a sink is never swapped while it runs
  DeltaMessageSink sink;
};

Route& route() {
  static Route r;
  return r;
}

void deliver(rs_loglevel level, const char* text) {
  Route& r = route();
  std::lock_guard<std::mutex> lock(r.m);
  if (!r.sink) return;
  // The library ends each of its lines with a line end of its own.
  std::string line = text ? text : "";
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  r.sink(level <= RS_LOG_ERR, line);
}

}  // namespace

void route_delta_messages(DeltaMessageSink sink) {
  Route& r = route();
  {
    std::lock_guard<std::mutex> lock(r.m);
    r.sink = std::move(sink);
  }
  rs_trace_to(deliver);
  rs_trace_set_level(RS_LOG_WARNING);
}

}  // namespace brisko
