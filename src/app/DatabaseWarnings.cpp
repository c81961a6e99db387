/*
 * Words the warnings about the database file from the values passed in, and picks the one that
 * applies to a database just opened. The damage text is not among those choices: it needs a
 * reason, which its caller supplies.
 */
#include "app/DatabaseWarnings.h"

#include "persistence/AppDatabase.h"

namespace kestrune {

QString DatabaseWarnings::readOnly(const QString &path)
{
    return QStringLiteral("The database file %1 is read-only: new conversations, messages and runs cannot be saved "
                          "until it can be written again.")
        .arg(path);
}

QString DatabaseWarnings::setAside(const QString &path, const QString &aside)
{
    // Both values go into one arg() call, so a "%2" that happens to be in the path is not taken
    // for a placeholder; each %2 in the text gets the same name.
    return QStringLiteral("Kestrune's database file %1 was empty, so a new one was started. The empty file and its "
                          "log, which still holds the latest conversations and replies, were kept as %2 and %2-wal; "
                          "nothing was deleted.")
        .arg(path, aside);
}

QString DatabaseWarnings::damage(const QString &path, const QString &reason)
{
    return QStringLiteral("Kestrune found damage in its database at %1 (%2). To keep it from getting worse, nothing "
                          "more is saved into it from now on. Quit Kestrune and start it again: it will put a fresh "
                          "database in its place, copy into it every conversation and message that can still be "
                          "read, and keep the damaged file as it is.")
        .arg(path, reason.left(200));
}

// At most one warning is returned, the first that applies: the database's own text comes before
// the read-only and set-aside ones. Empty means there is nothing to tell.
QString DatabaseWarnings::atLaunch(const AppDatabase &database)
{
    if (!database.warning().isEmpty())
        return database.warning();
    if (database.isReadOnly())
        return readOnly(database.path());
    if (!database.setAsideWithLog().isEmpty())
        return setAside(database.path(), database.setAsideWithLog());
    return {};
}

} // namespace kestrune
