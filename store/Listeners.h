// The listeners (table radiouser): each listener's name and e-mail address
// and the favourites list stored under that address.
// Called by: the sign-up dialog and the main window's favourites command.
// Thread: GUI thread, or the favourites command's worker while it is the
// connection's only user. Every function throws DbError when its statement
// fails. Each calls the listener procedure of its use (store/schema.sql),
// which needs no right on radiouser, and sends its statement instead where
// the database has no such procedure for the login: the same rows and the
// same effects either way.
#pragma once

#include <QString>
#include <optional>

namespace store {

class Connection;

// A found row as the server returned it. The table need not have a key
// column: the row is found again by these values when it is updated.
struct Listener {
    QString name;       // AdSoyad
    QString mail;       // MailAdres as stored, which may differ in case
    QString favourites; // FavList: the whole favourites list, one name per line
    bool nameNull = false;
    bool mailNull = false;
    bool favouritesNull = false;
};

// The first row the server returns for `mail`; nothing for a new listener.
std::optional<Listener> findListener(Connection &db, const QString &mail);
void addListener(Connection &db, const QString &name, const QString &mail, const QString &favourites);
// Overwrites the three columns of one row holding exactly the values of
// `found` (several identical rows: one of them).
void updateListener(Connection &db, const Listener &found, const QString &name, const QString &mail,
                    const QString &favourites);
// Replaces the favourites list of every row under `mail`.
void uploadFavourites(Connection &db, const QString &mail, const QString &favourites);

} // namespace store
