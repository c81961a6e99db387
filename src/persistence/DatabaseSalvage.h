#pragma once

#include <QList>
#include <QString>
#include <atomic>
#include <functional>

namespace kestrune {

class SqliteConnection;

// Copies what can still be read of a damaged Kestrune database into a fresh one, table by table
// in the order of their references: a row whose pages fail is left out, and past a page that
// cannot be read at all the walk goes on from the first row that can. A message whose
// conversation was lost keeps a conversation made up for it; a run step whose run was lost is
// left out; a run or task keeps its row without a reference it lost.
class DatabaseSalvage {
public:
    struct IncompleteConversation {
        QString title;
        qint64 saved = 0; // messages copied
        qint64 lost = 0; // messages that could not be read, when the index still tells them
        bool titleLost = false; // made up for messages whose conversation could not be read
    };

    struct Report {
        qint64 conversations = 0;
        qint64 messages = 0;
        qint64 otherRows = 0; // scheduled tasks, runs and their steps
        qint64 lostMessages = 0; // known to be lost, from the indexes
        qint64 lostConversations = 0; // of which nothing could be read
        bool somethingLost = false; // a row or a stretch of a table could not be read
        QList<IncompleteConversation> incomplete;
    };

    struct Options {
        const std::atomic<bool> *stop = nullptr;
        std::function<void(double done)> progress; // 0 to 1, an estimate from the row ids
    };

    static constexpr const char *recoveredTitle = "Recovered conversation";

    // Reads `from`, which is in no transaction, and writes into `to`, a database of the current
    // schema. Throws DatabaseError when `to` refuses a write (a full disk) or `from` fails for
    // another reason than damage; `stopped` tells a stop request honoured before the end.
    static Report copy(SqliteConnection &from, SqliteConnection &to, const Options &options, bool *stopped);
};

} // namespace kestrune
