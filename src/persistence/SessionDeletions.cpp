#include "persistence/SessionDeletions.h"

#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"
#include "persistence/PastedImages.h"
#include "persistence/SessionStore.h"
#include "persistence/SqliteConnection.h"
#include "persistence/SqliteStatement.h"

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
    QList<QUuid> deleted;
    database->write([&](SqliteConnection &db) {
        deleted.clear(); // a retried write starts again
        SqliteStatement ids = db.prepare(QStringLiteral("SELECT id FROM sessions"));
        while (ids.step()) {
            if (const std::optional<QUuid> id = StoredValues::parseUuid(ids.text(0)))
                deleted.append(*id);
        }
        store.deleteAll(db);
    });
    // The images pasted into those conversations go with them.
    PastedImages::removeForDeletedSessions(deleted);
    Q_EMIT instance().allDeleted(database->path());
}

} // namespace kestrune
