// Every statement the program sends, defined once.
// Parameters are written ":Name" and bound by store::Query.
#pragma once

namespace store::sql {

// The station catalogue, read once at start-up.
inline constexpr const char *Catalogue = "select * from radiolist";

// The release record this program checks at start-up.
inline constexpr const char *Release = "SELECT AppVersion,appurl from app_licenses where appid=(SELECT id from apps "
                                       "where APPNAME='Korvel_Darev') and FirmaUnvan='Genel'";

// Sign-up: the listener's rows by e-mail address.
inline constexpr const char *ListenerLookup = "SELECT * FROM radiouser WHERE MailAdres = :MailAdres";
// Sign-up: a new listener.
inline constexpr const char *ListenerInsert =
    "INSERT INTO radiouser (AdSoyad, MailAdres, FavList) VALUES (:AdSoyad, :MailAdres, :FavList)";
// Sign-up: the found listener row, identified by the values it was read
// with (the table has no key column of its own); compared byte for byte and
// NULL-safe, and one row only where several are alike.
inline constexpr const char *ListenerUpdate =
    "UPDATE radiouser SET AdSoyad = :AdSoyad, MailAdres = :MailAdres, FavList = :FavList "
    "WHERE BINARY MailAdres <=> BINARY :OldMailAdres AND BINARY AdSoyad <=> BINARY :OldAdSoyad "
    "AND BINARY FavList <=> BINARY :OldFavList LIMIT 1";

// Favourites upload: the whole list under the listener's address.
inline constexpr const char *FavouritesUpload = "UPDATE radiouser SET FavList = :F WHERE MailAdres = :MailAdres";

// The same four uses through the listener procedures (store/schema.sql): they
// run with their definer's rights, so the program's login needs no right on
// radiouser and cannot read other listeners' rows. Sent first; where the
// database has no such procedure for this login, the statement above instead
// (store/Listeners.cpp).
inline constexpr const char *ListenerLookupCall = "CALL radiouser_find(:MailAdres)";
inline constexpr const char *ListenerInsertCall = "CALL radiouser_add(:AdSoyad, :MailAdres, :FavList)";
inline constexpr const char *ListenerUpdateCall =
    "CALL radiouser_update(:AdSoyad, :MailAdres, :FavList, :OldMailAdres, :OldAdSoyad, :OldFavList)";
inline constexpr const char *FavouritesUploadCall = "CALL radiouser_upload_favourites(:F, :MailAdres)";
// Keep-alive check.
inline constexpr const char *KeepAlive = "SELECT 1";

} // namespace store::sql
