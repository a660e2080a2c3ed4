#include "store/Catalogue.h"

#include "store/Database.h"
#include "store/Statements.h"

namespace store {

std::vector<Station> readCatalogue(Connection &db)
{
    Query query(&db);
    query.setSQL(QString::fromLatin1(sql::Catalogue));
    query.open();
    for (const char *column : {"Id", "Kanal", "url", "aktif"})
        if (!query.hasField(QString::fromLatin1(column)))
            throw DbError(0, std::string("Field '") + column + "' not found");

    const QString colName = QStringLiteral("Kanal"), colUrl = QStringLiteral("url"), colId = QStringLiteral("Id");
    std::vector<Station> stations;
    stations.reserve(size_t(query.recordCount()));
    for (query.first(); !query.eof(); query.next())
        stations.push_back(
            {int(query.field(colId).asInteger()), query.field(colName).asString(), query.field(colUrl).asString()});
    return stations;
}

} // namespace store
