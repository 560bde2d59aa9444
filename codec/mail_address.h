#pragma once
// What both programs take as one mail address: local@domain with nothing a mail
// header or a recipient list would read as a second address or a name (no blank,
// comma, angle bracket, quote or control character), within the lengths mail
// allows.
#include <string>

namespace brisko {

bool plausible_mail_address(const std::string& text);

}  // namespace brisko
