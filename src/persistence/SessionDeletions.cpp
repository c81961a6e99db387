#include "persistence/SessionDeletions.h"

#include "persistence/AppDatabase.h"
#include "persistence/SessionStore.h"
#include "persistence/SqliteConnection.h"

namespace kestrune {

SessionDeletions &SessionDeletions::instance()
{
    // Never destroyed: observers may disconnect while the process winds down.
    static SessionDeletions *notifier = new SessionDeletions();
    return *notifier;
}

void SessionDeletions::deleteAll(const std::shared_ptr<AppDatabase> &database)
{
    SessionStore store(database);
    database->write([&](SqliteConnection &db) { store.deleteAll(db); });
    Q_EMIT instance().allDeleted(database->path());
}

} // namespace kestrune
