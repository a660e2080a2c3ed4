/*
 * Runs the release query once and copies the first row into a record; with no row, version stays 0
 * and the URL empty.
 */
#include "store/Releases.h"

#include "store/Database.h"
#include "store/Statements.h"

namespace store {

ReleaseRecord readReleaseRecord(Connection &db)
{
    Query query(&db);
    query.setSQL(QString::fromLatin1(sql::Release));
    query.open();
    ReleaseRecord record;
    if (!query.eof()) {
        record.version = query.field(QStringLiteral("AppVersion")).asFloat();
        record.url = query.field(QStringLiteral("appurl")).asString();
    }
    return record;
}

} // namespace store
