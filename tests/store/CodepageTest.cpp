/*
 * Checks the conversions between QString and two single-byte Turkish code pages, latin5 and
 * Windows-1254. A table of single letters is run in both directions, all 256 byte values make a
 * round trip, and whole texts cover line ends, composed letters and characters outside the page. A
 * character that a page lacks must become '?'.
 */
#include "store/Codepage.h"

#include <gtest/gtest.h>

#include <set>

namespace {

struct Letter {
    char16_t ch;
    unsigned char latin5; // '?' when latin5 has no such letter
    unsigned char cp1254; // '?' when Windows-1254 has none
};

const Letter kLetters[] = {
    {u'ç', 0xE7, 0xE7},
    {u'Ç', 0xC7, 0xC7},
    {u'ğ', 0xF0, 0xF0},
    {u'Ğ', 0xD0, 0xD0},
    {u'ı', 0xFD, 0xFD},
    {u'İ', 0xDD, 0xDD},
    {u'ö', 0xF6, 0xF6},
    {u'Ö', 0xD6, 0xD6},
    {u'ş', 0xFE, 0xFE},
    {u'Ş', 0xDE, 0xDE},
    {u'ü', 0xFC, 0xFC},
    {u'Ü', 0xDC, 0xDC},
    {u'i', 'i', 'i'},
    {u'I', 'I', 'I'},
    {u'â', 0xE2, 0xE2},
    {u'é', 0xE9, 0xE9},
    {u'\u00A0', 0xA0, 0xA0},
    // The Icelandic letters ISO 8859-1 had where the Turkish ones now are.
    {u'Ð', '?', '?'},
    {u'Ý', '?', '?'},
    {u'Þ', '?', '?'},
    {u'ð', '?', '?'},
    {u'ý', '?', '?'},
    {u'þ', '?', '?'},
    // Windows-1254's extra letters and signs; latin5 has C1 controls there.
    {u'€', '?', 0x80},
    {u'‚', '?', 0x82},
    {u'“', '?', 0x93},
    {u'”', '?', 0x94},
    {u'–', '?', 0x96},
    {u'—', '?', 0x97},
    {u'™', '?', 0x99},
    {u'Š', '?', 0x8A},
    {u'Ÿ', '?', 0x9F},
    {u'\u0085', 0x85, '?'},
    // Neither has these.
    {u'Ž', '?', '?'},
    {u'ж', '?', '?'},
    {u'日', '?', '?'},
    {u'ā', '?', '?'},
};

TEST(Codepage, LettersBothWays)
{
    for (const Letter &l : kLetters) {
        const QString s(QChar(l.ch));
        SCOPED_TRACE(s.toStdString());
        EXPECT_EQ(store::toLatin5(s), QByteArray(1, char(l.latin5)));
        EXPECT_EQ(store::toCp1254(s), QByteArray(1, char(l.cp1254)));
        // A '?' in the table means the letter is missing from that page. It cannot be turned back
        // into the letter, so only encoding is checked for it.
        if (l.latin5 != '?') {
            EXPECT_EQ(store::fromLatin5(QByteArray(1, char(l.latin5))), s);
        }
        if (l.cp1254 != '?') {
            EXPECT_EQ(store::fromCp1254(QByteArray(1, char(l.cp1254))), s);
        }
    }
}

TEST(Codepage, EveryByteDecodesToItsOwnCharacterAndBack)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    // Function pointers let both pages go through the same checks.
    struct Page {
        const char *name;
        QString (*from)(const QByteArray &);
        QByteArray (*to)(const QString &);
    };
    const Page pages[] = {
        {"latin5", store::fromLatin5, store::toLatin5},
        {"cp1254", store::fromCp1254, store::toCp1254},
    };
    for (const Page &p : pages) {
        SCOPED_TRACE(p.name);
        const QString text = p.from(all);
        ASSERT_EQ(text.size(), 256);
        EXPECT_EQ(p.to(text), all);
        // 256 different characters from 256 bytes means that no two bytes share a replacement
        // character, so bytes without a letter survive the round trip too.
        std::set<char16_t> distinct;
        for (QChar c : text)
            distinct.insert(c.unicode());
        EXPECT_EQ(distinct.size(), 256u);
        // ASCII is ASCII.
        EXPECT_EQ(text.left(128), QString::fromLatin1(all.left(128)));
    }
}

TEST(Codepage, Texts)
{
    struct Case {
        const char *utf8;
        QByteArray latin5;
        QByteArray cp1254;
    };
    const Case cases[] = {
        {"", "", ""},
        {"Şarkı Söyle İstanbul",
         "\xDE"
         "ark\xFD S\xF6yle \xDDstanbul",
         "\xDE"
         "ark\xFD S\xF6yle \xDDstanbul"},
        {"a\r\nb", "a\r\nb", "a\r\nb"},
        // One '?' per character outside the BMP, not one per UTF-16 unit.
        {"x\xF0\x9F\x93\xBBy", "x?y", "x?y"},
        // Decomposed letters are composed first.
        {"s\xCC\xA7"
         "I\xCC\x87",
         "\xFE\xDD", "\xFE\xDD"},
        {"5 \xE2\x82\xAC", "5 ?", "5 \x80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.utf8);
        const QString s = QString::fromUtf8(c.utf8);
        EXPECT_EQ(store::toLatin5(s), c.latin5);
        EXPECT_EQ(store::toCp1254(s), c.cp1254);
    }
    // A lone surrogate is not a character either code page holds.
    EXPECT_EQ(store::toLatin5(QString(QChar(0xD800))), QByteArray("?"));
}

} // namespace
