#pragma once
// Window services for tests: keeps every call in order and answers questions from
// a queue, so tests can read what a person would have seen.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/window_services.h"

namespace brisko::test {

struct RecordedCall {
  std::string kind;  // "status", "tail", "box", "query", "panel", "caption", "enable", "show", "view", "tree"
  std::string prefix;
  std::string text;
  TColor colour = 0;
  int value = 0;
};

class Recorder : public WindowServices {
 public:
  void StatusInsert(const std::string& prefix, const std::string& text, TColor colour) override;
  void StatusReplaceTail(const std::string& text, TColor colour) override;
  void InfoBox(const std::string& text) override;
  bool QueryText(const std::string& caption, const std::string& prompt, std::string& answer) override;
  void SetStatusPanel(StatusPanel panel, const std::string& text) override;
  void SetCaption(const std::string& caption) override;
  void EnableMainControls(bool enabled) override;
  void ShowStatusWindow() override;
  void ViewChanged(View view) override;
  void RebuildHistoryTree() override;

  // Answers for QueryText, in order; an empty queue answers "cancelled".
  void QueueAnswer(const std::string& answer);

  std::vector<RecordedCall> Calls() const;
  std::vector<RecordedCall> Calls(const std::string& kind) const;
  // The status window's whole text as a person would see it (prefixes included),
  // with tail replacements applied.
  std::string StatusText() const;
  // Texts of the status lines written in colour (inserts, not tail replacements),
  // in order.
  std::vector<std::string> Lines(TColor colour) const;
  // Texts of the boxes shown, in order.
  std::vector<std::string> Boxes() const;
  // Last text of a status-bar panel.
  std::string Panel(StatusPanel panel) const;
  bool HasStatus(const std::string& needle) const;
  void Clear();

 private:
  void Add(RecordedCall c);
  mutable std::mutex m_;
  std::vector<RecordedCall> calls_;
  std::string status_;
  std::deque<std::string> answers_;
  std::string panels_[4];
};

}  // namespace brisko::test
