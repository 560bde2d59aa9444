#pragma once
// "Selector de Filtro": the kind of an exclusion filter and its parameters. It
// fills the definitions object's CurrentFilter; the caller sets the filter's path
// and adds it when the dialog ends with 1 ("Aceptar"); 2 is "Cancelar". A refused
// "Aceptar" leaves the dialog open with the text as typed.
#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace brisko {

class TBRDef;

class FilterDialog : public QDialog {
  Q_OBJECT

 public:
  FilterDialog(TBRDef& def, QWidget* parent = nullptr);

  // Rebuilds the kinds (the three fixed ones, then one per user filter) and
  // chooses the first.
  void FormShow();
  // Shows the example and the parameter controls of the chosen kind.
  void TypeComboBoxChange();
  // Checks the parameters and fills CurrentFilter; ends with 1, or stays open.
  void BitBtn1Click();
  // Ends with 2; CurrentFilter is left as it was.
  void BitBtn2Click();

  QComboBox* TypeComboBox = nullptr;
  QLabel* Label1 = nullptr;        // example text
  QLabel* Label5 = nullptr;        // example value
  QLabel* Label3 = nullptr;        // "PARAMETROS:"
  QComboBox* ComboBox1 = nullptr;  // comparison
  QLineEdit* ParEdit = nullptr;
  QComboBox* ComboBox2 = nullptr;  // unit
  QPushButton* BitBtn1 = nullptr;  // "Aceptar"
  QPushButton* BitBtn2 = nullptr;  // "Cancelar"

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TBRDef& def_;
};

// The size a "EXCLUIR POR TAMAÑO" filter stores for the typed number in the unit
// chosen (0 Bytes, 1 KiloBytes, 2 MegaBytes, 3 GigaBytes); false when the text is
// not a decimal number of digits only or the size does not fit in 64 bits.
bool filter_size_from_text(const std::string& text, int unit, uint64_t& size);

// " doc xls " for "doc xls": extensions of 1 to 10 of a-z and 0-9, one blank
// between each two; false for anything else (an empty text too).
bool extension_list_from_text(const std::string& text, std::string& list);

}  // namespace brisko
