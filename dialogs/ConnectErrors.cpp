#include "dialogs/ConnectErrors.h"

#include "store/Database.h"

#include <errmsg.h>
#include <mysqld_error.h>

namespace connecterrors {

Cause causeOf(unsigned code)
{
    switch (code) {
    case CR_CONNECTION_ERROR: // the local socket, or a refused port
    case CR_CONN_HOST_ERROR:  // refused, unreachable, or the connect timed out
    case CR_UNKNOWN_HOST:
    case CR_IPSOCK_ERROR:
        return Cause::NotReached;
    case ER_ACCESS_DENIED_ERROR:
    case ER_DBACCESS_DENIED_ERROR:
    case ER_BAD_DB_ERROR:
    case ER_HOST_NOT_PRIVILEGED:
    case CR_AUTH_PLUGIN_CANNOT_LOAD:
    case CR_PLUGIN_NOT_ALLOWED: // a method that would send the password
        return Cause::LoginRefused;
    case CR_SSL_CONNECTION_ERROR:
        return Cause::TlsRefused;
    case CR_SERVER_LOST:
    case CR_SERVER_GONE_ERROR:
        // Lost before the greeting came: the server took the connection and
        // said nothing within the connect time-out.
        return Cause::NoAnswer;
    default:
        return Cause::Other;
    }
}

QString describe(const store::DbError &e)
{
    const QString original = QString::fromUtf8(e.what());
    const char *headline = connect_texts::Other;
    const char *check = connect_texts::OtherCheck;
    switch (causeOf(e.code())) {
    case Cause::NotReached:
        headline = connect_texts::NotReached;
        check = connect_texts::NotReachedCheck;
        break;
    case Cause::LoginRefused:
        headline = connect_texts::LoginRefused;
        check = connect_texts::LoginRefusedCheck;
        break;
    case Cause::NoAnswer:
        headline = connect_texts::NoAnswer;
        check = connect_texts::NoAnswerCheck;
        break;
    case Cause::TlsRefused:
        headline = connect_texts::TlsRefused;
        check = connect_texts::TlsRefusedCheck;
        break;
    case Cause::Other:
        break;
    }
    QString text = QString::fromUtf8(headline) + QLatin1Char('\n') + QString::fromUtf8(check);
    if (!original.isEmpty())
        text += QStringLiteral("\n\n") + QString::fromUtf8(connect_texts::ServerSays) + original;
    return text;
}

} // namespace connecterrors
