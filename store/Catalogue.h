// The station catalogue (table radiolist): every station's id, name and
// stream address, read once at start-up.
// Called by: the main window's start-up. Thread: GUI thread.
#pragma once

#include <QString>
#include <vector>

namespace store {

class Connection;

struct Station {
    int id = 0;
    QString name;
    QString url;
};

// Every row, in the server's order; a line break in a name becomes a
// space. Throws DbError when the statement fails
// or when one of the table's four declared columns is missing, rows or not.
std::vector<Station> readCatalogue(Connection &db);

} // namespace store
