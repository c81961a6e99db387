#pragma once

#include <QString>

namespace kestrune {

class AppDatabase;

// The sentences that tell the user what has become of their database: one that can only be
// read, an empty file set aside, damage met while running.
class DatabaseWarnings {
public:
    static QString readOnly(const QString &path);
    static QString setAside(const QString &path, const QString &aside);
    static QString damage(const QString &path, const QString &reason);
    // What the launch tells of `database`: the opening's own warning (the recovery file in use,
    // a damaged file replaced) first, else that it can only be read, else that an empty file
    // and its log were set aside; empty when all is well.
    static QString atLaunch(const AppDatabase &database);
};

} // namespace kestrune
