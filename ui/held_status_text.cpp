/*
 * Keeps a document's text outside it, as a deque of lines where each line holds its block format,
 * its block character format, its runs of text with their formats, and its length. Take copies the
 * blocks and fragments out of a document. Append grows the last line and starts new lines at break
 * characters, while RemoveTail and RemoveFirstLines shrink the text from either end. Put empties a
 * document and writes every line back in one edit. Every mutator keeps chars_ in step, and the
 * deque never drops below one line, which back() and front() rely on.
 */
#include "ui/held_status_text.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <algorithm>

namespace brisko {

namespace {

// The characters a cursor's insert turns into a new block.
bool breaks_line(QChar c) {
  // Append splits on exactly these characters, so the held line count follows the blocks a cursor
  // insert would have made.
  return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator ||
         c == QChar(0xfdd0) || c == QChar(0xfdd1);  // the beginning and end of a frame
}

}  // namespace

HeldStatusText HeldStatusText::Take(const QTextDocument& doc) {
  HeldStatusText held;
  // The default member leaves one empty line, so it is cleared first; otherwise the document's
  // first block would become the second line.
  held.lines_.clear();
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    Line& line = held.lines_.emplace_back();
    line.block = b.blockFormat();
    line.chars = b.charFormat();
    for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      line.runs.push_back({f.text(), f.charFormat()});
      // Fragments never include the block separator, so length counts only the line's own
      // characters.
      line.length += static_cast<int>(f.length());
    }
    held.chars_ += line.length;
  }
  // Restores the at-least-one-line rule for a document that yields no blocks.
  if (held.lines_.empty()) held.lines_.emplace_back();
  return held;
}

void HeldStatusText::AppendToLastLine(const QString& text, const QTextCharFormat& format) {
  if (text.isEmpty()) return;
  Line& line = lines_.back();
  // Equal formats merge into the last run, so repeated appends in one format stay a single run; a
  // changed format starts a new run.
  if (!line.runs.empty() && line.runs.back().format == format)
    line.runs.back().text += text;
  else
    line.runs.push_back({text, format});
  // This uses UTF-16 units, the same unit as the fragment lengths that Take sums.
  line.length += static_cast<int>(text.size());
  chars_ += static_cast<int>(text.size());
}

void HeldStatusText::Append(const QString& text, const QTextCharFormat& format) {
  qsizetype from = 0;
  // Example: "a\nb" appends "a", opens a line that copies the last line's block format and takes
  // format as its character format, then appends "b". Text ending in a break leaves an empty last
  // line, and "\r\n" counts as two breaks.
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!breaks_line(text[i])) continue;
    AppendToLastLine(text.mid(from, i - from), format);
    Line next;
    next.block = lines_.back().block;
    next.chars = format;
    lines_.push_back(std::move(next));
    from = i + 1;
  }
  AppendToLastLine(text.mid(from), format);
}

void HeldStatusText::RemoveTail(int chars) {
  while (chars > 0) {
    Line& line = lines_.back();
    // A line goes whole only when chars exceeds its length, since the extra one is its break. With
    // a last line "ab": 3 pops it, 2 empties it but keeps it. The first line is never popped, and
    // any surplus there is dropped.
    if (chars > line.length && lines_.size() > 1) {
      // The whole line and the break before it: the line above is the last again.
      chars -= line.length + 1;
      chars_ -= line.length;
      lines_.pop_back();
      continue;
    }
    const int cut = std::min(chars, line.length);
    line.length -= cut;
    chars_ -= cut;
    chars = 0;
    // Chops runs from the end, popping each run it empties, until cut characters are gone.
    for (int left = cut; left > 0;) {
      Run& run = line.runs.back();
      const int n = std::min(left, static_cast<int>(run.text.size()));
      run.text.chop(n);
      left -= n;
      if (run.text.isEmpty()) line.runs.pop_back();
    }
  }
}

void HeldStatusText::RemoveFirstLines(int lines) {
  if (lines <= 0) return;
  // At most size-1 lines go, so one always remains. For example, 5 lines and lines=10 gives n=4.
  const auto n = std::min(static_cast<size_t>(lines), lines_.size() - 1);
  if (n == 0) return;
  // The first line's formats are saved before popping and given to the new first line.
  QTextBlockFormat block = lines_.front().block;
  QTextCharFormat chars = lines_.front().chars;
  for (size_t i = 0; i < n; ++i) {
    chars_ -= lines_.front().length;
    lines_.pop_front();
  }
  lines_.front().block = std::move(block);
  lines_.front().chars = std::move(chars);
}

// An empty last line writes with its block character format; otherwise it writes with its last
// run's format.
QTextCharFormat HeldStatusText::EndFormat() const {
  const Line& line = lines_.back();
  if (line.runs.empty()) return line.chars;
  return line.runs.back().format;
}

void HeldStatusText::Put(QTextDocument* doc) const {
  QTextCursor c(doc);
  // Clearing and rebuilding are grouped into a single edit.
  c.beginEditBlock();
  c.select(QTextCursor::Document);
  c.removeSelectedText();
  // Removing everything leaves one empty block, which receives the first line's formats and its
  // runs.
  c.setBlockFormat(lines_.front().block);
  c.setBlockCharFormat(lines_.front().chars);
  bool first = true;
  for (const Line& line : lines_) {
    // Each line after the first opens its own block with its own formats.
    if (!first) c.insertBlock(line.block, line.chars);
    first = false;
    for (const Run& run : line.runs) c.insertText(run.text, run.format);
  }
  c.endEditBlock();
}

}  // namespace brisko
