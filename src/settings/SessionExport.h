#pragma once

#include "core/KestruneError.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

namespace kestrune {

class AppDatabase;

// A failed export; what() says what went wrong, for the Data pane.
class SessionExportError : public KestruneError {
public:
    using KestruneError::KestruneError;
};

// Every conversation as one JSON document: each session (archived ones too) with its stored
// fields and its messages, oldest first, with their content blocks as stored. The file is
// readable by its owner only and appears whole or not at all.
class SessionExport {
public:
    struct Summary {
        qint64 sessions = 0;
        qint64 messages = 0;
    };

    // Reads through a read connection and writes `path`; synchronous, any thread. Throws
    // SessionExportError (also for database failures, with their text).
    static Summary write(AppDatabase &database, const QString &path);
    // The same on the thread pool.
    static QCoro::Task<Summary> writeInBackground(std::shared_ptr<AppDatabase> database, QString path);

    static constexpr const char *formatName = "kestrune-sessions";
    static constexpr int formatVersion = 1;
};

} // namespace kestrune
