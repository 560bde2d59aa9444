#pragma once
// The bounds of an account's mail spool, which the server's start-up line names too.
#include <cstddef>

namespace brisko::server {

// Largest message kept; a longer one is read off and refused.
constexpr size_t MAIL_MAX_BYTES = 32u << 20;
// Messages an account's spool holds at most; past it, or past the account's
// quota (which counts the spool), a mail is refused.
constexpr size_t MAIL_MAX_COUNT = 1000;

}  // namespace brisko::server
