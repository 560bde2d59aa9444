#include "ui/configuration_opener.h"

#include <fstream>

namespace brisko {

std::vector<std::string> mail_list_rows(const std::string& path) {
  std::vector<std::string> rows;
  std::ifstream in(path, std::ios::binary);
  if (!in) return rows;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

void ConfigurationOpener::Open(bool filters_tab) {
  ConfigurationRequest request;
  request.filters_tab = filters_tab;
  request.mail_list = mail_list_rows(mailing_list_ ? mailing_list_() : std::string());
  last_ = std::move(request);
  ++opened_;
  if (show_) show_(last_);
}

}  // namespace brisko
