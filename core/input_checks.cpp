/*
 * Scans user-typed tokens. The e-mail and password lexers share lex_checked, which a TokenRules
 * table drives with allowed characters, length limits and error texts. The filter-token lexers
 * share lex_token, which keeps no error text. lex_checked reports each refusal through refuse,
 * which leaves the reason in g().lex_error, and lex_number stands alone.
 */
#include "core/input_checks.h"

#include "core/globals.h"

namespace brisko {

namespace {

constexpr const char* END_OF_INPUT = "End of input stream";
constexpr const char* NOT_ALLOWED = "Not allowed lexical tocken";

// Explicit ranges: the checks must not change with the user's locale.
bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_upper_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_address_char(char c) { return is_lower_alnum(c) || c == '.' || c == '-' || c == '_'; }
// The cast makes bytes above 0x7F compare as 128 to 255, so they are refused along with control
// characters.
bool is_printable(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u <= 0x7E;
}
bool is_lower_token_char(char c) { return is_lower_alnum(c); }
bool is_upper_token_char(char c) { return is_upper_alnum(c) || c == '-' || c == '_'; }

bool is_terminator(char c, const char* terminators, int t) {
  for (int i = 0; i < t; ++i) {
    if (terminators[i] == c) return true;
  }
  return false;
}

// Returning nullptr lets a lexer record the reason and refuse in one return statement.
const char* refuse(const char* reason) {
  g().lex_error = reason;
  return nullptr;
}

struct TokenRules {
  // A non-null bad_edge also makes both the first and the last character be a-z or 0-9; without it
  // the first character is taken as is.
  bool (*allowed)(char);  // characters after the first
  int min;
  int max;
  const char* bad_edge;  // first or last character refused; nullptr: not tested
  const char* too_short;
  const char* too_long;
};

// The scan shared by the e-mail and password lexers.
const char* lex_checked(const char* buffer, int n, const char* terminators, int t, const TokenRules& rules) {
  if (n < 1) return refuse(END_OF_INPUT);
  if (rules.bad_edge && !is_lower_alnum(buffer[0])) return refuse(rules.bad_edge);
  int taken = 1;
  int i = 1;
  bool ended = false;
  bool ran_out = false;
  // taken counts the first character too, so the loop can reach max + 1, which is then reported as
  // too long. Example: recipient "ab@x" with terminator '@': 'b' makes taken 2, '@' stops the scan
  // at i 2, and the result points at '@' once 'b' passes the last-character check.
  while (i < n && taken <= rules.max) {
    char c = buffer[i];
    if (is_terminator(c, terminators, t)) {
      ended = true;
      break;
    }
    // The zero byte is tested as a terminator first, so it ends the token normally when it is one;
    // otherwise it means the text ended too soon.
    if (c == '\0') {
      ran_out = true;  // the text ends before any terminator
      break;
    }
    if (!rules.allowed(c)) return refuse(NOT_ALLOWED);
    ++taken;
    ++i;
  }
  if (i >= n) ran_out = true;
  if (!ended && ran_out) return refuse(END_OF_INPUT);
  if (taken < rules.min) return refuse(rules.too_short);
  if (taken > rules.max) return refuse(rules.too_long);
  // i is at least 1 here, so buffer[i - 1] is the token's last character.
  if (rules.bad_edge && !is_lower_alnum(buffer[i - 1])) return refuse(rules.bad_edge);
  return buffer + i;
}

// The scan shared by the filter-token lexers; no error text.
const char* lex_token(const char* buffer, int n, const char* terminators, int t, bool (*allowed)(char), int max) {
  // Text under two characters, or a terminator at the start (an empty token), is refused. A
  // character at index max or beyond is refused, so at most max characters come before the
  // terminator. Example: ten lower-case letters and then the zero byte give buffer + 10. When no
  // terminator appears in the n characters, the result is buffer + n.
  if (n < 2 || is_terminator(buffer[0], terminators, t)) return nullptr;
  for (int i = 0; i < n; ++i) {
    char c = buffer[i];
    if (is_terminator(c, terminators, t)) return buffer + i;
    if (!allowed(c) || i >= max) return nullptr;
  }
  return buffer + n;
}

}  // namespace

const char* lex_recipient_name(const char* buffer, int n, const char* terminators, int t) {
  static constexpr TokenRules rules = {is_address_char, 1, 60,
                                       "The first character of the recipient name must be alfanumeric",
                                       "Recipient name too sort", "Recipient name too long"};
  return lex_checked(buffer, n, terminators, t, rules);
}

const char* lex_domain_name(const char* buffer, int n, const char* terminators, int t) {
  static constexpr TokenRules rules = {is_address_char, 3, 80,
                                       "The first character of the domain name must be alfanumeric",
                                       "Domain name too sort", "Domain name too long"};
  return lex_checked(buffer, n, terminators, t, rules);
}

const char* lex_password(const char* buffer, int n, const char* terminators, int t) {
  static constexpr TokenRules rules = {is_printable, 4, 16, nullptr, "Password too sort", "Password too long"};
  return lex_checked(buffer, n, terminators, t, rules);
}

const char* lex_number(const char* buffer, int n) {
  // n counts the zero byte, so n below 2 means an empty number.
  if (n < 2) return nullptr;
  for (int i = 0; i < n - 1; ++i) {
    if (buffer[i] < '0' || buffer[i] > '9') return nullptr;
  }
  return buffer[n - 1] == '\0' ? buffer + n - 1 : nullptr;
}

const char* lex_lower_token(const char* buffer, int n, const char* terminators, int t) {
  return lex_token(buffer, n, terminators, t, is_lower_token_char, 10);
}

const char* lex_upper_token(const char* buffer, int n, const char* terminators, int t) {
  return lex_token(buffer, n, terminators, t, is_upper_token_char, 16);
}

}  // namespace brisko
