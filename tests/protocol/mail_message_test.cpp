// Composing the mail: the recipient text, headers that no value can extend, the
// body's line ends, length and character set, and the list and footer files.
#include "protocol/mail_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace brisko::test {
namespace {

std::string headers_of(const std::string& message) { return message.substr(0, message.find("\r\n\r\n") + 4); }
std::string body_of(const std::string& message) { return message.substr(message.find("\r\n\r\n") + 4); }

// Header lines: a continuation line (starting with a blank) belongs to the one before.
std::vector<std::string> header_names(const std::string& message) {
  std::vector<std::string> names;
  std::string head = headers_of(message);
  for (size_t pos = 0; pos < head.size();) {
    size_t end = head.find("\r\n", pos);
    std::string line = head.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty() || line[0] == ' ') continue;
    names.push_back(line.substr(0, line.find(':')));
  }
  return names;
}

TEST(MailMessage, SupportMailHeadersAndBody) {
  MailContent m = build_support_mail("yo@example.com", "soporte@example.com", "Duda", "Hola\nañadir\r\nfin");
  EXPECT_EQ(m.recipients, "yo@example.com soporte@example.com");
  EXPECT_EQ(m.message,
            "From: <yo@example.com>\r\nTo: <soporte@example.com>\r\nSubject: Duda\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain;\r\n charset=\"iso-8859-1\"\r\n"
            "Content-Transfer-Encoding: 8bit\r\n\r\n"
            "Hola\r\na\xF1"
            "adir\r\nfin");
}

TEST(MailMessage, SupportBodyIsCutToItsFirst8191Characters) {
  std::string body;
  for (int i = 0; i < 10000; ++i) body += static_cast<char>('a' + i % 26);
  EXPECT_EQ(body_of(build_support_mail("a@b.c", "s@b.c", "x", body).message), body.substr(0, 8191));

  // Characters, not bytes: each "ñ" is one character and one byte once converted.
  std::string letters;
  for (int i = 0; i < 9000; ++i) letters += "ñ";
  EXPECT_EQ(body_of(build_support_mail("a@b.c", "s@b.c", "x", letters).message), std::string(8191, '\xF1'));
}

TEST(MailMessage, ThreeListAddressesGiveSingleBlanksAndContinuationLines) {
  MailContent m = build_notification_mail("Brisko", "soporte@example.com",
                                          {"uno@example.com", "dos@example.com", "tres@example.com"},
                                          "Brisko KVT: Copia completa concluida.", "Resumen\r\n");
  EXPECT_EQ(m.recipients, "soporte@example.com uno@example.com dos@example.com tres@example.com");
  EXPECT_EQ(headers_of(m.message),
            "From: \"Brisko\" <soporte@example.com>\r\n"
            "To: <uno@example.com>,\r\n <dos@example.com>,\r\n <tres@example.com>\r\n"
            "Subject: Brisko KVT: Copia completa concluida.\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain;\r\n charset=\"iso-8859-1\"\r\n"
            "Content-Transfer-Encoding: 8bit\r\n\r\n");
  EXPECT_EQ(body_of(m.message), "Resumen\r\n");
}

TEST(MailMessage, NoValueCanAddAHeaderLine) {
  const std::vector<std::string> expected_support = {"From", "To", "Subject", "MIME-Version", "Content-Type",
                                                     "Content-Transfer-Encoding"};
  const std::string evil = "x\r\nBcc: todos@example.com\nX-Otra: 1\r";
  for (const auto& m : {build_support_mail(evil, "soporte@example.com", "Hola", "cuerpo"),
                        build_support_mail("yo@example.com", evil, "Hola", "cuerpo"),
                        build_support_mail("yo@example.com", "soporte@example.com", evil, "cuerpo"),
                        build_notification_mail(evil, "s@example.com", {"a@example.com"}, "Asunto", "c"),
                        build_notification_mail("B", "s@example.com", {"a@example.com", evil}, "Asunto", "c"),
                        build_notification_mail("B", "s@example.com", {"a@example.com"}, evil, "c")}) {
    EXPECT_EQ(header_names(m.message), expected_support) << m.message;
    EXPECT_EQ(m.message.find("\nBcc"), std::string::npos) << m.message;
  }
  // A body line that looks like a header stays in the body.
  MailContent m = build_support_mail("yo@example.com", "s@example.com", "Hola", "Bcc: todos@example.com\n");
  EXPECT_EQ(header_names(m.message), expected_support);
  EXPECT_EQ(body_of(m.message), "Bcc: todos@example.com\r\n");
}

// The Subject header's value as the message holds it (continuation lines joined).
std::string subject_of(const std::string& message) {
  const size_t at = message.find("\r\nSubject: ") + 11;
  return message.substr(at, message.find("\r\nMIME-Version") - at);
}

// The Subject's bytes as the header declares them: ASCII as it is, any other text
// as UTF-8 encoded words of at most 75 characters, never a character cut between
// two of them.
TEST(MailMessage, ASubjectBeyondAsciiIsEncodedWords) {
  EXPECT_EQ(subject_of(build_support_mail("a@b.c", "s@b.c", "Duda", "x").message), "Duda");
  EXPECT_EQ(subject_of(build_support_mail("a@b.c", "s@b.c", "ñ 你好", "x").message), "=?UTF-8?B?w7Eg5L2g5aW9?=");
  EXPECT_EQ(subject_of(build_notification_mail("B", "s@b.c", {"a@b.c"}, "Copia de Año", "x").message),
            "=?UTF-8?B?Q29waWEgZGUgQcOxbw==?=");

  std::string longer;
  for (int i = 0; i < 40; ++i) longer += "ñá";
  const std::string value = subject_of(build_support_mail("a@b.c", "s@b.c", longer, "x").message);
  std::vector<std::string> words;
  for (size_t pos = 0; pos <= value.size();) {
    size_t end = std::min(value.find("\r\n ", pos), value.size());
    words.push_back(value.substr(pos, end - pos));
    pos = end + 3;
  }
  // 160 bytes of two-byte letters: 44 whole bytes a word.
  ASSERT_EQ(words.size(), 4u) << value;
  for (const auto& w : words) EXPECT_LE(w.size(), 75u) << w;
  EXPECT_EQ(words[0], "=?UTF-8?B?w7HDocOxw6HDscOhw7HDocOxw6HDscOhw7HDocOxw6HDscOhw7HDocOxw6E=?=");
}

TEST(MailMessage, BodyBecomesLatin1) {
  struct Case {
    std::string utf8;
    std::string latin1;
  } cases[] = {
      {"Definición: Año", "Definici\xF3n: A\xF1o"},
      {"€ y 漢", "? y ?"},            // outside Latin-1
      {"a\xC3", "a?"},                // a sequence cut short
      {"\xFF\xFE", "??"},             // no UTF-8 at all
      {"¡¡¡ !!!", "\xA1\xA1\xA1 !!!"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_to_latin1(c.utf8), c.latin1) << c.utf8;
}

TEST(MailMessage, LineEndsBecomeCrLf) {
  EXPECT_EQ(crlf_lines("a\nb\r\nc\rd\n\n"), "a\r\nb\r\nc\r\nd\r\n\r\n");
}

TEST(MailMessage, RequestFitsTheMessageBufferExactly) {
  // Command 60: length, command byte, the text and its NUL.
  EXPECT_TRUE(mail_request_fits(std::string(8192 - 6, 'a')));
  EXPECT_FALSE(mail_request_fits(std::string(8192 - 5, 'a')));
}

class MailFilesTest : public ProgramFolderTest {};

TEST_F(MailFilesTest, FooterLosesNoCharacterAtALineEnd) {
  std::string long_line(300, 'z');
  write_file(Path("footer.txt"), "--\r\nBrisko\n" + long_line + "\nsin fin de línea");
  EXPECT_EQ(read_footer_lines(Path("footer.txt")),
            (std::vector<std::string>{"--", "Brisko", long_line, "sin fin de línea"}));
  EXPECT_TRUE(read_footer_lines(Path("falta.txt")).empty());
}

TEST_F(MailFilesTest, MailingListSkipsEmptyLinesAndLineEnds) {
  write_file(Path("lista.txt"), "uno@example.com\r\n\ndos@example.com\ntres@example.com");
  EXPECT_EQ(read_mailing_list(Path("lista.txt")),
            (std::vector<std::string>{"uno@example.com", "dos@example.com", "tres@example.com"}));
  EXPECT_TRUE(read_mailing_list(Path("falta.txt")).empty());
}

}  // namespace
}  // namespace brisko::test
