// The main window as start-up leaves it, for the favourites command: a
// temporary program folder with "Favlist.lst", the catalogue in the database
// and in the station lists, FavoriteList read from the file, the favourites
// tab built from both, and the connection open with the program's login.
// Thread: the test's (GUI) thread.
#pragma once

#include "TestDb.h"
#include "app/FKorvel_Darev.h"
#include "store/Files.h"
#include "store/TextList.h"

#include <QFile>
#include <QFileInfo>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace favtest {

inline QString u8(const char *s) { return QString::fromUtf8(s); }

inline QStringList lines(const std::vector<const char *> &v) {
    QStringList l;
    for (const char *s : v)
        l << u8(s);
    return l;
}

// Every line followed by CR LF: the file before encoding and the upload text.
inline QString listText(const QStringList &l) {
    QString s;
    for (const QString &line : l)
        s += line + QStringLiteral("\r\n");
    return s;
}

// Windows-1254, written out for the letters the tests use, so that the store's
// own converter is checked against something it did not produce.
inline QByteArray cp1254(const QString &s) {
    static const std::pair<char16_t, char> turkish[] = {
        {u'ç', '\xE7'}, {u'Ç', '\xC7'}, {u'ğ', '\xF0'}, {u'Ğ', '\xD0'}, {u'ı', '\xFD'}, {u'İ', '\xDD'},
        {u'ö', '\xF6'}, {u'Ö', '\xD6'}, {u'ş', '\xFE'}, {u'Ş', '\xDE'}, {u'ü', '\xFC'}, {u'Ü', '\xDC'}};
    QByteArray out;
    for (QChar c : s) {
        if (c.unicode() < 0x80) {
            out += char(c.unicode());
            continue;
        }
        char b = 0;
        for (const auto &[u, byte] : turkish)
            if (u == c.unicode())
                b = byte;
        EXPECT_NE(b, 0) << "no Windows-1254 byte known for U+" << std::hex << int(c.unicode());
        out += b;
    }
    return out;
}

inline QByteArray expectedBytes(const QStringList &l, store::TextEncoding e) {
    const QString text = listText(l);
    QByteArray utf16;
    for (QChar c : text) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        if (e == store::TextEncoding::Utf16LE)
            utf16 += lo, utf16 += hi;
        else
            utf16 += hi, utf16 += lo;
    }
    switch (e) {
    case store::TextEncoding::Cp1254: return cp1254(text);
    case store::TextEncoding::Utf8Bom: return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case store::TextEncoding::Utf16LE: return QByteArray("\xFF\xFE", 2) + utf16;
    case store::TextEncoding::Utf16BE: return QByteArray("\xFE\xFF", 2) + utf16;
    }
    return {};
}

inline QByteArray readFile(const QString &path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// Tells a rewrite from no write: a rewrite puts a new file (a new inode) in
// place.
struct FileStamp {
    ino_t inode = 0;
    qint64 size = -1;
    bool operator!=(const FileStamp &o) const { return inode != o.inode || size != o.size; }
};

inline FileStamp stampOf(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_ino, qint64(st.st_size)};
}

// A local port with nobody listening: one the system just handed out and took
// back.
inline unsigned closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), len), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    ::close(fd);
    return ntohs(a.sin_port);
}

struct Station {
    QString name;
    int id;
};

// What start-up leaves in the window for this catalogue and the file in the
// program folder; the search tab shows every station (as after a search).
inline void setUpLikeStartUp(TKorvel_Darev &w, const std::vector<Station> &catalogue) {
    delete darev::FavoriteList;
    darev::FavoriteList = new store::TextList;
    const QString file = store::files::besideProgram(store::files::Favourites);
    if (QFileInfo::exists(file))
        darev::FavoriteList->loadFromFile(file);
    for (const Station &s : catalogue) {
        w.TreeView1->addItem(s.name, s.id, 0);
        w.TreeView2->addItem(s.name, s.id, 0, true);
        if (darev::FavoriteList->indexOf(s.name) >= 0)
            w.TreeView3->addItem(s.name, s.id, 2);
    }
}

class FavouritesTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        store::files::setAppDirForTesting(m_dir.path());
        db.resetTables();
        for (const char *name : {"Radyo Şimşek", "Kral FM", "İstanbul Türkü", "Kral FM", "Akustik"})
            m_catalogue.push_back({u8(name), int(db.addStation(u8(name), QStringLiteral("http://127.0.0.1:9/x")))});
    }
    void TearDown() override {
        window.reset();
        store::files::setAppDirForTesting(QString());
    }

    QString tempDir() const { return m_dir.path(); }
    QString favouritesPath() const { return store::files::besideProgram(store::files::Favourites); }
    FileStamp stamp() const { return stampOf(favouritesPath()); }

    void writeFavourites(const QStringList &l, store::TextEncoding e) {
        QFile f(favouritesPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(expectedBytes(l, e));
    }

    void startWindow() {
        window = std::make_unique<TKorvel_Darev>();
        setUpLikeStartUp(*window, m_catalogue);
        window->UniConnection1.setSettings(vavurtest::appDbSettings());
        window->UniConnection1.open();
    }

    StationList *tree(int tab) const {
        return tab == 0 ? window->TreeView1 : tab == 1 ? window->TreeView2 : window->TreeView3;
    }

    // Makes `tab` active and selects the nth item named `name` in its list,
    // or nothing.
    void select(int tab, const char *name, int nth = 0) {
        window->TabControl1->setCurrentIndex(tab);
        StationList *t = tree(tab);
        int row = -1;
        for (int r = 0, seen = 0; name && r < t->count(); ++r)
            if (t->itemText(r) == u8(name) && seen++ == nth)
                row = r;
        ASSERT_TRUE(!name || row >= 0) << name << " is not in tab " << tab;
        t->selectRow(row);
        ASSERT_EQ(t->selectedRow(), row);
    }

    QStringList favTab() const {
        QStringList l;
        for (int r = 0; r < window->TreeView3->count(); ++r)
            l << window->TreeView3->itemText(r);
        return l;
    }

    bool isStationId(const QString &name, int id) const {
        for (const Station &s : m_catalogue)
            if (s.name == name && s.id == id)
                return true;
        return false;
    }

    vavurtest::TestDb db;
    std::unique_ptr<TKorvel_Darev> window;

private:
    QTemporaryDir m_dir;
    std::vector<Station> m_catalogue;
};

} // namespace favtest
