// The start-up's favourites index must answer exactly as the lists' lookup
// (store::TextList::indexOf) does, locale by locale; a table of names that
// the locales treat differently.
#include "AppTestSupport.h"
#include "CaseName.h"

#include "app/FavouriteIndex.h"
#include "store/TextList.h"

#include <gtest/gtest.h>

namespace {

// Runs a table of locale, list lines and looked-up name through two lookups and holds both to one
// expected answer. For each row the test makes the locale the default, fills a list, builds the
// index from it and queries both. The default locale is state shared by the whole process, so it
// is set before either object exists and put back to C after each case.
struct IndexCase {
    const char *locale;
    QStringList lines;
    const char *name;
    bool found;
};

void PrintTo(const IndexCase &c, std::ostream *os) { *os << c.locale << " '" << c.name << "'"; }

class MainWindowFavouriteIndex : public ::testing::TestWithParam<IndexCase> {
protected:
    static void SetUpTestSuite() { apptest::app(); }
    // Runs even when a check has failed, so a Turkish default can't leak into the next test.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_P(MainWindowFavouriteIndex, AnswersAsTheListLookup)
{
    const IndexCase &c = GetParam();
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    store::TextList list;
    for (const QString &l : c.lines)
        list.add(l);
    const QString name = QString::fromUtf8(c.name);
    const FavouriteIndex index(list);
    // Checked against the table first: a failure here alone points at the row or the list, not at
    // the index.
    EXPECT_EQ(list.indexOf(name) >= 0, c.found) << "the lookup itself";
    EXPECT_EQ(index.contains(name), c.found) << "the index";
}

const QStringList kLines = {
    "dinleyici@example.com", "Rock FM", "İstanbul FM", "ÇAĞ FM", "Ölçü Radyo", "Straße FM", "IRMAK FM"};

INSTANTIATE_TEST_SUITE_P(
    Names, MainWindowFavouriteIndex,
    ::testing::Values(IndexCase{"C", kLines, "Rock FM", true}, IndexCase{"C", kLines, "rOCK fm", true},
                      IndexCase{"C", kLines, "Rock  FM", false}, IndexCase{"C", kLines, "çağ fm", true},
                      IndexCase{"C", kLines, "Olcu Radyo", false},
                      IndexCase{"C", kLines, "DINLEYICI@EXAMPLE.COM", true}, IndexCase{"C", kLines, "", false},
                      IndexCase{"C", {"a", ""}, "", true}, IndexCase{"tr_TR", kLines, "istanbul fm", true},
                      IndexCase{"tr_TR", kLines, "ISTANBUL FM", false}, IndexCase{"tr_TR", kLines, "ırmak fm", true},
                      IndexCase{"tr_TR", kLines, "irmak fm", false}, IndexCase{"tr_TR", kLines, "çağ fm", true},
                      IndexCase{"tr_TR", kLines, "Olcu Radyo", false}, IndexCase{"tr_TR", kLines, "rock fm", true},
                      IndexCase{"tr_TR", kLines, "Pop FM", false}, IndexCase{"en_US", kLines, "ROCK FM", true},
                      IndexCase{"en_US", kLines, "irmak fm", true}, IndexCase{"en_US", kLines, "ölçü radyo", true},
                      IndexCase{"en_US", kLines, "Olcu Radyo", false}, IndexCase{"de_DE", kLines, "STRASSE FM", false},
                      IndexCase{"de_DE", kLines, "straße fm", true}, IndexCase{"de_DE", kLines, "Strase FM", false},
                      IndexCase{"de_DE", {}, "Rock FM", false}),
    // Names that differ in Turkish letters only would read the same: the case's
    // place in the list tells them apart.
    [](const ::testing::TestParamInfo<IndexCase> &info) {
        // GoogleTest needs unique names here; the index counts from 0.
        return std::to_string(info.index) + '_' + vavurtest::caseName(info.param.locale) + '_'
               + vavurtest::caseName(info.param.name);
    });

} // namespace
