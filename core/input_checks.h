#pragma once
// Lexers for text typed by the user: the two halves of an e-mail address, the access
// password, a number, and the lower- and upper-case tokens of filter definitions.
// Each scans one token from buffer, reading at most n characters (callers pass the
// text's length + 1, counting its zero byte), and stops at one of the t characters of
// terminators (the zero byte may be one). The result is the position of the character
// that ended the token, or nullptr when the token is refused. The e-mail and password
// lexers leave the reason in g().lex_error (English; callers show their own texts).
// Character classes are ASCII, whatever the locale.

namespace brisko {

// Local part: a-z 0-9 . - _, first and last a-z 0-9, 1 to 60 characters.
const char* lex_recipient_name(const char* buffer, int n, const char* terminators, int t);
// Domain: the same characters, 3 to 80.
const char* lex_domain_name(const char* buffer, int n, const char* terminators, int t);
// Access password: the first character as is, then printable ASCII, 4 to 16.
const char* lex_password(const char* buffer, int n, const char* terminators, int t);
// n-1 digits followed by the zero byte; the result is the zero byte's position.
const char* lex_number(const char* buffer, int n);
// a-z 0-9, 1 to 10 characters (a file extension).
const char* lex_lower_token(const char* buffer, int n, const char* terminators, int t);
// A-Z 0-9 - _, 1 to 16 characters (a user-filter name).
const char* lex_upper_token(const char* buffer, int n, const char* terminators, int t);

}  // namespace brisko
