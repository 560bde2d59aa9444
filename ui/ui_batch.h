#pragma once
// Window work handed over in one turn of the event loop is applied as one batch: the
// dispatcher's batch hooks call Begin and End around it. A writer that can gather
// its work (the status window's edit, its echo on standard output) leaves its
// finishing step (layout, caret, flush) to the end of the batch instead of taking
// it after every line. UI thread only.
#include <functional>

namespace brisko::ui_batch {

void Begin();
// Runs every deferred finish. Batches may nest (a hand-over that waits pumps the
// next ones); each End finishes what was gathered so far, so lines handed over
// while an outer hand-over waits are shown all the same.
void End();
bool Active();

// Runs finish at the end of the current batch; one per owner (a second call for the
// same owner keeps the first).
void Defer(const void* owner, std::function<void()> finish);
// Runs every deferred finish now, within the batch: before a box opens its own event
// loop, the window shows everything handed over until then.
void FinishAll();
// The owner goes away: its finish is dropped without running.
void Forget(const void* owner);

// Installs Begin and End as the dispatcher's batch hooks.
void Install();

}  // namespace brisko::ui_batch
