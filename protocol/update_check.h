#pragma once
// The update exchange (operation 90): sends the running version and, when the
// server offers a newer one, receives its files into "update/" under the program
// folder and sets update_ready once the list has arrived whole.
#include "protocol/comm_thread.h"

namespace brisko {

// The body of OP_UPDATE, on the exchange's own thread.
void check_update(TCommThread& t);

}  // namespace brisko
