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
    if (query.recordCount() == 0)
        return std::nullopt;
    return Listener{query.field(QStringLiteral("Id")).asInteger(), query.field(QStringLiteral("FavList")).asString()};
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

void updateListener(Connection &db, qint64 id, const QString &name, const QString &mail, const QString &favourites)
{
    Query query(&db);
    query.setSQL(QString::fromUtf8(sql::ListenerUpdate));
    query.setParam(QStringLiteral("AdSoyad"), name);
    query.setParam(QStringLiteral("MailAdres"), mail);
    query.setParam(QStringLiteral("FavList"), favourites);
    query.setParam(QStringLiteral("Id"), id);
    query.execute();
}

void uploadFavourites(Connection &db, const QString &mail, const QString &favourites)
{
    Query query(&db);
    query.setSQL(QString::fromUtf8(sql::FavouritesUpload));
    query.setParam(QStringLiteral("F"), favourites);
    query.setParam(QStringLiteral("MailAdres"), mail);
    query.execute();
}

} // namespace store
