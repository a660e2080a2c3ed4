// The listeners' table functions (store/Listeners.h) against the real test
// server, on each kind of database the program meets: one with the listener
// procedures and the program's login, which has no right on radiouser; one
// without them, where the login has the statements' rights; and one with
// procedures the login may not call. Sign-up, restore and upload must match
// the same rows and leave the same rows on all three.
#include "store/Listeners.h"
#include "TestDb.h"
#include "store/Database.h"

#include <gtest/gtest.h>

#include <QString>
#include <optional>
#include <vector>

using store::Connection;
using store::DbError;
using store::Query;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

const char *const kProcedures[] = {"radiouser_find", "radiouser_add", "radiouser_update",
                                   "radiouser_upload_favourites"};

struct DbKind {
    const char *name;
    bool dropProcedures; // the database has none
    bool programLogin;   // the login without table rights; else the one with them
    bool callsProcedures;
};

const DbKind kKinds[] = {
    {"WithProcedures", false, true, true},
    {"WithoutProcedures", true, false, false},
    {"WithProceduresTheLoginMayNotCall", false, false, false},
};

class Listeners : public ::testing::TestWithParam<DbKind> {
protected:
    void SetUp() override
    {
        const DbKind &k = GetParam();
        admin.resetTables();
        if (k.dropProcedures) {
            // Dropped procedures lose their grants, which the fixtures' login
            // cannot give back: only in a database of this test's own.
            ASSERT_NE(vavurtest::dbEnv("VAVUR_DB_NAME"), QStringLiteral("vavur"))
                << "needs a database of its own: run it through ctest";
            for (const char *p : kProcedures)
                admin.exec(QStringLiteral("DROP PROCEDURE IF EXISTS %1").arg(QLatin1String(p)));
        }
        db.setSettings(k.programLogin ? vavurtest::appDbSettings() : vavurtest::directDbSettings());
        db.open();
    }

    // After the connection's first listener statement: which way it went.
    void expectTheKindsWay()
    {
        EXPECT_EQ(db.listenerProcedures(), GetParam().callsProcedures ? Connection::ListenerProcedures::Present
                                                                      : Connection::ListenerProcedures::Missing);
    }

    vavurtest::TestDb admin;
    Connection db;
};

struct Row {
    const char *ad;   // nullptr: NULL (the test table allows none)
    const char *mail; // nullptr: NULL
    const char *fav;  // nullptr: NULL
};

void seed(vavurtest::TestDb &admin, const std::vector<Row> &rows)
{
    for (const Row &r : rows)
        admin.exec(QStringLiteral("INSERT INTO radiouser (AdSoyad, MailAdres, FavList) VALUES (:A, :M, :F)"),
                   {{QStringLiteral("A"), r.ad ? QVariant(u(r.ad)) : QVariant()},
                    {QStringLiteral("M"), r.mail ? QVariant(u(r.mail)) : QVariant()},
                    {QStringLiteral("F"), r.fav ? QVariant(u(r.fav)) : QVariant()}});
}

// Every row as (name, address, list), NULL written as "<null>", by Id.
std::vector<std::vector<QString>> table(vavurtest::TestDb &admin)
{
    Query q(&admin.connection());
    q.setSQL(QStringLiteral("SELECT AdSoyad, MailAdres, FavList FROM radiouser ORDER BY Id"));
    q.open();
    std::vector<std::vector<QString>> out;
    const auto text = [&q](const char *c) {
        const store::Field f = q.field(QLatin1String(c));
        return f.isNull() ? QStringLiteral("<null>") : f.asString();
    };
    for (q.first(); !q.eof(); q.next())
        out.push_back({text("AdSoyad"), text("MailAdres"), text("FavList")});
    return out;
}

std::vector<std::vector<QString>> rowsOf(const std::vector<Row> &rows)
{
    std::vector<std::vector<QString>> out;
    const auto text = [](const char *s) { return s ? u(s) : QStringLiteral("<null>"); };
    for (const Row &r : rows)
        out.push_back({text(r.ad), text(r.mail), text(r.fav)});
    return out;
}

TEST_P(Listeners, SignUpOfANewListenerAddsOneRow)
{
    seed(admin, {{"Başka", "baska@posta.com", "baska@posta.com\r\n"}});
    const QString mail = u("şükrü@posta.com");
    EXPECT_FALSE(store::findListener(db, mail).has_value());
    expectTheKindsWay();
    const QString list = mail + u("\r\nRadyo Şölen İzmir\r\nÇAĞRI FM\r\n");
    store::addListener(db, u("Şükrü Işık"), mail, list);
    EXPECT_EQ(table(admin),
              rowsOf({{"Başka", "baska@posta.com", "baska@posta.com\r\n"},
                      {"Şükrü Işık", "şükrü@posta.com", "şükrü@posta.com\r\nRadyo Şölen İzmir\r\nÇAĞRI FM\r\n"}}));
    const std::optional<store::Listener> found = store::findListener(db, mail);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, u("Şükrü Işık"));
    EXPECT_EQ(found->favourites, list);
}

// A returning listener: the first row the lookup returns is restored from and
// is the one row the update changes.
TEST_P(Listeners, RestoreFindsTheFirstRowAndTheUpdateChangesThatOneOnly)
{
    struct Case {
        const char *name;
        std::vector<Row> rows;
        const char *typedMail;
        size_t first; // the row found and changed
    };
    const Case cases[] = {
        {"one row", {{"Ece", "ece@posta.com", "ece@posta.com\r\nKral FM\r\n"}}, "ece@posta.com", 0},
        {"several rows of one address",
         {{"Başka", "x@y.z", "x"}, {"Bir", "ece@posta.com", "1"}, {"İki", "ece@posta.com", "2"}},
         "ece@posta.com",
         1},
        {"identical rows", {{"Bir", "ece@posta.com", "1"}, {"Bir", "ece@posta.com", "1"}}, "ece@posta.com", 0},
        {"stored in other case", {{"Başka", "x@y.z", "x"}, {"Ece", "ECE@Posta.com", nullptr}}, "ece@posta.com", 1},
        {"Turkish dotted capital", {{"İlkay", "İLKAY@posta.com", "l"}}, "ilkay@posta.com", 0},
        {"empty name and no list", {{"", "ece@posta.com", nullptr}}, "ece@posta.com", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        admin.exec(QStringLiteral("DELETE FROM radiouser"));
        seed(admin, c.rows);
        const std::optional<store::Listener> found = store::findListener(db, u(c.typedMail));
        ASSERT_TRUE(found.has_value());
        expectTheKindsWay();
        const Row &first = c.rows[c.first];
        EXPECT_EQ(found->nameNull, !first.ad);
        EXPECT_EQ(found->name, first.ad ? u(first.ad) : QString());
        EXPECT_EQ(found->mail, u(first.mail));
        EXPECT_EQ(found->favouritesNull, !first.fav);
        EXPECT_EQ(found->favourites, first.fav ? u(first.fav) : QString());

        store::updateListener(db, *found, u("Yeni Ad"), u(c.typedMail), QStringLiteral("yeni"));
        std::vector<Row> after = c.rows;
        after[c.first] = {"Yeni Ad", c.typedMail, "yeni"};
        EXPECT_EQ(table(admin), rowsOf(after));
    }
}

TEST_P(Listeners, UploadReplacesTheListOfEveryRowOfTheAddressAndNoOther)
{
    // Longer than a TEXT value (64 KiB): the whole list arrives.
    QString longList = u("ece@posta.com\r\n");
    for (int i = 0; longList.size() < 70000; ++i)
        longList += u("Radyo Şölen %1\r\n").arg(i);
    struct Case {
        const char *name;
        const char *mail;
        QString list;
        std::vector<bool> changed; // per seeded row
    };
    const std::vector<Row> rows = {
        {"Ece", "ece@posta.com", "eski"}, {"Başka", "baska@posta.com", "eski"}, {"Ece", "ECE@posta.com", nullptr}};
    const Case cases[] = {
        {"every row of the address, whatever its case",
         "Ece@Posta.com",
         u("Ece@Posta.com\r\nKral FM\r\n"),
         {true, false, true}},
        {"a long list", "ece@posta.com", longList, {true, false, true}},
        {"an address without a row", "yok@posta.com", u("yok\r\n"), {false, false, false}},
        {"a wildcard is no address", "%", u("hepsi\r\n"), {false, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        admin.exec(QStringLiteral("DELETE FROM radiouser"));
        seed(admin, rows);
        store::uploadFavourites(db, u(c.mail), c.list);
        expectTheKindsWay();
        const auto now = table(admin);
        const auto before = rowsOf(rows);
        ASSERT_EQ(now.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(now[i][0], before[i][0]);
            EXPECT_EQ(now[i][1], before[i][1]);
            EXPECT_EQ(now[i][2], c.changed[i] ? c.list : before[i][2]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, Listeners, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<DbKind> &i) { return std::string(i.param.name); });

// The program's login, with the procedures' EXECUTE and no right on
// radiouser, reads no listener's row but through a lookup of one address.
TEST(ProgramLogin, ReadsAndChangesListenerRowsOnlyThroughTheProcedures)
{
    vavurtest::TestDb admin;
    admin.resetTables();
    seed(admin, {{"Ece", "ece@posta.com", "ece"}, {"Başka", "baska@posta.com", "baska"}});
    Connection db;
    db.setSettings(vavurtest::appDbSettings());
    db.open();
    const char *const refused[] = {
        "SELECT * FROM radiouser",
        "SELECT COUNT(*) FROM radiouser",
        "SELECT FavList FROM radiouser WHERE MailAdres = 'ece@posta.com'",
        "UPDATE radiouser SET FavList = 'x'",
        "INSERT INTO radiouser (MailAdres) VALUES ('x')",
        "DELETE FROM radiouser",
    };
    for (const char *s : refused) {
        SCOPED_TRACE(s);
        Query q(&db);
        q.setSQL(u(s));
        try {
            q.open();
            ADD_FAILURE() << "the statement ran";
        } catch (const DbError &e) {
            EXPECT_TRUE(e.code() == 1142 || e.code() == 1143) << e.code() << " " << e.what();
        }
        EXPECT_TRUE(db.connected());
    }
    // A lookup matches one address by equality: no pattern lists the others.
    for (const char *mail : {"%", "", "_%"}) {
        SCOPED_TRACE(mail);
        EXPECT_FALSE(store::findListener(db, u(mail)).has_value());
        EXPECT_EQ(db.listenerProcedures(), Connection::ListenerProcedures::Present);
    }
    EXPECT_EQ(table(admin), rowsOf({{"Ece", "ece@posta.com", "ece"}, {"Başka", "baska@posta.com", "baska"}}));
}

} // namespace
