// What a listener is told when the database connection fails: what happened
// (server not reached, login refused, server not answering, encrypted
// connection refused), what to check, and below it the server's or client
// library's own message, which an administrator needs.
// Called by: main() for a failed start-up connection, the settings window
// for its connection test. Thread: any (pure functions).
#pragma once

#include <QString>

namespace store {
class DbError;
}

namespace connect_texts {
inline constexpr const char *NotReached = "Veritabanı sunucusuna ulaşılamadı.";
inline constexpr const char *NotReachedCheck =
    "Sunucu adını ve kapı numarasını (DatabaseServer) ve internet bağlantınızı kontrol edin.";
inline constexpr const char *LoginRefused = "Veritabanı sunucusu girişi reddetti.";
inline constexpr const char *LoginRefusedCheck =
    "Kullanıcı adını (DatabaseUser), parolayı (DatabasePassword) ve veritabanı adını (DatabaseName) kontrol edin.";
inline constexpr const char *NoAnswer = "Veritabanı sunucusu yanıt vermedi.";
inline constexpr const char *NoAnswerCheck =
    "Sunucu bağlantıyı kabul etti ama yanıt vermiyor. Biraz sonra yeniden deneyin ya da sunucunun yöneticisine "
    "başvurun.";
inline constexpr const char *TlsRefused = "Şifreli (TLS) bağlantı kurulamadı.";
inline constexpr const char *TlsRefusedCheck =
    "Sunucunun TLS desteğini, sunucu adının sertifikadaki adla aynı olduğunu ve sertifika yetkilisi dosyasını "
    "(DatabaseTlsCa) kontrol edin.";
inline constexpr const char *Other = "Veritabanına bağlanılamadı.";
inline constexpr const char *OtherCheck = "Veritabanı ayarlarını kontrol edin.";
// Before the server's own words.
inline constexpr const char *ServerSays = "Sunucunun iletisi: ";
// Where the settings are: %1 the file.
inline constexpr const char *SettingsAt = "Ayarlar: %1";
} // namespace connect_texts

namespace connecterrors {

enum class Cause { NotReached, LoginRefused, NoAnswer, TlsRefused, Other };

// The cause behind a client library or server error code.
Cause causeOf(unsigned code);

// The whole text: headline, what to check, then the original message.
QString describe(const store::DbError &e);

} // namespace connecterrors
