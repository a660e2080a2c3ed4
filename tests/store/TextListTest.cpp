/*
 * Checks store::TextList from the outside: splitting and joining lines, searching under a locale,
 * telling file encodings apart, and saving so that a failed or killed save leaves the previous
 * file. Tables of cases go through fresh lists and are compared with literal text or bytes; what a
 * save wrote is read back with readAll, so the class does not vouch for itself. The SmallFs cases
 * mount a tmpfs and need root. The last test forks a child that dies in the before-rename hook,
 * and the parent then inspects what the save had put on disk.
 */
#include "store/TextList.h"
#include "store/TestHooks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using store::TextEncoding;
using store::TextList;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// An unopenable file gives a marker text, so a missing file cannot pass for an empty one in a
// comparison.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

// ASSERT macros return from this helper alone, which is why it must be void; the calling test is
// marked failed but runs on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Names in `dir` other than `keep`: what a failed save left behind.
QStringList strays(const QString &dir, const QString &keep)
{
    // Hidden is needed because the temporary file's name starts with a dot; without it a leftover
    // would go unseen.
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.removeAll(keep);
    return names;
}

// Switches the process-wide default locale for one scope; the destructor puts the old one back,
// also when a failed assertion leaves the scope early.
class LocaleGuard {
public:
    explicit LocaleGuard(const char *name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    ~LocaleGuard() { QLocale::setDefault(m_saved); }

private:
    // A default-constructed QLocale copies the current default, and members are built before the
    // constructor's body runs, so this holds the old locale before setDefault replaces it.
    QLocale m_saved;
};

// ---- lines ----------------------------------------------------------------

TEST(TextList, LineEnds)
{
    struct Case {
        const char *text;
        QStringList lines;
    };
    // A break ends a line rather than separating two, so a final break adds no empty line:
    // "a\r\nb\r\n" gives two lines and "\r\n" gives one empty line. CR LF counts once; in
    // "a\r\r\nb" the first CR stands alone and the second pairs with the LF, giving "a", "" and
    // "b".
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"\r\n", {""}},
        {"\r\n\r\n", {"", ""}},
        {"a\n\r", {"a", ""}}, // LF then a lone CR: two breaks
        {"a\r\r\nb", {"a", "", "b"}},
        {"\nx", {"", "x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        TextList l;
        // The leftover line shows that setText replaces the content instead of adding to it, even
        // for the empty text.
        l.add(QStringLiteral("stale"));
        l.setText(QString::fromLatin1(c.text));
        EXPECT_EQ(l.lines(), c.lines);
    }
}

TEST(TextList, TextEndsEveryLineWithCrLf)
{
    TextList l;
    EXPECT_EQ(l.text(), QString());
    l.add(QStringLiteral("a@b.c"));
    l.add(QString());
    l.add(u("Şen FM"));
    EXPECT_EQ(l.text(), u("a@b.c\r\n\r\nŞen FM\r\n"));
    // The empty middle line has to survive the way out and back as well.
    TextList back;
    back.setText(l.text());
    EXPECT_EQ(back.lines(), l.lines());
}

// ---- find -----------------------------------------------------------------

TEST(TextList, FindIgnoresCaseUnderTheUsersLocale)
{
    struct Case {
        const char *locale;
        QStringList lines;
        const char *needle;
        // Expected result of indexOf: the first matching line, or -1 when there is none.
        int index;
    };
    // Turkish pairs i with İ and ı with I. So "ISTANBUL" misses "istanbul" under tr_TR, while
    // under en_US "Istanbul" finds it. Spaces count too: "rockfm" and "rock fm " both miss "rock
    // fm".
    const Case cases[] = {
        {"tr_TR", {"x", "istanbul fm"}, "İSTANBUL FM", 1},
        {"tr_TR", {"İSTANBUL FM"}, "istanbul fm", 0},
        {"tr_TR", {"istanbul"}, "ISTANBUL", -1}, // dotless I is another letter
        {"tr_TR", {"ırmak"}, "IRMAK", 0},
        {"tr_TR", {"IRMAK"}, "ırmak", 0},
        {"tr_TR", {"irmak"}, "IRMAK", -1},
        {"tr_TR", {"Cay"}, "Çay", -1}, // accents count
        {"tr_TR", {"çay"}, "ÇAY", 0},
        {"tr_TR", {"ŞARKI"}, "şarkı", 0},
        {"tr_TR", {"Gol"}, "Göl", -1},
        {"en_US", {"istanbul"}, "Istanbul", 0},
        {"en_US", {"Cay"}, "Çay", -1},
        {"en_US", {"Cafe"}, "Café", -1},
        {"en_US", {"ROCK FM"}, "rock fm", 0},
        {"en_US", {"rock fm"}, "rockfm", -1},
        {"en_US", {"rock fm"}, "rock fm ", -1},
        {"en_US", {"a@b.c", "Jazz", "JAZZ", "jazz"}, "jazz", 1}, // the first of several
        {"en_US", {"a@B.c", "Jazz"}, "A@b.C", 0},                // line 0 is searched too
        {"en_US", {}, "x", -1},
        {"en_US", {"", "x"}, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.needle);
        // Lives for one pass of the loop, so each row searches under its own locale.
        LocaleGuard g(c.locale);
        TextList l;
        for (const QString &s : c.lines)
            l.add(s);
        EXPECT_EQ(l.indexOf(u(c.needle)), c.index);
        if (!c.lines.isEmpty()) {
            EXPECT_EQ(store::sameText(c.lines.first(), u(c.needle)), c.index == 0);
        }
    }
}

// ---- files ----------------------------------------------------------------

TEST(TextList, EncodingsAreFoundAndKeptByteForByte)
{
    // Each letter here has a Windows-1254 byte, so all four encodings can carry the same text and
    // one list of expected lines serves every row.
    const QString text = u("dinleyici@örnek.com.tr\r\nİSTANBUL FM\r\n\r\nŞarkı Ğüç\r\n");
    const QStringList lines = {u("dinleyici@örnek.com.tr"), u("İSTANBUL FM"), QString(), u("Şarkı Ğüç")};
    struct Case {
        const char *name;
        TextEncoding enc;
        QByteArray bytes;
    };
    // These encoders write no byte order mark by default, so the rows put it in front themselves.
    QStringEncoder le(QStringConverter::Utf16LE), be(QStringConverter::Utf16BE);
    // The Windows-1254 literal is split after \xDE because a hex escape swallows every hex digit
    // that follows, and the "a" of "ark" is one.
    const Case cases[] = {
        {"utf-8", TextEncoding::Utf8Bom, QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"utf-16le", TextEncoding::Utf16LE, QByteArray("\xFF\xFE", 2) + QByteArray(le(text))},
        {"utf-16be", TextEncoding::Utf16BE, QByteArray("\xFE\xFF", 2) + QByteArray(be(text))},
        {"cp1254", TextEncoding::Cp1254,
         "dinleyici@\xF6rnek.com.tr\r\n\xDDSTANBUL FM\r\n\r\n\xDE"
         "ark\xFD \xD0\xFC\xE7\r\n"},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = dir.filePath(QStringLiteral("in.lst"));
        const QString out = dir.filePath(QStringLiteral("out.lst"));
        writeBytes(in, c.bytes);
        TextList l;
        // Starts from an encoding other than the expected one, so a load that left the setting
        // alone would fail the next check.
        l.setEncoding(c.enc == TextEncoding::Cp1254 ? TextEncoding::Utf8Bom : TextEncoding::Cp1254);
        l.loadFromFile(in);
        EXPECT_EQ(l.encoding(), c.enc);
        EXPECT_EQ(l.lines(), lines);
        l.saveToFile(out);
        EXPECT_EQ(readAll(out), c.bytes);
        // A change keeps the mark and the encoding.
        l.add(u("Yeni İstasyon"));
        l.saveToFile(out);
        TextList again;
        again.loadFromFile(out);
        EXPECT_EQ(again.encoding(), c.enc);
        EXPECT_EQ(again.count(), lines.size() + 1);
        // Four lines were loaded, so the added one is the fifth, at index 4.
        EXPECT_EQ(again.at(lines.size()), u("Yeni İstasyon"));
        // encode must include the mark, just as the saved file does.
        EXPECT_EQ(TextList::encode(l.text(), c.enc), readAll(out));
    }
}

TEST(TextList, EdgeFiles)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        TextEncoding enc;
        QStringList lines;
    };
    // A file without a mark is read as Windows-1254, even an empty one. A mark with nothing behind
    // it still sets the encoding but gives no line.
    const Case cases[] = {
        {"empty", "", TextEncoding::Cp1254, {}},
        {"mark only", "\xEF\xBB\xBF", TextEncoding::Utf8Bom, {}},
        {"utf-16 mark only", QByteArray("\xFF\xFE", 2), TextEncoding::Utf16LE, {}},
        {"one break", "\r\n", TextEncoding::Cp1254, {""}},
        {"no final break", "a@b.c\r\nX", TextEncoding::Cp1254, {"a@b.c", "X"}},
        {"lf only", "a@b.c\nX\n", TextEncoding::Cp1254, {"a@b.c", "X"}},
        {"cp1254 specials", "\x80 \x93q\x94", TextEncoding::Cp1254, {u("€ “q”")}},
        // Two bytes that only look like half a UTF-16 mark stay Windows-1254.
        {"not a mark", "\xFF", TextEncoding::Cp1254, {u("ÿ")}},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString p = dir.filePath(QStringLiteral("f.lst"));
        writeBytes(p, c.bytes);
        TextList l;
        l.loadFromFile(p);
        EXPECT_EQ(l.encoding(), c.enc);
        EXPECT_EQ(l.lines(), c.lines);
    }
    TextList l;
    // A missing file is an error, not an empty list.
    EXPECT_THROW(l.loadFromFile(dir.filePath(QStringLiteral("missing.lst"))), store::FileError);
}

// A U+FEFF after the mark is the first line's text: reading takes off the
// mark alone, so reads and saves in turn keep the file byte for byte.
TEST(TextList, OnlyTheMarkIsTakenOffTheFirstLine)
{
    // In UTF-8 this character has the same bytes as the mark, EF BB BF. The first row's file
    // therefore starts with them twice, and reading must drop only the first three bytes.
    const QString feff(QChar(0xFEFF));
    struct Case {
        const char *name;
        TextEncoding enc;
        QString text;
    };
    const Case cases[] = {
        {"utf-8, one more", TextEncoding::Utf8Bom, feff + u("a@b.c\r\nŞen FM\r\n")},
        {"utf-8, two more", TextEncoding::Utf8Bom, feff + feff + u("a@b.c\r\n")},
        {"utf-8, the character alone", TextEncoding::Utf8Bom, feff + u("\r\n")},
        {"utf-8, on the second line too", TextEncoding::Utf8Bom, feff + u("x\r\n") + feff + u("y\r\n")},
        {"utf-16le", TextEncoding::Utf16LE, feff + u("a@b.c\r\nİSTANBUL FM\r\n")},
        {"utf-16be", TextEncoding::Utf16BE, feff + feff + u("a@b.c\r\n")},
    };
    QTemporaryDir dir;
    const QString p = dir.filePath(QStringLiteral("Favlist.lst"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TextList want;
        want.setText(c.text);
        // encode adds the mark itself; c.text holds only the characters beyond it.
        const QByteArray bytes = TextList::encode(c.text, c.enc);
        writeBytes(p, bytes);
        // Each round reads what the one before wrote, so a character lost or gained per pass shows
        // against the original bytes.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            TextList l;
            l.loadFromFile(p);
            EXPECT_EQ(l.encoding(), c.enc);
            EXPECT_EQ(l.lines(), want.lines());
            l.saveToFile(p);
            EXPECT_EQ(readAll(p), bytes);
        }
        // No row uses Cp1254, so the check on found passes only if decode has set it.
        TextEncoding found = TextEncoding::Cp1254;
        EXPECT_EQ(TextList::decode(bytes, &found), c.text);
        EXPECT_EQ(found, c.enc);
    }
}

TEST(TextList, NewListsSaveAsWindows1254WithoutMark)
{
    QTemporaryDir dir;
    const QString p = dir.filePath(QStringLiteral("Favlist.lst"));
    TextList l;
    EXPECT_EQ(l.encoding(), TextEncoding::Cp1254);
    l.add(QStringLiteral("a@b.c"));
    l.add(u("Çağ FM 日本 €"));
    l.saveToFile(p);
    // Ç, ğ and € become C7, F0 and 80. The two Japanese characters have no Windows-1254 byte, and
    // each turns into one question mark.
    EXPECT_EQ(readAll(p), QByteArray("a@b.c\r\n\xC7"
                                     "a\xF0"
                                     " FM ?? \x80\r\n"));

    TextList empty;
    empty.saveToFile(p);
    // The file held two lines before, so zero bytes mean that saving an empty list really replaces
    // the content.
    EXPECT_EQ(readAll(p), QByteArray());
}

TEST(TextList, SaveKeepsModeAndCreatesUnderTheUmask)
{
    QTemporaryDir dir;
    const QString p = dir.filePath(QStringLiteral("Favlist.lst"));
    const QByteArray native = QFile::encodeName(p);
    TextList l;
    l.add(QStringLiteral("x"));
    // For a new file, 0666 less the umask 027 gives the 0640 expected below.
    const mode_t old = ::umask(027);
    l.saveToFile(p);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
    // 0604 differs from the mode of the first save, so finding it again after the second shows
    // that the mode was taken over from the existing file.
    ASSERT_EQ(::chmod(native.constData(), 0604), 0);
    l.saveToFile(p);
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0604));
    EXPECT_EQ(strays(dir.path(), QStringLiteral("Favlist.lst")), QStringList());

    // A link is written through, not replaced.
    const QString link = dir.filePath(QStringLiteral("link.lst"));
    ASSERT_TRUE(QFile::link(p, link));
    l.add(QStringLiteral("y"));
    l.saveToFile(link);
    // Replacing the link would leave a regular file here and only the old line "x" in the target,
    // so both ends are checked.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(p), QByteArray("x\r\ny\r\n"));
}

// ---- atomic save ----------------------------------------------------------

// A tiny file system of our own, so "full" and "read-only" are real.
class SmallFs : public ::testing::Test {
protected:
    // When an ASSERT fails here, GoogleTest skips the test body but still calls TearDown; mounted
    // tells it whether there is anything to unmount.
    void SetUp() override
    {
        ASSERT_EQ(::geteuid(), 0u) << "these cases mount a 64 KiB tmpfs and must run as root";
        ASSERT_TRUE(dir.isValid());
        // The tmpfs is mounted over the temporary directory, so paths built from dir lead into it.
        mountPoint = QFile::encodeName(dir.path());
        ASSERT_EQ(::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k,mode=0755"), 0)
            << std::strerror(errno);
        mounted = true;
        file = dir.filePath(QStringLiteral("Favlist.lst"));
        oldList.add(QStringLiteral("eski@example.com"));
        oldList.add(u("Eski İstasyon"));
        oldList.saveToFile(file);
        oldBytes = readAll(file);
        ASSERT_FALSE(oldBytes.isEmpty());
    }
    void TearDown() override
    {
        // Must happen before the fixture is destroyed: QTemporaryDir then removes the directory,
        // which fails while something is mounted on it. MNT_DETACH works even if a file there is
        // still open.
        if (mounted)
            ::umount2(mountPoint.constData(), MNT_DETACH);
    }
    // A failed save may neither change the file nor leave a temporary one beside it.
    void expectOldFileWhole()
    {
        EXPECT_EQ(readAll(file), oldBytes);
        EXPECT_EQ(strays(dir.path(), QStringLiteral("Favlist.lst")), QStringList());
    }
    TextList bigList() const
    {
        TextList l;
        l.add(QStringLiteral("yeni@example.com"));
        // Each line takes 35 to 38 bytes with its CR LF, about 150,900 bytes in all against the
        // 65,536 of the tmpfs.
        for (int i = 0; i < 4000; ++i)
            l.add(QStringLiteral("Station number %1 with a long name").arg(i));
        return l;
    }

    QTemporaryDir dir;
    QByteArray mountPoint;
    bool mounted = false;
    QString file;
    TextList oldList;
    QByteArray oldBytes;
};

TEST_F(SmallFs, FullFileSystemLeavesTheOldFile)
{
    const TextList l = bigList(); // about 150 KB, more than the whole disk
    try {
        l.saveToFile(file);
        ADD_FAILURE() << "saved onto a full disk";
    } catch (const store::FileError &e) {
        // Asks for the system's own text for ENOSPC, so a save that failed for some other reason
        // does not pass as a full disk.
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << e.what();
    }
    expectOldFileWhole();
}

TEST_F(SmallFs, ReadOnlyFolderLeavesTheOldFile)
{
    // Root is not held back by permission bits, so the mount itself is made read-only. The list
    // below is tiny, which rules out lack of space as the cause.
    ASSERT_EQ(::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    TextList l;
    l.add(QStringLiteral("yeni@example.com"));
    EXPECT_THROW(l.saveToFile(file), store::FileError);
    expectOldFileWhole();
}

// The counterpart of the two failures above: on the same small mount an ordinary save succeeds and
// leaves nothing behind.
TEST_F(SmallFs, SavesWhenThereIsRoom)
{
    TextList l;
    l.add(QStringLiteral("yeni@example.com"));
    l.saveToFile(file);
    EXPECT_EQ(readAll(file), QByteArray("yeni@example.com\r\n"));
    EXPECT_EQ(strays(dir.path(), QStringLiteral("Favlist.lst")), QStringList());
}

// SIGKILL cannot be caught, so no destructor or handler in the child gets to tidy up.
void killSelf(const QString &) { ::raise(SIGKILL); }

TEST(AtomicSave, KilledBeforeTheRenameLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Favlist.lst"));
    const QByteArray oldBytes("eski@example.com\r\n");
    writeBytes(file, oldBytes);
    // 18 bytes a thousand times, 18,000 in all, so a partly written temporary file would show.
    const QByteArray newBytes = QByteArray("yeni@example.com\r\n").repeated(1000);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set after the fork, so the hook exists in the child alone and the parent's own save at
        // the end runs through.
        store::testing::setBeforeRenameHook(killSelf);
        try {
            store::writeFileAtomically(file, newBytes);
        } catch (...) {
        }
        ::_exit(3); // only reached when the hook did not run
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that outlived the hook exits with 3 and fails here, with that status in the message.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(readAll(file), oldBytes);
    // The new list was complete in the temporary file at that moment.
    const QStringList left = strays(dir.path(), QStringLiteral("Favlist.lst"));
    // Has to be fatal, since left[0] is read next.
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left[0].startsWith(QStringLiteral(".Favlist.lst.")));
    EXPECT_EQ(readAll(dir.filePath(left[0])), newBytes);

    // Without the interruption the same call replaces the file.
    store::writeFileAtomically(file, newBytes);
    // The dead child's temporary file is still in the folder, so this also shows that it does not
    // block a later save.
    EXPECT_EQ(readAll(file), newBytes);
}

} // namespace
