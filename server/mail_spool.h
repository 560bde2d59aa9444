#pragma once
// Mail the clients ask the server to relay (wire command 60): the recipients,
// split on blanks, and the message as received are kept in the account's spool
// folder, "<data>/spool/<group>-<number>/", for a relay to pick up. Nothing here
// talks to a mail server.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/kept_files.h"
#include "server/mail_limits.h"

namespace brisko::server {

class BackupServer;

constexpr uint8_t CMD_MAIL = 60;

// Recipients of a request's text (up to its NUL): the words between blanks. Empty
// when the text has no NUL, no address, or a word that is not one plausible
// address.
std::vector<std::string> mail_recipients(const uint8_t* payload, size_t len);

// Serves command 60 on the server.
void add_mail_command(BackupServer& server);

}  // namespace brisko::server
