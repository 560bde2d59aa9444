/*
 * Records every window call made by the code under test as a RecordedCall under one mutex. It
 * keeps a running status text that follows appends, tail replacements and clears. Dialogs are
 * answered from per-kind queues that the test fills beforehand, with fixed headless answers once a
 * queue is empty. Queries copy the records under the lock, so other threads may keep writing while
 * a test reads.
 */
#include "support/recorder.h"

namespace brisko::test {

namespace {
// Characters of a UTF-8 text, the unit in which the window counts.
size_t utf8_len(const std::string& s) {
  // Counts the bytes that are not continuation bytes (10xxxxxx), so a two-byte é counts as one
  // character.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
// The next queued answer, or the headless one.
template <typename T>
T next_or(std::deque<T>& queue, T headless) {
  // Answers are taken first in, first out; the headless value takes nothing from the queue.
  if (queue.empty()) return headless;
  T answer = std::move(queue.front());
  queue.pop_front();
  return answer;
}
// Pops bytes from the end and counts a character when its lead byte goes, so cutting one character
// from "aé" removes both bytes of é and leaves "a". It stops early if the text runs out.
void utf8_cut_tail(std::string& s, size_t chars) {
  while (chars > 0 && !s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xC0) != 0x80) --chars;
  }
}
}  // namespace

void Recorder::Add(RecordedCall c) {
  std::lock_guard<std::mutex> l(m_);
  calls_.push_back(std::move(c));
}

void Recorder::StatusInsert(const std::string& prefix, const std::string& text, TColor colour) {
  std::lock_guard<std::mutex> l(m_);
  // Each insert appends the prefix and then the text, with no separator or line end.
  calls_.push_back({"status", prefix, text, colour, 0});
  status_ += prefix + text;
}

void Recorder::StatusReplaceTail(const std::string& text, TColor colour) {
  std::lock_guard<std::mutex> l(m_);
  calls_.push_back({"tail", "", text, colour, 0});
  // The tail is cut by as many characters as the new text has: "copying 10%" with the tail "20%"
  // loses three characters and becomes "copying 20%".
  utf8_cut_tail(status_, utf8_len(text));
  status_ += text;
}

void Recorder::StatusClear() {
  std::lock_guard<std::mutex> l(m_);
  calls_.push_back({"status_clear", "", "", 0, 0});
  status_.clear();
}

void Recorder::StatusMakeRoom(int lines) { Add({"status_room", "", "", 0, lines}); }

void Recorder::InfoBox(const std::string& text) { Add({"box", "", text, 0, 0}); }

bool Recorder::QueryText(const std::string& caption, const std::string& prompt, std::string& answer) {
  std::lock_guard<std::mutex> l(m_);
  calls_.push_back({"query", caption, prompt, 0, 0});
  // With nothing queued, the query returns false and leaves answer as it was.
  if (answers_.empty()) return false;
  answer = answers_.front();
  answers_.pop_front();
  return true;
}

bool Recorder::Confirm(const std::string& caption, const std::string& text) {
  std::lock_guard<std::mutex> l(m_);
  calls_.push_back({"confirm", caption, text, 0, 0});
  return next_or(confirms_, kHeadlessConfirm);
}

PasswordAnswer Recorder::AskAccessPassword() {
  std::lock_guard<std::mutex> l(m_);
  calls_.push_back({"password", "", "", 0, 0});
  // A default-constructed PasswordAnswer is the headless answer.
  return next_or(passwords_, PasswordAnswer{});
}

CancelAnswer Recorder::AskCancelTask() {
  std::lock_guard<std::mutex> l(m_);
  calls_.push_back({"cancel", "", "", 0, 0});
  return next_or(cancels_, kHeadlessCancel);
}

ContinueAnswer Recorder::AskContinueBackup() {
  std::lock_guard<std::mutex> l(m_);
  calls_.push_back({"continue", "", "", 0, 0});
  return next_or(continues_, kHeadlessContinue);
}

OverwriteAnswer Recorder::AskOverwrite() {
  std::lock_guard<std::mutex> l(m_);
  calls_.push_back({"overwrite", "", "", 0, 0});
  return next_or(overwrites_, kHeadlessOverwrite);
}

void Recorder::ShowMissedRuns(const std::vector<MissedRun>& runs) {
  std::lock_guard<std::mutex> l(m_);
  // The record keeps only the count of runs; the runs themselves are kept for MissedRunsShown, and
  // each call replaces the previous list.
  calls_.push_back({"missed", "", "", 0, static_cast<int>(runs.size())});
  missed_ = runs;
}

void Recorder::ShowAbout() { Add({"about", "", "", 0, 0}); }

void Recorder::SetStatusPanel(StatusPanel panel, const std::string& text) {
  std::lock_guard<std::mutex> l(m_);
  calls_.push_back({"panel", "", text, 0, static_cast<int>(panel)});
  // Every panel call is recorded, but only panels 0 to 3 keep their text for Panel().
  if (panel >= 0 && panel < 4) panels_[panel] = text;
}

void Recorder::SetCaption(const std::string& caption) { Add({"caption", "", caption, 0, 0}); }
void Recorder::EnableMainControls(bool enabled, bool refresh) {
  Add({"enable", "", "", 0, enabled ? 1 : 0, refresh ? 1 : 0});
}
void Recorder::EnableCancel(bool enabled) { Add({"cancel_enable", "", "", 0, enabled ? 1 : 0}); }
void Recorder::ShowStatusWindow() { Add({"show", "", "", 0, 0}); }
void Recorder::ShowRestorePage() { Add({"show-restore", "", "", 0, 0}); }
void Recorder::ViewChanged(View view) { Add({"view", "", "", 0, static_cast<int>(view)}); }
void Recorder::ClearSupportMessage() { Add({"clear-support", "", "", 0, 0}); }
void Recorder::SetMainWindowVisible(bool visible) { Add({"main-visible", "", "", 0, visible ? 1 : 0}); }
void Recorder::RebuildHistoryTree() { Add({"tree", "", "", 0, 0}); }
void Recorder::FillDriveTrees() { Add({"drives", "", "", 0, 0}); }

bool Recorder::TrayIconAvailable() {
  std::lock_guard<std::mutex> l(m_);
  return tray_available_;
}
void Recorder::ShowTrayIcon() { Add({"tray_show", "", "", 0, 0}); }
void Recorder::HideTrayIcon() { Add({"tray_hide", "", "", 0, 0}); }

void Recorder::QueueAnswer(const std::string& answer) {
  std::lock_guard<std::mutex> l(m_);
  answers_.push_back(answer);
}

void Recorder::QueueConfirm(bool yes) {
  std::lock_guard<std::mutex> l(m_);
  confirms_.push_back(yes);
}

void Recorder::QueuePassword(const PasswordAnswer& answer) {
  std::lock_guard<std::mutex> l(m_);
  passwords_.push_back(answer);
}

void Recorder::QueueCancel(CancelAnswer answer) {
  std::lock_guard<std::mutex> l(m_);
  cancels_.push_back(answer);
}

void Recorder::QueueContinue(ContinueAnswer answer) {
  std::lock_guard<std::mutex> l(m_);
  continues_.push_back(answer);
}

void Recorder::QueueOverwrite(OverwriteAnswer answer) {
  std::lock_guard<std::mutex> l(m_);
  overwrites_.push_back(answer);
}

void Recorder::SetTrayAvailable(bool available) {
  std::lock_guard<std::mutex> l(m_);
  tray_available_ = available;
}

std::vector<MissedRun> Recorder::MissedRunsShown() const {
  std::lock_guard<std::mutex> l(m_);
  return missed_;
}

std::vector<RecordedCall> Recorder::Calls() const {
  std::lock_guard<std::mutex> l(m_);
  return calls_;
}

std::vector<RecordedCall> Recorder::Calls(const std::string& kind) const {
  std::lock_guard<std::mutex> l(m_);
  std::vector<RecordedCall> out;
  for (const auto& c : calls_)
    if (c.kind == kind) out.push_back(c);
  return out;
}

std::string Recorder::StatusText() const {
  std::lock_guard<std::mutex> l(m_);
  return status_;
}

std::vector<std::string> Recorder::Lines(TColor colour) const {
  std::vector<std::string> out;
  // Returns the text of whole inserts in that colour, without prefixes; tail replacements are not
  // included.
  for (const auto& c : Calls("status"))
    if (c.colour == colour) out.push_back(c.text);
  return out;
}

std::vector<std::string> Recorder::Boxes() const {
  std::vector<std::string> out;
  for (const auto& c : Calls("box")) out.push_back(c.text);
  return out;
}

std::string Recorder::Panel(StatusPanel panel) const {
  std::lock_guard<std::mutex> l(m_);
  return panels_[panel];
}

// Searches the joined status text, so a needle may span two inserts.
bool Recorder::HasStatus(const std::string& needle) const {
  return StatusText().find(needle) != std::string::npos;
}

size_t Recorder::StatusCount(const std::string& needle) const {
  const std::string text = StatusText();
  size_t n = 0;
  // Searching again from at + 1 counts overlapping matches, so "aa" is found twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Empties the calls, the status text and every answer queue, but keeps the panel texts and the
// tray setting.
void Recorder::Clear() {
  std::lock_guard<std::mutex> l(m_);
  calls_.clear();
  status_.clear();
  answers_.clear();
  confirms_.clear();
  passwords_.clear();
  cancels_.clear();
  continues_.clear();
  overwrites_.clear();
  missed_.clear();
}

}  // namespace brisko::test
