#pragma once
// The mail the server relays for us: the recipient text of the request and the
// message file (headers and an ISO-8859-1 body, ready for relaying). Composing is
// pure text work; reading the mailing-list and footer files is here too because
// both mails need them the same way.
#include <cstddef>
#include <string>
#include <vector>

namespace brisko {

// Longest support body, in characters (an 8192-byte buffer with its zero).
constexpr size_t SUPPORT_BODY_MAX = 8191;
// Longest run report a notification carries, in characters.
constexpr size_t NOTIFICATION_BODY_MAX = 8192;

// What one mail exchange sends: the recipients, separated by single blanks, and
// the whole message file.
struct MailContent {
  std::string recipients;
  std::string message;
};

// A header value that cannot start a header line of its own: every CR and LF
// becomes a blank.
std::string mail_header_value(const std::string& text);

// UTF-8 text as ISO-8859-1 bytes; a character outside Latin-1 (or a broken
// sequence) becomes '?'.
std::string utf8_to_latin1(const std::string& text);

// Every line end as CR LF (a lone LF or a lone CR gains its partner).
std::string crlf_lines(const std::string& text);

// At most max characters of a UTF-8 text, never a character cut in two.
std::string utf8_prefix(const std::string& text, size_t max_chars);

// The mailing-list file: one address per line, line ends (LF or CR LF) removed,
// empty lines skipped. Empty when the file cannot be opened.
std::vector<std::string> read_mailing_list(const std::string& path);

// A mailing list's lines: the addresses a mail can go to, and the lines that are
// not one plausible address (skipped, to be named to the user).
struct MailingList {
  std::vector<std::string> addresses;
  std::vector<std::string> skipped;
};
MailingList usable_mailing_list(const std::vector<std::string>& lines);

// A Subject header's value: ASCII text as it is; any other as RFC 2047 encoded
// words (UTF-8, base64), each at most 75 characters, on continuation lines.
std::string mail_subject_value(const std::string& subject);

// The footer file's lines, each whole, without its line end (LF or CR LF); a
// last line without a line end keeps every character. Empty when the file cannot
// be opened.
std::vector<std::string> read_footer_lines(const std::string& path);

// Support mail: sender typed on the support page to the support address.
MailContent build_support_mail(const std::string& from, const std::string& support, const std::string& subject,
                               const std::string& body);

// Notification: from FROM_TEXT <support> to the list (the support address gets it
// too, without a To line). body is the whole UTF-8 body (report, antivirus block,
// footer), converted here.
MailContent build_notification_mail(const std::string& from_text, const std::string& support,
                                    const std::vector<std::string>& list, const std::string& subject,
                                    const std::string& body);

// The request (command 60, the recipient text and its NUL) fits the 8192-byte
// message buffer.
bool mail_request_fits(const std::string& recipients);

}  // namespace brisko
