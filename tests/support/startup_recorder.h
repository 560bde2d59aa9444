#pragma once
// The start-up window interface for tests: keeps each step start-up asked of the
// main window, in order, as a short text ("Maximize", "ApplyNod32 1",
// "ChooseLogControl rich"), so the start-up sequence runs without the real program.
#include <mutex>
#include <string>
#include <vector>

#include "core/init_steps.h"

namespace brisko::test {

class StartupRecorder : public StartupWindow {
 public:
  void Maximize() override { Add("Maximize"); }
  void LayOut() override { Add("LayOut"); }
  void ApplyNod32(int nod32_scan) override { Add("ApplyNod32 " + std::to_string(nod32_scan)); }
  void ShowDefinitionPage() override { Add("ShowDefinitionPage"); }
  void ChooseLogControl(bool rich) override { Add(rich ? "ChooseLogControl rich" : "ChooseLogControl plain"); }
  void HideMainWindow() override { Add("HideMainWindow"); }

  std::vector<std::string> Steps() const {
    std::lock_guard<std::mutex> l(m_);
    return steps_;
  }

 private:
  void Add(std::string step) {
    std::lock_guard<std::mutex> l(m_);
    steps_.push_back(std::move(step));
  }
  mutable std::mutex m_;
  std::vector<std::string> steps_;
};

}  // namespace brisko::test
