/*
 * Keeps one process-wide batch state, a nesting depth and a list of deferred finishes keyed by
 * owner pointer. Each End runs every pending finish before lowering the depth, whatever the depth.
 */
#include "ui/ui_batch.h"

#include <utility>
#include <vector>

#include "platform/thread.h"

namespace brisko::ui_batch {

namespace {

struct Pending {
  const void* owner;
  std::function<void()> finish;
};

struct State {
  int depth = 0;
  std::vector<Pending> pending;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

void Begin() { ++state().depth; }

void End() {
  FinishAll();
  // An End without a matching Begin leaves the depth at zero instead of going negative.
  if (state().depth > 0) --state().depth;
}

bool Active() { return state().depth > 0; }

void Defer(const void* owner, std::function<void()> finish) {
  for (const Pending& p : state().pending)
    if (p.owner == owner) return;
  state().pending.push_back({owner, std::move(finish)});
}

void FinishAll() {
  // A finish may defer again (it runs inside the batch): take the list first.
  while (!state().pending.empty()) {
    std::vector<Pending> now;
    // Swapping empties the shared list, so finishes deferred while these run land in it and are
    // taken by the next loop pass.
    now.swap(state().pending);
    for (Pending& p : now) p.finish();
  }
}

void Forget(const void* owner) {
  auto& pending = state().pending;
  for (auto it = pending.begin(); it != pending.end();)
    it = it->owner == owner ? pending.erase(it) : it + 1;
}

void Install() { Dispatcher::Instance().SetBatchHooks(Begin, End); }

}  // namespace brisko::ui_batch
