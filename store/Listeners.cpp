#include "store/Listeners.h"

#include "store/Database.h"
#include "store/Statements.h"

#include <mysqld_error.h>

#include <functional>

namespace store {

namespace {

using Procedures = Connection::ListenerProcedures;

// The server's answers for a CALL of a procedure this login cannot run: the
// database has none of that name, or the login has no EXECUTE on it. The
// call has not run then, so the statement of the same use may.
bool meansNoSuchProcedure(unsigned code) { return code == ER_SP_DOES_NOT_EXIST || code == ER_PROCACCESS_DENIED_ERROR; }

// Runs the procedure of one use, or its statement where this connection has
// found the procedures missing; both take the same parameters (`bind`). The
// first listener statement of a connection tells which: a database without
// the procedures works as before, and nothing is shown about it.
void run(Connection &db, Query &query, const char *call, const char *direct, const std::function<void()> &bind,
         bool returnsRows)
{
    const auto send = [&](const char *sql) {
        query.setSQL(QString::fromUtf8(sql));
        bind();
        if (returnsRows)
            query.open();
        else
            query.execute();
    };
    if (db.listenerProcedures() != Procedures::Missing) {
        try {
            send(call);
            db.setListenerProcedures(Procedures::Present);
            return;
        } catch (const DbError &e) {
            if (!meansNoSuchProcedure(e.code()))
                throw;
            db.setListenerProcedures(Procedures::Missing);
        }
    }
    send(direct);
}

} // namespace

std::optional<Listener> findListener(Connection &db, const QString &mail)
{
    Query query(&db);
    run(
        db, query, sql::ListenerLookupCall, sql::ListenerLookup,
        [&] { query.setParam(QStringLiteral("MailAdres"), mail); }, true);
    if (query.recordCount() == 0)
        return std::nullopt;
    const store::Field name = query.field(QStringLiteral("AdSoyad"));
    const store::Field stored = query.field(QStringLiteral("MailAdres"));
    const store::Field list = query.field(QStringLiteral("FavList"));
    return Listener{name.asString(), stored.asString(), list.asString(), name.isNull(), stored.isNull(), list.isNull()};
}

void addListener(Connection &db, const QString &name, const QString &mail, const QString &favourites)
{
    Query query(&db);
    run(
        db, query, sql::ListenerInsertCall, sql::ListenerInsert,
        [&] {
            query.setParam(QStringLiteral("AdSoyad"), name);
            query.setParam(QStringLiteral("MailAdres"), mail);
            query.setParam(QStringLiteral("FavList"), favourites);
        },
        false);
}

void updateListener(Connection &db, const Listener &found, const QString &name, const QString &mail,
                    const QString &favourites)
{
    const auto orNull = [](bool null, const QString &v) { return null ? QVariant() : QVariant(v); };
    Query query(&db);
    run(
        db, query, sql::ListenerUpdateCall, sql::ListenerUpdate,
        [&] {
            query.setParam(QStringLiteral("AdSoyad"), name);
            query.setParam(QStringLiteral("MailAdres"), mail);
            query.setParam(QStringLiteral("FavList"), favourites);
            query.setParam(QStringLiteral("OldAdSoyad"), orNull(found.nameNull, found.name));
            query.setParam(QStringLiteral("OldMailAdres"), orNull(found.mailNull, found.mail));
            query.setParam(QStringLiteral("OldFavList"), orNull(found.favouritesNull, found.favourites));
        },
        false);
}

void uploadFavourites(Connection &db, const QString &mail, const QString &favourites)
{
    Query query(&db);
    run(
        db, query, sql::FavouritesUploadCall, sql::FavouritesUpload,
        [&] {
            query.setParam(QStringLiteral("F"), favourites);
            query.setParam(QStringLiteral("MailAdres"), mail);
        },
        false);
}

} // namespace store
