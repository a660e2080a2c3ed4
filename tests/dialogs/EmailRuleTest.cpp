// The sign-up's e-mail address rule, one row per reason.
#include "CaseName.h"
#include "dialogs/SignUpDialog.h"

#include <gtest/gtest.h>

namespace {

// One address and the verdict expected for it. `reason` takes no part in the test and is printed
// with a failure.
struct EmailCase {
    const char *address; // UTF-8
    bool valid;
    const char *reason;
};

// Positions count from 1 within the part after "@". That part needs 5 characters, and its first
// dot may stand no later than its length minus 2. "bc.de" has 5 characters and its dot at 3, which
// is 5 - 2, so it passes; "bcde.f" has 6 and its dot at 5, past 6 - 2 = 4, so it fails.
const EmailCase kEmailCases[] = {
    {"a@bc.de", true, "shortest domain part: 5 characters, first dot at position 3"},
    {"a@b.cd", false, "domain part of 4 characters"},
    {"x@yyy.z", false, "one character after the first dot"},
    {"x@bcd.ef", true, "first dot at length minus 2 of a 6-character domain"},
    {"x@bcde.f", false, "first dot one place too late"},
    {"x@.yyzz", true, "a dot at the start of the domain part"},
    {"ab@cd.ef.", true, "only the first dot is tested"},
    {"ab@cd.e.f", true, "a later dot close to the end is not tested"},
    {"x..y@yy..zz", true, "repeated dots"},
    {"@yy.zz", false, "empty local part"},
    {"x@yyzzz", false, "no dot in the domain part"},
    {"x@a@bc.de", false, "\"@\" in the domain part"},
    {"x y@bc.de", false, "space in the local part"},
    {" x@bc.de", false, "blank before the address"},
    {"x@bc.de ", false, "blank after the address"},
    {"x+y@bc.de", false, "\"+\" in the local part"},
    {"şule@bc.de", false, "Turkish letter in the local part"},
    {"x@ığdır.com", false, "Turkish letters in the domain part"},
    {"Ab_c-9.Z@Do-main_1.COM", true, "ASCII letters, digits, \"_\", \".\" and \"-\""},
    {"x@bc.d\xc3\xa9", false, "accented letter at the end"},
    {"xbc.de", false, "no \"@\""},
    {"", false, "empty"},
    {"x@", false, "empty domain part"},
    {"x@bc.de\t", false, "tab"},
};

class EmailRule : public testing::TestWithParam<EmailCase> {};

TEST_P(EmailRule, DecidesByTheRule)
{
    const EmailCase &c = GetParam();
    EXPECT_EQ(isValidEmail(QString::fromUtf8(c.address)), c.valid) << c.address << ": " << c.reason;
}

INSTANTIATE_TEST_SUITE_P(Addresses, EmailRule, testing::ValuesIn(kEmailCases),
                         // Addresses that differ in letters outside ASCII only
                         // would read the same: the place in the list tells them apart.
                         [](const testing::TestParamInfo<EmailCase> &i) {
                             // caseName can give an empty text, as for the row without an address,
                             // so "empty" stands in to keep the name readable.
                             const std::string text = vavurtest::caseName(i.param.address);
                             return std::to_string(i.index) + '_' + (text.empty() ? "empty" : text);
                         });

struct CharsCase {
    const char *text;
    bool ok;
};

// The empty text passes here, though the table above refuses an empty local part: emptiness is not
// a matter of characters. "\x7f" shows that being ASCII is not enough, and the full-width A that a
// letter outside ASCII does not count as its look-alike.
const CharsCase kCharsCases[] = {
    {"", true},   {"azAZ09_.-", true}, {"a b", false},   {"a@b", false},          {"a+b", false},
    {"ı", false}, {"İ", false},        {"a\x7f", false}, {"\xef\xbc\xa1", false}, // full-width A
};

TEST(hasValidEmailChars, AcceptsOnlyAsciiLettersDigitsAndThreeMarks)
{
    // All rows run in one test, so the text is printed to tell which one failed.
    for (const CharsCase &c : kCharsCases)
        EXPECT_EQ(hasValidEmailChars(QString::fromUtf8(c.text)), c.ok) << c.text;
}

} // namespace
