// The listeners (table radiouser): each listener's name and e-mail address
// and the favourites list stored under that address.
// Called by: the sign-up dialog and the main window's favourites command.
// Thread: GUI thread. Every function throws DbError when its statement fails.
#pragma once

#include <QString>
#include <optional>

namespace store {

class Connection;

struct Listener {
    qint64 id = 0;
    QString favourites; // the whole favourites list, one name per line
};

// The first row the server returns for `mail`; nothing for a new listener.
std::optional<Listener> findListener(Connection &db, const QString &mail);
void addListener(Connection &db, const QString &name, const QString &mail, const QString &favourites);
void updateListener(Connection &db, qint64 id, const QString &name, const QString &mail, const QString &favourites);
// Replaces the favourites list of every row under `mail`.
void uploadFavourites(Connection &db, const QString &mail, const QString &favourites);

} // namespace store
