/*
 * Reads and writes listener rows, each function running one prepared statement with bound values
 * through its own Query. A row from findListener can be handed to updateListener, which binds its
 * old values beside the new ones. Database failures leave as DbError.
 */
#include "store/Listeners.h"

#include "store/Database.h"
#include "store/Statements.h"

namespace store {

std::optional<Listener> findListener(Connection &db, const QString &mail)
{
    Query query(&db);
    query.setSQL(QString::fromUtf8(sql::ListenerLookup));
    query.setParam(QStringLiteral("MailAdres"), mail);
    query.open();
    // No match is an ordinary result, not an error; with several rows the first is used, since
    // open() leaves it current.
    if (query.recordCount() == 0)
        return std::nullopt;
    const store::Field name = query.field(QStringLiteral("AdSoyad"));
    const store::Field stored = query.field(QStringLiteral("MailAdres"));
    const store::Field list = query.field(QStringLiteral("FavList"));
    // asString() turns NULL into an empty string, so the flags keep the two apart for
    // updateListener.
    return Listener{name.asString(), stored.asString(), list.asString(), name.isNull(), stored.isNull(), list.isNull()};
}

void addListener(Connection &db, const QString &name, const QString &mail, const QString &favourites)
{
    Query query(&db);
    query.setSQL(QString::fromUtf8(sql::ListenerInsert));
    query.setParam(QStringLiteral("AdSoyad"), name);
    query.setParam(QStringLiteral("MailAdres"), mail);
    query.setParam(QStringLiteral("FavList"), favourites);
    query.execute();
}

void updateListener(Connection &db, const Listener &found, const QString &name, const QString &mail,
                    const QString &favourites)
{
    // A null QVariant is bound as SQL NULL; an empty string would travel as text, which never
    // equals NULL in SQL.
    const auto orNull = [](bool null, const QString &v) { return null ? QVariant() : QVariant(v); };
    Query query(&db);
    query.setSQL(QString::fromUtf8(sql::ListenerUpdate));
    query.setParam(QStringLiteral("AdSoyad"), name);
    query.setParam(QStringLiteral("MailAdres"), mail);
    query.setParam(QStringLiteral("FavList"), favourites);
    query.setParam(QStringLiteral("OldAdSoyad"), orNull(found.nameNull, found.name));
    query.setParam(QStringLiteral("OldMailAdres"), orNull(found.mailNull, found.mail));
    query.setParam(QStringLiteral("OldFavList"), orNull(found.favouritesNull, found.favourites));
    query.execute();
}

void uploadFavourites(Connection &db, const QString &mail, const QString &favourites)
{
    Query query(&db);
    query.setSQL(QString::fromUtf8(sql::FavouritesUpload));
    // A parameter name the statement lacks throws before the statement is sent.
    query.setParam(QStringLiteral("F"), favourites);
    query.setParam(QStringLiteral("MailAdres"), mail);
    query.execute();
}

} // namespace store
