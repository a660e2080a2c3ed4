// The release record (tables apps and app_licenses): the newest version of
// this program and where its executable is published.
// Called by: the main window's update check at start-up. Thread: GUI thread.
#pragma once

#include <QString>

namespace store {

class Connection;

struct ReleaseRecord {
    double version = 0; // 0 when no release is recorded
    QString url;
};

// Throws DbError when the statement fails.
ReleaseRecord readReleaseRecord(Connection &db);

} // namespace store
