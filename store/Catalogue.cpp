#include "store/Catalogue.h"

#include "store/Database.h"
#include "store/Statements.h"

namespace store {

namespace {

// A name is one line wherever it goes: a list item, the status line, a line
// of "Favlist.lst" and of the list in the database. A line break inside it
// (CR LF, CR or LF) becomes one space, so that the file keeps one entry for
// the station and reads back to the same name.
QString oneLine(QString name)
{
    name.replace(QLatin1String("\r\n"), QLatin1String(" "));
    name.replace(QLatin1Char('\r'), QLatin1Char(' '));
    name.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return name;
}

} // namespace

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
        stations.push_back({int(query.field(colId).asInteger()), oneLine(query.field(colName).asString()),
                            query.field(colUrl).asString()});
    return stations;
}

} // namespace store
