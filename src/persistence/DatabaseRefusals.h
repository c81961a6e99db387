#pragma once

#include "core/DatabaseError.h"

#include <QString>
#include <sqlite3.h>

namespace kestrune {

// Another program's SQLite file (or a file that is no Kestrune database at all): refused
// before anything is written into it.
class ForeignDatabase : public DatabaseError {
public:
    ForeignDatabase(const QString &why, const QString &path)
        : DatabaseError(SQLITE_NOTADB,
            QStringLiteral("SQLite error 26: the file is not Kestrune's database (%1) - %2").arg(why, path))
    {
    }
};

// A database of Kestrune's that failed its check, or whose damage mark still matches it: refused
// before anything is written into it, and recovered.
class DamagedFile : public DatabaseError {
public:
    enum class Found { ByTheCheck, WhileInUse };

    DamagedFile(const QString &reason, const QString &path, Found found)
        : DatabaseError(SQLITE_CORRUPT,
            (found == Found::ByTheCheck ? QStringLiteral("SQLite error 11: the database failed its check (%1) - %2")
                                        : QStringLiteral("SQLite error 11: the database was found damaged while it "
                                                         "was in use (%1) - %2"))
                .arg(reason.left(200), path))
        , m_reason(reason)
        , m_found(found)
    {
    }
    QString reason() const { return m_reason; }
    Found found() const { return m_found; }

private:
    QString m_reason;
    Found m_found;
};

} // namespace kestrune
