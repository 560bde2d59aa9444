/*
 * Builds the text of the two outgoing mails, support and notification: mail headers followed by an
 * 8-bit ISO-8859-1 body, plus the space-separated recipient list sent with it. Helpers read small
 * text files into lines, turn line breaks in header values into spaces, encode non-ASCII subjects
 * as UTF-8 base64 encoded words, normalise line ends to CR LF, cut bodies by character count and
 * map UTF-8 to Latin-1. plausible_mail_address sorts the addresses of a mailing list into usable
 * and skipped ones, and mail_request_fits checks that a recipient list fits in one frame.
 */
#include "protocol/mail_message.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <nettle/base64.h>

#include "codec/mail_address.h"
#include "codec/wire.h"
#include "platform/file_io.h"

namespace brisko {

namespace {

// The list and the footer are a few lines; anything past this is not read.
constexpr size_t SMALL_FILE_MAX = 1 << 20;

std::string read_small_file(const std::string& path, bool* opened) {
  // The e mode flag asks glibc to open the file close-on-exec.
  FilePtr f(std::fopen(path.c_str(), "rbe"));
  *opened = f != nullptr;
  std::string text;
  if (!f) return text;
  char buf[8192];
  // Reading goes in 8192-byte chunks until the text reaches at least SMALL_FILE_MAX bytes or the
  // file ends; the last chunk may pass the limit, so the text is cut back after the loop.
  while (text.size() < SMALL_FILE_MAX) {
    size_t n = std::fread(buf, 1, sizeof buf, f.get());
    if (n == 0) break;
    text.append(buf, n);
  }
  if (text.size() > SMALL_FILE_MAX) text.resize(SMALL_FILE_MAX);
  return text;
}

// Lines without their LF or CR LF; a last line without a line end is kept.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(start, end - start);
    // Only a CR just before the LF is removed: "a\r\nb\n" gives "a" and "b". A trailing line end
    // adds no empty line, while blank lines inside the text are kept.
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The three header lines both mails share after their addresses and subject.
constexpr const char* MIME_HEADERS =
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain;\r\n charset=\"iso-8859-1\"\r\n"
    "Content-Transfer-Encoding: 8bit\r\n\r\n";

}  // namespace

std::string mail_header_value(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

std::string utf8_to_latin1(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The lead byte gives the length: 110xxxxx means two bytes, 1110xxxx three and 11110xxx four.
    // A stray continuation or invalid byte gets 1 and becomes '?'.
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    bool whole = len > 1 && i + len <= text.size();
    for (size_t k = 1; whole && k < len; ++k)
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (!whole) {
      out += '?';
      ++i;
      continue;
    }
    // Only two-byte sequences can decode into Latin-1; longer ones get 0x100 and turn into '?'. C3
    // A9 gives (0x03 << 6) | 0x29 = 0xE9, while C1 81 gives 0x41, which is below 0x80 and also
    // becomes '?'.
    unsigned cp = len == 2 ? ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) : 0x100;
    out += cp >= 0x80 && cp <= 0xFF ? static_cast<char>(cp) : '?';
    i += len;
  }
  return out;
}

std::string crlf_lines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      // CR LF, a lone CR and a lone LF each give one CR LF.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string utf8_prefix(const std::string& text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes are skipped, so only lead bytes count as characters and the cut always
    // falls before a lead byte: "añb" with max 2 gives "añ".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) return text.substr(0, i);
    ++chars;
  }
  return text;
}

std::vector<std::string> read_mailing_list(const std::string& path) {
  bool opened = false;
  std::vector<std::string> out;
  for (auto& line : split_lines(read_small_file(path, &opened)))
    if (!line.empty()) out.push_back(std::move(line));
  return out;
}

MailingList usable_mailing_list(const std::vector<std::string>& lines) {
  MailingList list;
  // Each line goes to exactly one of the two lists, keeping its order.
  for (const std::string& line : lines) (plausible_mail_address(line) ? list.addresses : list.skipped).push_back(line);
  return list;
}

std::string mail_subject_value(const std::string& subject) {
  const std::string text = mail_header_value(subject);
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) return text;
  // 45 bytes give 60 base64 characters: with "=?UTF-8?B?" and "?=" a word of 72.
  constexpr size_t WORD_BYTES = 45;
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = std::min(text.size(), pos + WORD_BYTES);
    // Never a character cut between two words.
    while (end < text.size() && end > pos && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    char encoded[BASE64_ENCODE_RAW_LENGTH(WORD_BYTES)];
    base64_encode_raw(encoded, end - pos, reinterpret_cast<const uint8_t*>(text.data() + pos));
    // Words after the first go on folded header lines, each begun with CR LF and a space.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + std::string(encoded, BASE64_ENCODE_RAW_LENGTH(end - pos)) + "?=";
    pos = end;
  }
  return out;
}

std::vector<std::string> read_footer_lines(const std::string& path) {
  bool opened = false;
  return split_lines(read_small_file(path, &opened));
}

MailContent build_support_mail(const std::string& from, const std::string& support, const std::string& subject,
                               const std::string& body) {
  const std::string sender = mail_header_value(from);
  const std::string to = mail_header_value(support);
  MailContent m;
  // The envelope recipients are the sender and the support address, separated by a space.
  m.recipients = sender + " " + to;
  m.message = "From: <" + sender + ">\r\nTo: <" + to + ">\r\nSubject: " + mail_subject_value(subject) + "\r\n";
  m.message += MIME_HEADERS;
  // The body is given CR LF line ends and cut to SUPPORT_BODY_MAX characters while still UTF-8,
  // then mapped to Latin-1, so the cut never splits a character.
  m.message += utf8_to_latin1(utf8_prefix(crlf_lines(body), SUPPORT_BODY_MAX));
  return m;
}

MailContent build_notification_mail(const std::string& from_text, const std::string& support,
                                    const std::vector<std::string>& list, const std::string& subject,
                                    const std::string& body) {
  const std::string sender = mail_header_value(support);
  MailContent m;
  // The support address is both the sender and the first envelope recipient; each list address
  // follows it.
  m.recipients = sender;
  m.message = "From: \"" + mail_header_value(from_text) + "\" <" + sender + ">\r\nTo: ";
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string address = mail_header_value(list[i]);
    m.recipients += " " + address;
    // Addresses after the first go on folded continuation lines of the To header.
    if (i > 0) m.message += ",\r\n ";
    m.message += "<" + address + ">";
  }
  m.message += "\r\nSubject: " + mail_subject_value(subject) + "\r\n";
  m.message += MIME_HEADERS;
  // Unlike the support mail, this body is neither cut nor given CR LF line ends here.
  m.message += utf8_to_latin1(body);
  return m;
}

bool mail_request_fits(const std::string& recipients) {
  // The frame header, the recipients and one more byte must fit within FRAME_MAX.
  return FRAME_HEADER_SIZE + recipients.size() + 1 <= FRAME_MAX;
}

}  // namespace brisko
