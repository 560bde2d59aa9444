#pragma once
// What the main window does when it is activated: until the key store has been
// opened once, each activation unlocks it (provisioning, the access password or
// the saved one), then shows the missed scheduled runs and rebuilds the schedule
// queue, once per run.
//
// An activation that comes back from one of the program's own windows (the
// password dialog, a box the sequence showed) does not start the sequence again:
// only an activation after the user was in another program does. So closing the
// password dialog with "Cancelar" never brings it straight back, and a sequence
// never runs inside itself.
#include <functional>

namespace brisko {

// The access-password loop: asks until the store opens or the user cancels; a
// wrong password is said and asked again. The command controls are off while it
// asks and stay off after a cancel. Returns whether the store is open.
bool ask_pass_phrase();

// The key store is missing: says how an account is made. The files are left alone.
void provision_key_store();

class FirstActivation {
 public:
  // show: makes the main window visible and maximised; lay_out: its layout rule.
  FirstActivation(std::function<void()> show, std::function<void()> lay_out)
      : show_(std::move(show)), lay_out_(std::move(lay_out)) {}

  // The window became the active one.
  void OnActivated();
  // The window stopped being the active one: to another program (true) or to one
  // of this program's windows.
  void OnDeactivated(bool to_other_program);

  // The sequence itself, every time it is called (unless it is already running).
  void Run();
  bool Running() const { return running_; }

 private:
  std::function<void()> show_;
  std::function<void()> lay_out_;
  bool running_ = false;
  bool armed_ = true;
};

}  // namespace brisko
