#pragma once
// The status window's text while nobody can see it, held as lines of runs (text and
// format) instead of in the document. Every insert into a document pays for its
// blocks, fragments and cursors even when nothing is laid out; a backup of many
// small files writes several lines per file, so out of sight that bookkeeping was
// most of the window's cost. Put writes the held text back, and the document then
// holds what the same writes into it would have left: the same lines, the same
// block and character formats.
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>

#include <deque>
#include <vector>

class QTextDocument;

namespace brisko {

class HeldStatusText {
 public:
  // The document's text and formats as they stand.
  static HeldStatusText Take(const QTextDocument& doc);

  // As a cursor at the end inserts text in format: a line break (any character the
  // document takes as one) starts a line whose character format is format and
  // whose block format is the line's before it.
  void Append(const QString& text, const QTextCharFormat& format);
  // Removes the last chars characters, line breaks counted as one each.
  void RemoveTail(int chars);
  // Removes the first lines lines; the first line left keeps the formats of the
  // first line, as a removal from the document's start keeps its first block's.
  void RemoveFirstLines(int lines);
  // The format a cursor at the end writes with when none is given.
  QTextCharFormat EndFormat() const;

  // As the document counts them: blocks, and characters without the last separator.
  int LineCount() const { return static_cast<int>(lines_.size()); }
  int CharCount() const { return chars_ + LineCount() - 1; }

  // Empties doc and writes the held text into it, in one edit.
  void Put(QTextDocument* doc) const;

 private:
  struct Run {
    QString text;
    QTextCharFormat format;
  };
  struct Line {
    QTextBlockFormat block;
    QTextCharFormat chars;  // the block's own character format
    std::vector<Run> runs;
    int length = 0;
  };
  void AppendToLastLine(const QString& text, const QTextCharFormat& format);

  std::deque<Line> lines_ = std::deque<Line>(1);
  int chars_ = 0;  // the lines' characters, without line breaks
};

}  // namespace brisko
