/*
 * Drives the console's two clock conversions through their edits and buttons, hex to a
 * fourteen-digit date and time and back; malformed input must still give a value and open no
 * dialog.
 */
#include "console_fixture.h"

namespace {

using ClockButtonsTest = ConsoleTest;

struct ClockCase {
  const char* input;
  const char* output;
};

TEST_F(ClockButtonsTest, HexToDateTime) {
  // Seconds from 2000 with 31-day months: 0F9D31DD is (8 * 12 + 1) * 31 + 24 = 3031 days and
  // 22:42:37. Short hex is zero-filled on the right: 0F9D reads as 0F9D0000.
  const ClockCase cases[] = {
      {"0F9D31DD", "20080225224237"}, {"0f9d31dd", "20080225224237"},
      {"FFFFFFFF", "21330818062815"}, {"0F9D", "20080225190952"},
      {"", "20000101000000"},         {"0F9D31DD99", "20080225224237"},
      {"GHIJKLMN", "20000804222543"},
  };
  for (const ClockCase& c : cases) {
    SetField(form->HEX_DateTime_Edit, c.input);
    Click(form->btnHexToDateTimeCompute);
    EXPECT_EQ(form->DateTime_Edit->text(), c.output) << c.input;
  }
  EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(ClockButtonsTest, DateTimeToHex) {
  // Out-of-range parts carry over: month 00 lands 31 days before January. 1999 counts as 99 years,
  // from 1900. Fields are cut by position, so the dashed text yields hour 26.
  const ClockCase cases[] = {
      {"20080226165453", "0F9E31DD"},
      {"20000101000000", "00000000"},
      {"21330818062815", "FFFFFFFF"},
      {"19990226165453", "BDF34BDD"},
      {"20080026165453", "0F75535D"},
      {"20081332000000", "1166BC80"},
      {"2008", "0F537000"},
      {"", "C8179800"},
      {"2008-02-26 16:54:53", "0F562F62"},
      {"20080226165453999", "0F9E31DD"},
  };
  for (const ClockCase& c : cases) {
    SetField(form->DateTime2_Edit, c.input);
    Click(form->btnDateTimeToHexCompute);
    EXPECT_EQ(form->HEX_DateTime2_Edit->text(), c.output) << c.input;
  }
  EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(ClockButtonsTest, TheDefaultValueConvertsThereAndBack) {
  // Nothing is typed first, so this converts the form's initial hex text.
  Click(form->btnHexToDateTimeCompute);
  EXPECT_EQ(form->DateTime_Edit->text(), "20080225224237");
  form->DateTime2_Edit->setText(form->DateTime_Edit->text());
  Click(form->btnDateTimeToHexCompute);
  EXPECT_EQ(form->HEX_DateTime2_Edit->text(), "0F9D31DD");
}

}  // namespace
