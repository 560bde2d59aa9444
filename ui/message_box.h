#pragma once
// The program's message boxes: its own texts keep the line breaks they were
// written with, in a box wide enough for their longest line.
#include <QMessageBox>
#include <QString>

namespace brisko {

// A box with the text (its "\r\n" line ends read as "\n") and no buttons yet.
void prepare_message_box(QMessageBox& box, const QString& text);

}  // namespace brisko
