#include "ui/nod32_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QToolButton>

#include "jobs/nod32.h"
#include "ui/main_window.h"

namespace brisko {

void connect_nod32_controls(MainWindow& form) {
  QObject::connect(form.ToolButton22, &QToolButton::clicked, &form, [] { nod32_tool_button(); });
  // Clicks only: the definitions object ticks the box itself when it selects one.
  QObject::connect(form.CheckBoxNod32_1, &QCheckBox::clicked, &form, [&form](bool checked) {
    nod32_list_set(form.BDefL1->currentText().toStdString(), checked);
  });
}

}  // namespace brisko
