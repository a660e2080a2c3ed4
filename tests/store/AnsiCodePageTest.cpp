// The favourites file's code page on Windows is the system's (GetACP), not a
// fixed one: run once per system locale (tests/windows/CMakeLists.txt gives
// each run its own), each run checks the rows of the code page it was given.
// Built into the Windows test programs only.
#include "store/Codepage.h"
#include "store/TextList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <windows.h>

namespace {

struct AnsiCase {
    UINT codePage;
    const char16_t *text;
    const char *bytes; // as the code page writes the text
    bool roundTrip;    // false where a letter the page lacks became '?'
};

const AnsiCase ansiCases[] = {
    {1254, u"Çağrı İşçi Ünlü", "\xC7\x61\xF0\x72\xFD \xDD\xFE\xE7i \xDCnl\xFC", true},
    {1254, u"€ ‰", "\x80 \x89", true},
    {1254, u"Ж", "?", false},
    {1251, u"Радио", "\xD0\xE0\xE4\xE8\xEE", true},
    // No look-alike: "ğ" is not written as "g".
    {1251, u"ğ ş", "? ?", false},
    {1252, u"café", "caf\xE9", true},
    {1252, u"ı", "?", false},
};

TEST(AnsiCodePage, FollowsTheSystem)
{
    int checked = 0;
    for (const AnsiCase &c : ansiCases) {
        if (c.codePage != GetACP())
            continue;
        ++checked;
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(store::toAnsi(text), QByteArray(c.bytes)) << c.codePage << ": " << text.toStdString();
        if (c.roundTrip) {
            EXPECT_EQ(store::fromAnsi(QByteArray(c.bytes)), text) << c.codePage;
        }
    }
    ASSERT_GT(checked, 0) << "no case for the system's code page " << GetACP()
                          << " (start the test under one of the locales its cases name)";
}

// A new favourites file is written in the system's code page, and read back.
TEST(AnsiCodePage, NewListIsWrittenInIt)
{
    const AnsiCase *c = nullptr;
    for (const AnsiCase &r : ansiCases)
        if (r.codePage == GetACP() && r.roundTrip && !c)
            c = &r;
    ASSERT_NE(c, nullptr) << "no case for the system's code page " << GetACP();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Favlist.lst"));
    store::TextList list;
    list.add(QString::fromUtf16(c->text));
    list.saveToFile(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(c->bytes) + "\r\n");
    store::TextList back;
    back.loadFromFile(path);
    ASSERT_EQ(back.count(), 1);
    EXPECT_EQ(back.at(0), QString::fromUtf16(c->text));
}

} // namespace
