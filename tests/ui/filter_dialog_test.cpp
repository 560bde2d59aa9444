// "Selector de Filtro": sizes read in 64 bits with their units, extension lists
// one blank apart, the kinds with the user filters, and what stays as it was.
// Before any Qt header: the fixture has a member that Qt's keyword macros would eat.
#include "support/fixture.h"
// clang-format off
#include "ui/filter_dialog.h"
// clang-format on

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "core/bdef.h"
#include "support/qt_environment.h"

BRISKO_QT_TEST_APPLICATION("test_filter_dialog");

namespace brisko::test {
namespace {

const std::string kSizeMessage = "Tamaño de fichero incorrecto.\n";
const std::string kListMessage =
    "Lista de estensiones de fichero incorrecta.\r\nLos elementos de la lista tiene que ir separados por un único "
    "espacio en blanco.\r\nLa lista de extensiones no puede empezar ni terminar con espacio en blanco.\n";

// From the expected values, unit 2 scales by 2^20 (100 gives 104857600) and unit 3 by 2^30 (4
// gives 4294967296), while unit 0 keeps the number as read; unit 1 is only checked with 0.
TEST(FilterSize, NumbersAndUnitsInSixtyFourBits) {
  struct Case {
    const char* text;
    // The overflow rows bracket the limit for unit 3: 17179869184 is 2^34, and 2^34 × 2^30 = 2^64,
    // one past the largest value; 17179869183 × 2^30 = 2^64 − 2^30 = 18446744072635809792, which
    // still fits.
    int unit;
    bool ok;
    // Compared only when ok is true, so the rows that must be refused carry 0 here.
    uint64_t size;
  } cases[] = {
      {"100", 2, true, 104857600ull},
      {"5000", 2, true, 5242880000ull},  // above 4 GiB
      {"4", 3, true, 4294967296ull},
      {"4294967296", 0, true, 4294967296ull},  // read whole, not as 32 bits
      {"0", 1, true, 0},
      {"18446744073709551615", 0, true, 18446744073709551615ull},
      {"18446744073709551616", 0, false, 0},  // one more than 64 bits hold
      {"17179869184", 3, false, 0},           // 2^34 GiB overflows
      {"17179869183", 3, true, 18446744072635809792ull},
      {"", 0, false, 0},
      {"+5", 0, false, 0},
      {"5 ", 0, false, 0},
      {"1.5", 2, false, 0},
      {"-1", 0, false, 0},
  };
  // Each case starts from size 0, and the text is streamed after each expectation so a failing row
  // names its input.
  for (const Case& c : cases) {
    uint64_t size = 0;
    EXPECT_EQ(filter_size_from_text(c.text, c.unit, size), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(size, c.size) << c.text;
    }
  }
}

// Accepted lists come back wrapped in one leading and one trailing blank; a ten-letter token
// passes and an eleven-letter one is refused.
TEST(FilterExtensions, OneBlankBetweenTokensOfTenAtMost) {
  std::string list;
  ASSERT_TRUE(extension_list_from_text("doc xls", list));
  EXPECT_EQ(list, " doc xls ");
  ASSERT_TRUE(extension_list_from_text("abcdefghij", list));
  EXPECT_EQ(list, " abcdefghij ");
  // The empty text, a lone blank, doubled or edge blanks, an over-long token, commas, upper case,
  // dots and tabs must all be refused; the quotes in the message make blank inputs visible.
  for (const char* bad : {"", " ", "doc  xls", " doc", "doc ", "abcdefghijk", "doc,xls", "DOC", "d.c", "doc\txls"})
    EXPECT_FALSE(extension_list_from_text(bad, list)) << '"' << bad << '"';
}

// Builds a definition over the globals' views, adds two user filters (one with a list, one with
// none), and only then makes and shows the dialog, so its kind list can hold both.
class FilterDialogTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    auto& v = globals->views;
    def = std::make_unique<TBRDef>(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
    FilterRecord docs;
    docs.Name = "DOCS";
    docs.ExtList = " doc txt ";
    def->UserFilters.push_back(docs);
    FilterRecord bare;
    bare.Name = "VACIO";
    def->UserFilters.push_back(bare);
    // The dialog is handed the definition itself; the later tests read what it accepts from
    // def->CurrentFilter.
    dialog = std::make_unique<FilterDialog>(*def);
    dialog->FormShow();
  }
  std::unique_ptr<TBRDef> def;
  std::unique_ptr<FilterDialog> dialog;
};

// The three fixed kinds come first and each user filter follows in the order it was added, named
// with the EXCLUIR prefix.
TEST_F(FilterDialogTest, KindsAndWhatEachShows) {
  FilterDialog& d = *dialog;
  EXPECT_EQ(d.windowTitle(), "Selector de Filtro");
  QStringList kinds;
  for (int i = 0; i < d.TypeComboBox->count(); ++i) kinds << d.TypeComboBox->itemText(i);
  EXPECT_EQ(kinds, (QStringList{"EXCLUIR", "EXCLUIR POR TAMAÑO", "EXCLUIR EXTENSIONES", "EXCLUIR DOCS",
                                "EXCLUIR VACIO"}));
  EXPECT_EQ(d.TypeComboBox->currentIndex(), 0);
  EXPECT_EQ(d.Label1->text(), "<<< ESTE FILTRO NO REQUIERE PARAMETROS >>>");
  EXPECT_EQ(d.Label5->text(), "");
  // The first kind takes no parameters, so the edit and both combo boxes are hidden.
  EXPECT_TRUE(d.ParEdit->isHidden() && d.ComboBox1->isHidden() && d.ComboBox2->isHidden());

  d.TypeComboBox->setCurrentIndex(1);
  EXPECT_EQ(d.Label1->text(), "Ejemplo. Para excluir ficheros mayores o iguales a 100 Megas:");
  EXPECT_EQ(d.Label5->text(), ">=                                    100    MegaBytes");
  EXPECT_FALSE(d.ParEdit->isHidden() || d.ComboBox1->isHidden() || d.ComboBox2->isHidden());
  // Text typed here is expected to be gone once another kind is chosen.
  d.ParEdit->setText("12");
  d.TypeComboBox->setCurrentIndex(2);
  EXPECT_EQ(d.Label1->text(), "Ejemplo. Para excluir de la copia ficheros de Word y Excel:");
  EXPECT_EQ(d.Label5->text(), "doc xls");
  EXPECT_FALSE(d.ParEdit->isHidden());
  // The extension kind shows only the edit; the comparison and unit combo boxes stay hidden.
  EXPECT_TRUE(d.ComboBox1->isHidden() && d.ComboBox2->isHidden());
  EXPECT_EQ(d.ParEdit->text(), "") << "emptied for each kind";
  d.TypeComboBox->setCurrentIndex(3);
  EXPECT_EQ(d.Label1->text(), "<<< ESTE FILTRO NO REQUIERE PARAMETROS >>>");
  EXPECT_TRUE(d.ParEdit->isHidden());
}

// Expects ComboBox1 at index 4 to be stored as CMP_LE and, with ComboBox2 at index 2, a size of
// 5000 × 2^20 = 5242880000, past 32 bits; result 1 is acceptance, with no box shown.
TEST_F(FilterDialogTest, SizeOf5000MegaBytesIsStoredWhole) {
  FilterDialog& d = *dialog;
  d.TypeComboBox->setCurrentIndex(1);
  d.ComboBox1->setCurrentIndex(4);
  d.ComboBox2->setCurrentIndex(2);
  d.ParEdit->setText("5000");
  d.BitBtn1Click();
  EXPECT_EQ(d.result(), 1);
  EXPECT_EQ(def->CurrentFilter.Type, FILTER_SIZE);
  EXPECT_EQ(def->CurrentFilter.Size, 5242880000ull);
  EXPECT_EQ(def->CurrentFilter.Comparison, CMP_LE);
  EXPECT_TRUE(rec.Boxes().empty());
}

// Type is set first so a refusal can be seen leaving it alone; a decimal and a 20-digit value each
// give the size box, a doubled blank gives the list box, and result stays 0 each time.
TEST_F(FilterDialogTest, BadParametersKeepTheDialogOpenWithTheirMessages) {
  FilterDialog& d = *dialog;
  def->CurrentFilter.Type = FILTER_EXCLUDE;
  d.TypeComboBox->setCurrentIndex(1);
  d.ParEdit->setText("1.5");
  d.BitBtn1Click();
  EXPECT_EQ(d.result(), 0);
  EXPECT_EQ(d.ParEdit->text(), "1.5") << "the text stays as typed";
  d.ParEdit->setText("99999999999999999999");
  d.BitBtn1Click();
  EXPECT_EQ(d.result(), 0);
  d.TypeComboBox->setCurrentIndex(2);
  d.ParEdit->setText("doc  xls");
  d.BitBtn1Click();
  EXPECT_EQ(d.result(), 0);
  EXPECT_EQ(rec.Boxes(), (std::vector<std::string>{kSizeMessage, kSizeMessage, kListMessage}));
  EXPECT_EQ(def->CurrentFilter.Type, FILTER_EXCLUDE) << "nothing is made by a refusal";
}

// Typed through key events, so the upper case is turned to lower case as it is typed; the stored
// list gains its edge blanks.
TEST_F(FilterDialogTest, TypedExtensionsAreLowerCase) {
  FilterDialog& d = *dialog;
  d.TypeComboBox->setCurrentIndex(2);
  QTest::keyClicks(d.ParEdit, "DOC Xls");
  EXPECT_EQ(d.ParEdit->text(), "doc xls");
  d.BitBtn1Click();
  EXPECT_EQ(d.result(), 1);
  EXPECT_EQ(def->CurrentFilter.Type, FILTER_EXTENSIONS);
  EXPECT_EQ(def->CurrentFilter.ExtList.text(), std::optional<std::string>(" doc xls "));
}

// Size and Comparison are preset to see that picking a user filter copies only its kind, name and
// list.
TEST_F(FilterDialogTest, UserFilterTakesItsNameAndListAndLeavesTheSize) {
  def->CurrentFilter.Size = 77;
  def->CurrentFilter.Comparison = CMP_LT;
  dialog->TypeComboBox->setCurrentIndex(3);
  dialog->BitBtn1Click();
  EXPECT_EQ(dialog->result(), 1);
  EXPECT_EQ(def->CurrentFilter.Type, FILTER_USER);
  EXPECT_EQ(def->CurrentFilter.Name, "DOCS");
  EXPECT_EQ(def->CurrentFilter.ExtList.text(), std::optional<std::string>(" doc txt "));
  EXPECT_EQ(def->CurrentFilter.Size, 77u);
  EXPECT_EQ(def->CurrentFilter.Comparison, CMP_LT);
}

// BitBtn2 closes with result 2 and keeps the filter as set beforehand, even with a kind chosen and
// text typed.
TEST_F(FilterDialogTest, CancelLeavesTheFilterAsItWas) {
  def->CurrentFilter.Type = FILTER_SIZE;
  def->CurrentFilter.Size = 10;
  dialog->TypeComboBox->setCurrentIndex(2);
  dialog->ParEdit->setText("doc");
  dialog->BitBtn2Click();
  EXPECT_EQ(dialog->result(), 2);
  EXPECT_EQ(def->CurrentFilter.Type, FILTER_SIZE);
  EXPECT_EQ(def->CurrentFilter.Size, 10u);
}

}  // namespace
}  // namespace brisko::test
