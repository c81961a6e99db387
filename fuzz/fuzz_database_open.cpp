// Opens arbitrary bytes as the file at kestrune.db, as a launch does: the look at what the file
// is, the check before a change, the switch and the migrations, the whole-file check, and the
// copy of what can still be read into a fresh database, as the launch after damage does.
// Must never crash; a file refused as another program's or as damaged is left byte for byte.
#include "core/DatabaseError.h"
#include "persistence/AppDatabase.h"
#include "persistence/DatabaseCheck.h"
#include "persistence/DatabaseSalvage.h"
#include "persistence/SqliteConnection.h"

#include "FuzzInput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kestrune.db"));
    const QString freshPath = dir.filePath(QStringLiteral("fresh.db"));
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
        QFile::remove(dir.filePath(name));
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(bytes);
    }
    try {
        AppDatabase::OpenReport report;
        AppDatabase database(path, report);
        SqliteConnection reader(path, SqliteConnection::OpenMode::ReadOnly);
        DatabaseCheck::run(reader);
        { AppDatabase fresh(freshPath); }
        SqliteConnection to(freshPath, SqliteConnection::OpenMode::ReadWrite);
        bool stopped = false;
        DatabaseSalvage::copy(reader, to, {}, &stopped);
    } catch (const DatabaseError &error) {
        const int code = error.code() & 0xff;
        // Refused before any change: the bytes are as they were.
        if (code == 26) {
            QFile file(path);
            fuzz::require(file.open(QIODevice::ReadOnly) && file.readAll() == bytes);
        }
    }
    return 0;
}
