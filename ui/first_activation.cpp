/*
 * Unlocks the key store when the main window is activated, until it has been opened once. A
 * missing store gets the provisioning message, a store with no saved password gets the password
 * loop, and a saved one is used directly; then missed runs are shown and the schedule queue is
 * rebuilt. armed_ and running_ gate Run, and g().first_activation is cleared only at the end, so
 * any early return retries on a later activation.
 */
#include "ui/first_activation.h"

#include <sys/stat.h>

#include <string>

#include "core/globals.h"
#include "core/init_steps.h"
#include "core/keystore.h"
#include "core/log.h"

namespace brisko {

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool key_store_present() { return exists(program_path(g().cfg.LICENSE1)); }
bool saved_password_present() { return exists(program_path(g().cfg.LICENSE2)); }

void wipe(std::string& secret) {
  // Writes through a volatile pointer, so the compiler cannot drop the overwrite of a string about
  // to be cleared.
  for (char& c : secret) *const_cast<volatile char*>(&c) = 0;
  secret.clear();
}

}  // namespace

bool ask_pass_phrase() {
  Globals& gl = g();
  services().ws->EnableMainControls(false, false);
  for (;;) {
    PasswordAnswer answer = services().ws->AskAccessPassword();
    if (!answer.accepted) {
      // Wiped on cancel as well as after each attempt.
      wipe(answer.password);
      gl.key_store_unlocked = false;
      return false;
    }
    const bool opened = unlock_key_store(answer.password) != 0;
    wipe(answer.password);
    if (opened) {
      if (answer.save) save_access_password();
      break;
    }
    WARNING_BOX("¡¡¡ Clave de acceso incorrecta !!!");
  }
  services().ws->EnableMainControls(true, false);
  return true;
}

void provision_key_store() {
  WARNING_BOX(
      "No se encuentra el almacén de claves de su cuenta (%s).\r\n\r\n"
      "Las cuentas se crean en el servidor de copia remota con la orden\r\n"
      "    brisko-server add-user --client <carpeta del programa> ...\r\n"
      "que deja en la carpeta \"etc\" del programa el almacén de claves, los datos de la cuenta\r\n"
      "y el fichero de parámetros. Póngase en contacto con el administrador de su servidor.",
      g().cfg.LICENSE1.c_str());
}

void FirstActivation::OnActivated() {
  if (!armed_) return;
  Run();
}

void FirstActivation::OnDeactivated(bool to_other_program) {
  // While a dialog of the sequence is up, the window loses the focus to it: the
  // activation that follows its closing must not start the sequence again.
  if (running_) return;
  armed_ = to_other_program;
}

void FirstActivation::Run() {
  if (running_) return;
  running_ = true;
  // Disarmed at the start: the next activation does nothing until a deactivation to another
  // program arms it again.
  armed_ = false;
  // The guard clears running_ on every return, the early ones included.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{running_};

  if (lay_out_) lay_out_();
  Globals& gl = g();
  if (!gl.first_activation) return;
  if (!key_store_present()) {
    show_();
    provision_key_store();
    // Stops unless the store appeared while the message was open.
    if (!key_store_present()) return;
  } else if (!saved_password_present() && !gl.key_store_unlocked) {
    show_();
    if (!ask_pass_phrase()) return;
  } else if (saved_password_present()) {
    unlock_key_store();
    if (!gl.key_store_unlocked) return;
  }
  if (gl.missed_runs_pending) {
    show_();
    services().ws->ShowMissedRuns(gl.missed_runs);
  }
  // The same rebuild as a hidden start's.
  hidden_start_rebuild_schedule_queue();
  gl.first_activation = false;
}

}  // namespace brisko
