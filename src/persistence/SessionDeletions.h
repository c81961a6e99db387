#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace kestrune {

class AppDatabase;

// Deleting every conversation at once, and telling everyone who holds one: each session
// manager, chat window and run recorder keeps copies of sessions that are gone afterwards, and
// a write into one of them would fail. Main thread.
class SessionDeletions : public QObject {
    Q_OBJECT

public:
    static SessionDeletions &instance();

    // Every session of `database` with its messages, in one transaction, then the images pasted
    // into them; task runs stay, detached. Announced once it is done; throws the database's
    // error and announces (and removes) nothing.
    static void deleteAll(const std::shared_ptr<AppDatabase> &database);

Q_SIGNALS:
    // The sessions of the database file at `databasePath` are all gone; observers of that file
    // drop what they held of them.
    void allDeleted(const QString &databasePath);

private:
    SessionDeletions() = default;
};

} // namespace kestrune
