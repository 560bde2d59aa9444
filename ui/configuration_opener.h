#pragma once
// Opening the configuration window: its mail list read afresh from the mailing
// list file, and whether it starts on its filter tab, which only the "Filtros"
// command asks for. The window itself is shown by a function installed when it
// exists; until then opening prepares the request and shows nothing.
#include <functional>
#include <string>
#include <vector>

namespace brisko {

// The mailing list's lines without their ends, one per row; a file that cannot be
// read gives no rows and no message.
std::vector<std::string> mail_list_rows(const std::string& path);

struct ConfigurationRequest {
  bool filters_tab = false;
  std::vector<std::string> mail_list;
};

class ConfigurationOpener {
 public:
  using Show = std::function<void(const ConfigurationRequest&)>;

  // mailing_list: the path of the mailing list file, read at each opening.
  explicit ConfigurationOpener(std::function<std::string()> mailing_list) : mailing_list_(std::move(mailing_list)) {}

  void Open(bool filters_tab);
  void SetShow(Show show) { show_ = std::move(show); }
  const ConfigurationRequest& Last() const { return last_; }
  int Opened() const { return opened_; }

 private:
  std::function<std::string()> mailing_list_;
  Show show_;
  ConfigurationRequest last_;
  int opened_ = 0;
};

}  // namespace brisko
