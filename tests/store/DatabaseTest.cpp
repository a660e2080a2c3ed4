// The connection and queries against the real test server, through the
// program's login as on a database without the listener procedures (the
// statements' own rights on radiouser) where the program would use it; the
// procedures and the login without table rights are in ListenersTest.cpp.
#include "store/Database.h"
#include "TestDb.h"
#include "store/Codepage.h"
#include "store/Listeners.h"
#include "store/Statements.h"

#include "Sockets.h"

#include <gtest/gtest.h>

#include <QTemporaryFile>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

using store::Connection;
using store::DbError;
using store::Query;
namespace sql = store::sql;

namespace {

// Runs connections, parameterised queries and the listener lookup and update against a live server
// and compares what comes back. In the fixture's tests an administrator session empties the tables
// and seeds them, a second session under the program's login runs most of the statements, and the
// administrator session reads what was stored. A query takes its text first, then its parameters,
// and is then opened for rows or executed for a count of changed rows. Failures arrive as DbError,
// and the connection's state afterwards tells a lost session from a refused statement. The test of
// failed connects stands outside the fixture and builds its own connections.
QString u(const char *s) { return QString::fromUtf8(s); }

// Gives a test two sessions on the same database: one with the rights to seed and inspect, one
// limited to what the program's login may do. A check of stored data belongs on the first, the
// behaviour under test mostly on the second.
class Db : public ::testing::Test {
protected:
    void SetUp() override
    {
        admin = std::make_unique<vavurtest::TestDb>();
        // Tests count on this reset: they expect row ids to start at 1 and some select from a
        // table without a condition, so rows left by an earlier test would break them.
        admin->resetTables();
        app.setSettings(vavurtest::directDbSettings());
        app.open();
    }

    // Runs the lookup as the program's login and collects one list per matching row, in the order
    // the server returns them. An empty result means no row matched; a NULL list would show up as
    // an empty string, since asString() gives that for NULL.
    QStringList lookupFavLists(const QString &mail)
    {
        Query q(&app);
        q.setSQL(sql::ListenerLookup);
        q.setParam(QStringLiteral("MailAdres"), mail);
        q.open();
        QStringList out;
        for (q.first(); !q.eof(); q.next())
            out << q.field(QStringLiteral("FavList")).asString();
        return out;
    }

    // Adds a row through the program's own insert statement rather than the administrator's, so
    // that the tested path does the writing. The count is checked with EXPECT, so a wrong one is
    // reported and the calling test still goes on.
    void insertListener(const QString &ad, const QString &mail, const QString &fav)
    {
        Query q(&app);
        q.setSQL(sql::ListenerInsert);
        q.setParam(QStringLiteral("AdSoyad"), ad);
        q.setParam(QStringLiteral("MailAdres"), mail);
        q.setParam(QStringLiteral("FavList"), fav);
        EXPECT_EQ(q.execute(), 1u);
    }

    // Declared before the program's connection, so it is destroyed after it.
    std::unique_ptr<vavurtest::TestDb> admin;
    Connection app;
};

// The first string holds the six letters (ğ, ı, İ, ş, Ğ, Ş) in which latin5 differs from latin1,
// so confusing the two sets cannot go unnoticed.
const char *const kTurkish[] = {
    "çğıİöşüÇĞÖŞÜ",
    "Radyo Şölen İzmir",
    "Ilık Ağustos Gecesi",
    "ÇAĞRI FM - Güneşli Sabahlar",
};

TEST_F(Db, TurkishLettersSurviveStationsListenersAndFavourites)
{
    QStringList names;
    for (const char *n : kTurkish) {
        names << u(n);
        admin->addStation(u(n), QStringLiteral("http://example.org/") + u(n));
    }
    Query q(&app);
    q.setSQL(sql::Catalogue);
    q.open();
    // Must be an ASSERT: the loop below indexes the names by row number, and surplus rows would
    // read past the end of the list.
    ASSERT_EQ(q.recordCount(), int(names.size()));
    int i = 0;
    for (q.first(); !q.eof(); q.next(), ++i) {
        EXPECT_EQ(q.field(QStringLiteral("Kanal")).asString(), names.at(i));
        EXPECT_EQ(q.field(QStringLiteral("url")).asString(), QStringLiteral("http://example.org/") + names.at(i));
        // Ids count up from 1 in the order of adding, so this also checks that the catalogue lists
        // stations in that order.
        EXPECT_EQ(q.field(QStringLiteral("Id")).asInteger(), i + 1);
    }
    EXPECT_EQ(i, names.size());

    // The server holds latin5 bytes, not some other encoding read back
    // symmetrically wrong.
    for (const QString &n : names) {
        // HEX is worked out on the server, so it shows the stored bytes before any conversion for
        // the client. For example, ş is the single byte FE in latin5 but C59F in UTF-8. BINARY
        // keeps the collation from matching a name that differs only in case.
        const QString hex = admin
                                ->scalar(QStringLiteral("SELECT HEX(Kanal) FROM radiolist WHERE BINARY Kanal = :K"),
                                         {{QStringLiteral("K"), n}})
                                .toString();
        // toHex() writes lower-case digits and the server's HEX upper-case ones, hence the
        // toUpper().
        EXPECT_EQ(hex, QString::fromLatin1(store::toLatin5(n).toHex().toUpper())) << n.toStdString();
    }

    const QString mail = u("şölen@örnek.com.tr");
    // The list opens with the address and then has one station per line, each ended by CR LF.
    // Comparing it whole checks that the line ends survive as well as the letters.
    const QString fav = mail + u("\r\nRadyo Şölen İzmir\r\nIlık Ağustos Gecesi\r\nçğıİöşüÇĞÖŞÜ\r\n");
    insertListener(u("Gülşen Çıtırıkoğlu"), mail, fav);
    const auto rows = admin->listenerRows(mail);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].adSoyad, u("Gülşen Çıtırıkoğlu"));
    EXPECT_EQ(rows[0].favList, fav);
    EXPECT_EQ(lookupFavLists(mail), QStringList{fav});
}

TEST_F(Db, ParametersReachTheServerAsData)
{
    // Each value serves as a stored address and as a search key. Spliced into the statement as
    // text, the quotes would end the literal early, and the two that look like placeholders could
    // be taken for parameters. The empty string must find its own row only.
    const char *const values[] = {
        "O'Brien@example.com",
        "back\\slash@example.com",
        "' OR 1=1 --",
        "\" OR \"\"=\"",
        "x'; DELETE FROM radiouser; --",
        ":MailAdres",
        "?",
        "\\'",
        "",
    };
    // No value equals this address, so the row turns up in a lookup only if a condition such as OR
    // 1=1 took effect. It is also the extra one in the final count: nine values and this row make
    // ten.
    admin->addListener(QStringLiteral("Decoy"), QStringLiteral("decoy@example.com"), QStringLiteral("decoy"));
    for (const char *v : values)
        insertListener(QStringLiteral("N"), u(v), QStringLiteral("fav of ") + u(v));
    for (const char *v : values) {
        SCOPED_TRACE(v);
        // Exactly the row with that address, the value stored unchanged.
        EXPECT_EQ(lookupFavLists(u(v)), QStringList{QStringLiteral("fav of ") + u(v)});
        const auto rows = admin->listenerRows(u(v));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].mailAdres, u(v));
    }
    EXPECT_EQ(admin->allListenerRows().size(), std::size(values) + 1);
}

TEST_F(Db, LongFavouritesListIsReadBackWhole)
{
    const QString mail = QStringLiteral("uzun@example.com");
    admin->addListener(QStringLiteral("Uzun"), mail, QString());
    QString fav = mail + QStringLiteral("\r\n");
    // Grows the text past 204800 characters. The running number makes the lines differ, so a block
    // that was lost, repeated or swapped would show in the comparison.
    for (int i = 0; fav.size() < 200 * 1024; ++i)
        fav += u("İstasyon Şarkı Ğüç %1\r\n").arg(i);

    Query up(&app);
    up.setSQL(sql::FavouritesUpload);
    up.setParam(QStringLiteral("F"), fav);
    up.setParam(QStringLiteral("MailAdres"), mail);
    EXPECT_EQ(up.execute(), 1u);

    const QStringList back = lookupFavLists(mail);
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0].size(), fav.size());
    EXPECT_EQ(back[0], fav);
    // LENGTH counts bytes, and latin5 uses one byte per character, so a list cut short on the way
    // in is told apart from one cut short on reading. Without a condition the query relies on
    // there being a single row.
    EXPECT_EQ(admin->scalar(QStringLiteral("SELECT LENGTH(FavList) FROM radiouser")).toLongLong(),
              store::toLatin5(fav).size());
}

// Covers reading by column name, walking the rows and what an empty result gives. Names match in
// any case, and an unknown name throws instead of yielding an empty value.
TEST_F(Db, FieldsByNameAndEmptyResults)
{
    admin->setRelease(2.5, QStringLiteral("http://example.org/Vavur"));
    Query q(&app);
    q.setSQL(sql::Release);
    q.open();
    EXPECT_EQ(q.recordCount(), 1);
    EXPECT_FALSE(q.eof());
    EXPECT_DOUBLE_EQ(q.field(QStringLiteral("AppVersion")).asFloat(), 2.5);
    EXPECT_DOUBLE_EQ(q.field(QStringLiteral("appversion")).asFloat(), 2.5);
    EXPECT_EQ(q.field(QStringLiteral("APPURL")).asString(), QStringLiteral("http://example.org/Vavur"));
    EXPECT_TRUE(q.hasField(QStringLiteral("appUrl")));
    EXPECT_FALSE(q.hasField(QStringLiteral("FirmaUnvan")));
    EXPECT_THROW(q.field(QStringLiteral("FirmaUnvan")), DbError);
    q.next();
    EXPECT_TRUE(q.eof());
    // Going back to the first row works even after the end was reached, so a result can be walked
    // more than once without asking the server again.
    q.first();
    EXPECT_FALSE(q.eof());

    admin->resetTables();
    // The same query object takes a new statement while its former result is still open; no
    // closing step is needed in between.
    q.setSQL(sql::Release);
    q.open();
    EXPECT_TRUE(q.active());
    EXPECT_TRUE(q.eof());
    EXPECT_EQ(q.recordCount(), 0);
    // An empty result still knows its columns: a known one reads as 0 or an empty string, an
    // unknown one throws. Callers therefore have to ask eof() to tell a missing row from a row of
    // zeros.
    EXPECT_EQ(q.field(QStringLiteral("AppVersion")).asFloat(), 0.0);
    EXPECT_EQ(q.field(QStringLiteral("AppVersion")).asInteger(), 0);
    EXPECT_EQ(q.field(QStringLiteral("appurl")).asString(), QString());
    EXPECT_THROW(q.field(QStringLiteral("nope")), DbError);

    // The catalogue's four columns keep their types.
    admin->addStation(QStringLiteral("A"), QStringLiteral("http://a/"), -3);
    q.setSQL(sql::Catalogue);
    q.open();
    // A negative number shows that the column is read as signed.
    EXPECT_EQ(q.field(QStringLiteral("aktif")).asInteger(), -3);
    EXPECT_EQ(q.field(QStringLiteral("Id")).asString(), QStringLiteral("1"));
    // The names come back in the order and spelling of the statement's columns, although lookups
    // ignore case.
    EXPECT_EQ(q.fieldNames(), (QStringList{"Id", "Kanal", "url", "aktif"}));
}

TEST_F(Db, NullsAndNumbers)
{
    // An invalid QVariant is stored as NULL. Read back, the text is empty, so only the separate
    // null flag tells it from an empty list.
    admin->addListener(QStringLiteral("Boş"), QStringLiteral("null@example.com"), QVariant());
    const auto rows = admin->listenerRows(QStringLiteral("null@example.com"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].favListNull);
    EXPECT_EQ(rows[0].favList, QString());

    // One value sent to the server and the four ways of reading it back. The expression decides
    // the column type the server answers with: the parameter as it is, or a cast of it.
    struct Case {
        const char *expr;
        QVariant value;
        const char *text;
        qint64 integer;
        double real;
        bool null;
    };
    // The first number is -(2^53 + 1), which a double cannot hold: an integer read by way of a
    // double would end in 992 instead of 993. Fractions are cut off, so 7.125 reads as 7. Text
    // that is not wholly a number gives 0, so "12 ay" is not read as 12.
    const Case cases[] = {
        {":V", QVariant(qint64(-9007199254740993LL)), "-9007199254740993", -9007199254740993LL, -9007199254740993.0,
         false},
        {":V", QVariant(3.25), "3.25", 3, 3.25, false},
        {":V", QVariant(), "", 0, 0, true},
        {":V", QVariant(u("12 ay")), "12 ay", 0, 0, false},
        {":V", QVariant(u("42")), "42", 42, 42, false},
        {"CAST(:V AS DECIMAL(10,3))", QVariant(u("7.125")), "7.125", 7, 7.125, false},
        {"CAST(:V AS UNSIGNED)", QVariant(u("42")), "42", 42, 42, false},
        {":V", QVariant(true), "1", 1, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr);
        Query q(&app);
        // Only the expression is put into the text; the value itself goes through setParam, as the
        // parameter's handling is what is tested.
        q.setSQL(QStringLiteral("SELECT %1 AS v").arg(QLatin1String(c.expr)));
        q.setParam(QStringLiteral("V"), c.value);
        q.open();
        ASSERT_EQ(q.recordCount(), 1);
        const store::Field f = q.field(QStringLiteral("v"));
        EXPECT_EQ(f.isNull(), c.null);
        EXPECT_EQ(f.asString(), u(c.text));
        EXPECT_EQ(f.asInteger(), c.integer);
        EXPECT_DOUBLE_EQ(f.asFloat(), c.real);
    }
}

TEST_F(Db, TextsAroundTheReadBufferSize)
{
    // The lengths lie on both sides of 512 and far above it. Length 0 is there because an empty
    // text must come back as empty and not as NULL.
    for (int length : {0, 1, 511, 512, 513, 4096, 70000}) {
        SCOPED_TRACE(length);
        QString text;
        for (int i = 0; i < length; ++i)
            text += u("şĞa").at(i % 3);
        Query q(&app);
        // The parameter appears twice, so the server's own character count can be compared with
        // the text read back. The constant last column would come out wrong if a long value
        // disturbed the reading of the columns after it.
        q.setSQL(QStringLiteral("SELECT :V AS v, CHAR_LENGTH(:V) AS n, 'after' AS w"));
        q.setParam(QStringLiteral("V"), text);
        q.open();
        EXPECT_EQ(q.field(QStringLiteral("v")).asString(), text);
        EXPECT_FALSE(q.field(QStringLiteral("v")).isNull());
        EXPECT_EQ(q.field(QStringLiteral("n")).asInteger(), length);
        EXPECT_EQ(q.field(QStringLiteral("w")).asString(), QStringLiteral("after"));
    }
}

// Checks which colons count as parameters and what happens when the values given do not fit the
// names in the statement.
TEST_F(Db, PlaceholderRewriting)
{
    struct Case {
        const char *sql;
        std::vector<std::pair<const char *, const char *>> params;
        std::vector<const char *> expected; // columns a, b, c as text
    };
    // A name inside quotes, backticks or a comment stays plain text, also after a doubled or
    // backslash-escaped quote. Names match in any case and are taken whole: with N=5 and N2=6 the
    // last case gives 5, 5, 6, so := is left alone and :N2 is not read as :N followed by a 2. The
    // name :zz gets no value, so counting it as a parameter would make open() throw.
    const Case cases[] = {
        {"SELECT :A AS a, :A AS b, :B AS c", {{"A", "x"}, {"B", "y"}}, {"x", "x", "y"}},
        {"SELECT ':A' AS a, :A AS b, \":A\" AS c", {{"A", "v"}}, {":A", "v", ":A"}},
        {"SELECT 'it''s :A' AS a, 'back\\' :A' AS b, :A AS c", {{"A", "v"}}, {"it's :A", "back' :A", "v"}},
        {"SELECT `a` AS a, :a AS b, 1 AS c FROM (SELECT 2 AS `a`) AS t /* :a */", {{"a", "p"}}, {"2", "p", "1"}},
        {"SELECT :ad AS a, :AD AS b, :Ad AS c -- :zz\n", {{"Ad", "ş"}}, {"ş", "ş", "ş"}},
        {"SELECT @x:=:N AS a, @x AS b, :N2 AS c", {{"N", "5"}, {"N2", "6"}}, {"5", "5", "6"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        Query q(&app);
        q.setSQL(u(c.sql));
        for (const auto &[n, v] : c.params)
            q.setParam(u(n), u(v));
        q.open();
        ASSERT_EQ(q.recordCount(), 1);
        EXPECT_EQ(q.field(QStringLiteral("a")).asString(), u(c.expected[0]));
        EXPECT_EQ(q.field(QStringLiteral("b")).asString(), u(c.expected[1]));
        EXPECT_EQ(q.field(QStringLiteral("c")).asString(), u(c.expected[2]));
    }

    Query q(&app);
    q.setSQL(QStringLiteral("SELECT :A AS a, :B AS b"));
    q.setParam(QStringLiteral("A"), 1);
    EXPECT_THROW(q.open(), DbError); // :B has no value
    q.setSQL(QStringLiteral("SELECT :A AS a"));
    q.setParam(QStringLiteral("A"), 1);
    // A value for a name the statement lacks is an error too, so a misspelt parameter is noticed
    // instead of being dropped.
    q.setParam(QStringLiteral("Typo"), 1);
    EXPECT_THROW(q.open(), DbError); // no such parameter
    // setSQL forgets the earlier values.
    q.setSQL(QStringLiteral("SELECT :A AS a"));
    EXPECT_THROW(q.open(), DbError);
    // The name may be given with its colon. The failed open() before this kept the statement, so
    // supplying the value is enough to run it.
    q.setParam(QStringLiteral(":A"), 7);
    q.open();
    EXPECT_EQ(q.field(QStringLiteral("a")).asInteger(), 7);
}

TEST_F(Db, UploadForUnknownAddressChangesNothing)
{
    admin->addListener(QStringLiteral("Bir"), QStringLiteral("bir@example.com"), QStringLiteral("eski"));
    const auto before = admin->allListenerRows();
    Query q(&app);
    q.setSQL(sql::FavouritesUpload);
    q.setParam(QStringLiteral("F"), QStringLiteral("yeni\r\n"));
    q.setParam(QStringLiteral("MailAdres"), QStringLiteral("yok@example.com"));
    // No matching row is not an error: the statement succeeds and reports 0. A caller learns that
    // the address is unknown only from this count.
    EXPECT_EQ(q.execute(), 0u);
    const auto after = admin->allListenerRows();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].favList, QStringLiteral("eski"));
}

TEST_F(Db, LookupReturnsEveryRowInOrderAndUpdateHitsOneRow)
{
    const QString mail = QStringLiteral("cok@example.com");
    // The id is kept to prove below that the lookup puts the earliest row first. The row with
    // another address sits between the matching ones, so a lookup that ignored the address would
    // show it.
    const qint64 first = admin->addListener(QStringLiteral("Bir"), mail, QStringLiteral("1"));
    admin->addListener(QStringLiteral("Başka"), QStringLiteral("baska@example.com"), QStringLiteral("x"));
    admin->addListener(QStringLiteral("İki"), mail, QStringLiteral("2"));
    admin->addListener(QStringLiteral("Üç"), mail, QStringLiteral("3"));
    EXPECT_EQ(lookupFavLists(mail), (QStringList{"1", "2", "3"}));

    Query q(&app);
    q.setSQL(sql::ListenerLookup);
    q.setParam(QStringLiteral("MailAdres"), mail);
    q.open();
    ASSERT_GT(q.recordCount(), 0);
    EXPECT_EQ(q.field(QStringLiteral("Id")).asInteger(), first);

    const std::optional<store::Listener> found = store::findListener(app, mail);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->favourites, QStringLiteral("1"));
    // Three rows share the address, so the address alone cannot pick one. The row found before is
    // passed in to say which is meant, and the other two must keep their lists.
    store::updateListener(app, *found, u("Yeni Ad"), mail, QStringLiteral("yeni"));
    const auto rows = admin->listenerRows(mail);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].adSoyad, u("Yeni Ad"));
    EXPECT_EQ(rows[0].favList, QStringLiteral("yeni"));
    EXPECT_EQ(rows[1].favList, QStringLiteral("2"));
    EXPECT_EQ(rows[2].favList, QStringLiteral("3"));
}

// The listeners' table as its columns are defined, without a key column: a
// returning listener's row is found again by its values. The table is the
// administrator session's own temporary one, which hides the shared table
// from that session only.
TEST_F(Db, UpdateFindsTheRowWithoutAKeyColumn)
{
    // The lookup and update below have to use this same connection; through the program's login
    // they would reach the shared table instead.
    Connection &own = admin->connection();
    admin->exec(QStringLiteral("CREATE TEMPORARY TABLE radiouser (AdSoyad VARCHAR(255), MailAdres VARCHAR(255), "
                               "FavList LONGTEXT) DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci"));
    struct Row {
        const char *ad;
        const char *mail;
        const char *fav; // nullptr: NULL
    };
    struct Case {
        const char *name;
        std::vector<Row> rows;
        const char *typedMail;
        size_t changed; // index of the row that changes
    };
    // In the second case the first and third rows are identical, so a search by values fits both,
    // yet only one may change. The last two have NULL columns, which an ordinary = comparison in
    // SQL never matches.
    const Case cases[] = {
        {"one row", {{"Ece", "ece@posta.com", "ece@posta.com\r\nKral FM\r\n"}}, "ece@posta.com", 0},
        {"several rows, the first found changes",
         {{"Bir", "ece@posta.com", "1"}, {"İki", "ece@posta.com", "2"}, {"Bir", "ece@posta.com", "1"}},
         "ece@posta.com",
         0},
        {"stored in other case", {{"Başka", "x@y.z", "x"}, {"Ece", "ECE@Posta.com", nullptr}}, "ece@posta.com", 1},
        {"no name and no list", {{nullptr, "ece@posta.com", nullptr}}, "ece@posta.com", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        admin->exec(QStringLiteral("DELETE FROM radiouser"));
        for (const Row &r : c.rows)
            admin->exec(QStringLiteral("INSERT INTO radiouser (AdSoyad, MailAdres, FavList) VALUES (:A, :M, :F)"),
                        {{QStringLiteral("A"), r.ad ? QVariant(u(r.ad)) : QVariant()},
                         {QStringLiteral("M"), u(r.mail)},
                         {QStringLiteral("F"), r.fav ? QVariant(u(r.fav)) : QVariant()}});
        std::optional<store::Listener> found;
        ASSERT_NO_THROW(found = store::findListener(own, u(c.typedMail)));
        ASSERT_TRUE(found.has_value());
        ASSERT_NO_THROW(store::updateListener(own, *found, u("Yeni Ad"), u(c.typedMail), QStringLiteral("yeni")));

        Query all(&own);
        all.setSQL(QStringLiteral("SELECT AdSoyad, MailAdres, FavList FROM radiouser"));
        all.open();
        ASSERT_EQ(all.recordCount(), int(c.rows.size()));
        int changedRows = 0;
        // Marks the seeds already accounted for, so that one seed cannot vouch for two rows. In
        // the case with twins, the remaining "Bir" row skips index 0 as the changed one, differs
        // from index 1 and is matched to index 2.
        std::vector<bool> unchangedSeen(c.rows.size(), false);
        for (all.first(); !all.eof(); all.next()) {
            // No seed carries the new name, so it identifies the updated row. The rows are read
            // without an ORDER BY, and their position says nothing.
            if (all.field(QStringLiteral("AdSoyad")).asString() == u("Yeni Ad")) {
                ++changedRows;
                EXPECT_EQ(all.field(QStringLiteral("MailAdres")).asString(), u(c.typedMail));
                EXPECT_EQ(all.field(QStringLiteral("FavList")).asString(), QStringLiteral("yeni"));
                continue;
            }
            // Every other row is one of the seeds, untouched and seen once.
            bool matched = false;
            for (size_t i = 0; i < c.rows.size() && !matched; ++i) {
                const Row &r = c.rows[i];
                if (i == c.changed || unchangedSeen[i])
                    continue;
                // NULL is compared separately because asString() gives the same empty text for
                // NULL and for an empty string; an untouched NULL that became empty would
                // otherwise pass.
                if (all.field(QStringLiteral("AdSoyad")).isNull() == !r.ad
                    && all.field(QStringLiteral("AdSoyad")).asString() == u(r.ad ? r.ad : "")
                    && all.field(QStringLiteral("MailAdres")).asString() == u(r.mail)
                    && all.field(QStringLiteral("FavList")).isNull() == !r.fav
                    && all.field(QStringLiteral("FavList")).asString() == u(r.fav ? r.fav : ""))
                    unchangedSeen[i] = matched = true;
            }
            EXPECT_TRUE(matched) << all.field(QStringLiteral("AdSoyad")).asString().toStdString();
        }
        EXPECT_EQ(changedRows, 1);
    }
    admin->exec(QStringLiteral("DROP TEMPORARY TABLE radiouser"));
}

TEST_F(Db, ExecuteCountsRowsAndRemembersInsertId)
{
    Query q(&app);
    for (int i = 1; i <= 3; ++i) {
        q.setSQL(sql::ListenerInsert);
        q.setParam(QStringLiteral("AdSoyad"), QStringLiteral("A"));
        q.setParam(QStringLiteral("MailAdres"), QStringLiteral("same@example.com"));
        q.setParam(QStringLiteral("FavList"), QStringLiteral("f"));
        EXPECT_EQ(q.execute(), 1u);
        // The ids follow the counter that started over with the reset, so the three inserts yield
        // 1, 2 and 3.
        EXPECT_EQ(q.lastInsertId(), quint64(i));
    }
    q.setSQL(sql::FavouritesUpload);
    q.setParam(QStringLiteral("F"), QStringLiteral("g"));
    q.setParam(QStringLiteral("MailAdres"), QStringLiteral("same@example.com"));
    // The upload goes by address alone and changes all three rows, unlike updateListener, which
    // changes one. The new list differs from the old, so the count is 3 whether the server counts
    // matched or changed rows.
    EXPECT_EQ(q.execute(), 3u);
}

TEST_F(Db, LeastPrivilegeLoginCannotChangeTheCatalogueOrDelete)
{
    admin->addStation(QStringLiteral("A"), QStringLiteral("http://a/"));
    admin->addListener(QStringLiteral("B"), QStringLiteral("b@example.com"), QStringLiteral("f"));
    // Each statement needs a right the program's login lacks. They are run one by one because the
    // first refusal raises an exception.
    const char *const refused[] = {
        "DELETE FROM radiouser",
        "DELETE FROM radiolist",
        "DROP TABLE radiouser",
        "DROP TABLE radiolist",
        "INSERT INTO radiolist (Kanal, url) VALUES ('x', 'y')",
        "UPDATE radiolist SET url = 'http://evil/'",
        "UPDATE app_licenses SET appurl = 'http://evil/'",
        "INSERT INTO apps (APPNAME) VALUES ('x')",
        "TRUNCATE TABLE radiouser",
        "CREATE TABLE t (i INT)",
    };
    for (const char *s : refused) {
        SCOPED_TRACE(s);
        Query q(&app);
        q.setSQL(u(s));
        try {
            q.execute();
            ADD_FAILURE() << "the statement ran";
        } catch (const DbError &e) {
            // 1142 is the server's refusal of a command on a table, 1044 its refusal of access to
            // a database. Another code, such as one for a syntax error, would mean that the rights
            // were never tested.
            EXPECT_TRUE(e.code() == 1142 || e.code() == 1044) << e.code() << " " << e.what();
        }
        EXPECT_TRUE(app.connected()); // a refusal is not a lost connection
    }
    // The seeded listener and station are still there, so no refused statement had a partial
    // effect.
    EXPECT_EQ(admin->allListenerRows().size(), 1u);
    EXPECT_EQ(admin->scalar(QStringLiteral("SELECT COUNT(*) FROM radiolist")).toInt(), 1);
}

TEST_F(Db, LocalInfileIsRefused)
{
    QTemporaryFile f;
    ASSERT_TRUE(f.open());
    f.write("x\ty\tz\n");
    // The data must be on disk before the statement names the file. The tabs match the three
    // columns under LOAD DATA's default separator, so the line itself gives no reason to fail.
    f.flush();
    // Uses the administrator's session so that the narrow rights of the program's login cannot be
    // the cause of the refusal.
    Query q(&admin->connection());
    q.setSQL(QStringLiteral("LOAD DATA LOCAL INFILE '%1' INTO TABLE radiouser (AdSoyad, MailAdres, FavList)")
                 .arg(f.fileName()));
    EXPECT_THROW(q.execute(), DbError);
    EXPECT_TRUE(admin->allListenerRows().empty());
}

// A loopback port that nothing listens on: bound once, then released.
int freePort()
{
    const testsock::Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which makes the system pick a free one at bind; getsockname then reads
    // back which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    testsock::close(fd);
    return ntohs(a.sin_port);
}

// Each case changes one thing in settings that otherwise work, so the error can only come from
// that change.
TEST(DbConnect, FailuresCarryTheClientsMessage)
{
    const store::DbSettings good = vavurtest::appDbSettings();
    struct Case {
        const char *what;
        store::DbSettings s;
        // Any one of the listed codes passes, since the code for the same failure can vary with
        // the server and the platform.
        std::vector<unsigned> codes;
    };
    store::DbSettings closedPort = good;
    closedPort.port = unsigned(freePort());
    store::DbSettings wrongPassword = good;
    wrongPassword.password = QStringLiteral("not-the-Pa55word-7f3e");
    store::DbSettings unknownUser = good;
    unknownUser.user = QStringLiteral("nobody_here");
    store::DbSettings noDatabase = good;
    noDatabase.name = QStringLiteral("no_such_db");
    store::DbSettings noServer = good;
    // An empty server name has to fail as an unknown host (2005) and not quietly connect to a
    // server on the local machine.
    noServer.server.clear();
    const Case cases[] = {
        {"closed port", closedPort, {2002, 2003}},   {"wrong password", wrongPassword, {1045}},
        {"unknown user", unknownUser, {1045, 1698}}, {"database not granted", noDatabase, {1044, 1049}},
        {"no server set", noServer, {2005}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Connection conn;
        conn.setSettings(c.s);
        try {
            conn.open();
            ADD_FAILURE() << "connected";
        } catch (const DbError &e) {
            EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), e.code()), c.codes.end())
                << e.code() << " " << e.what();
            EXPECT_GT(std::strlen(e.what()), 10u);
            // Searching for an empty string finds it at position 0, so the check that the message
            // does not reveal the password makes sense only when there is one.
            if (!c.s.password.isEmpty()) {
                EXPECT_EQ(QString::fromUtf8(e.what()).indexOf(c.s.password), -1);
            }
        }
        EXPECT_FALSE(conn.connected());
    }
}

// Connection id of `c` as the server knows it.
qint64 connectionId(Connection &c)
{
    Query q(&c);
    q.setSQL(QStringLiteral("SELECT CONNECTION_ID() AS id"));
    q.open();
    return q.field(QStringLiteral("id")).asInteger();
}

// Expects a session the server has already ended while the client still believes it open. The
// first statement discovers the loss and clears the connected state, the second fails on that
// state, and open() then works on the same object without a close() before it.
void expectLostThenReconnect(Connection &app)
{
    Query q(&app);
    q.setSQL(store::sql::KeepAlive);
    try {
        q.open();
        ADD_FAILURE() << "the statement ran on a dropped connection";
    } catch (const DbError &e) {
        EXPECT_GT(std::strlen(e.what()), 0u);
    }
    EXPECT_FALSE(app.connected());
    // A statement on a connection known lost fails at once, without the server.
    EXPECT_THROW(q.open(), DbError);
    app.open();
    EXPECT_TRUE(app.connected());
    // The query belongs to the connection object and not to the server session, so it runs again
    // after the reconnect with its text still set.
    q.open();
    EXPECT_EQ(q.recordCount(), 1);
}

TEST_F(Db, ADroppedConnectionIsRecognisedAndReopens)
{
    EXPECT_TRUE(app.connected());
    // Killed by a second session of the same login, as an operator would.
    Connection other;
    other.setSettings(vavurtest::directDbSettings());
    other.open();
    Query kill(&other);
    // The id is asked for over the connection about to be killed, so it has to be fetched while
    // that session is alive. The server lets a login end its own sessions without a further right.
    kill.setSQL(QStringLiteral("KILL CONNECTION %1").arg(connectionId(app)));
    kill.execute();
    expectLostThenReconnect(app);

    // The server's idle time-out: the same from the client's side.
    Query q(&app);
    q.setSQL(QStringLiteral("SET SESSION wait_timeout = 1"));
    q.execute();
    // Waits well past the one-second limit so that the server has surely closed the session. The
    // limit was set for that session only and does not carry over to the one opened afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    expectLostThenReconnect(app);

    // close() and open() again; a statement error leaves it connected.
    q.setSQL(QStringLiteral("SELECT * FROM no_such_table"));
    // Only a lost session clears the connected state; a statement the server rejects must not, or
    // callers would reconnect for a mere error in the SQL.
    EXPECT_THROW(q.open(), DbError);
    EXPECT_TRUE(app.connected());
    app.close();
    EXPECT_FALSE(app.connected());
    // After close() the query still exists but has no session to run on, and it reports that as a
    // DbError like any other failure.
    EXPECT_THROW(q.open(), DbError);
}

} // namespace
