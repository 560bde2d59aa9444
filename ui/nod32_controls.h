#pragma once
// The main window's antivirus controls: the "Nod32" tool button scans the current
// definition's items; the "Nod32" box beside the definition selector adds the
// selected definition to the list of those scanned before their copy, or takes it
// out.
namespace brisko {

class MainWindow;

void connect_nod32_controls(MainWindow& form);

}  // namespace brisko
