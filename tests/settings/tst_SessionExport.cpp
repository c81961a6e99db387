/*
 * Exports conversations to JSON and checks the file against the database they came from, first
 * directly and at the end through the view model. Each test seeds its own DataSettingsFixture and
 * writes below that fixture's root, so no state passes between tests. readDocument and
 * exportedDate turn the file back into Qt values, which are compared with what was stored.
 * Malformed stored text, failed reads and writes, and a symbolic link at the target have tests of
 * their own.
 */
#include "DataSettingsFixture.h"

#include "settings/SessionExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <sys/stat.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Returns an empty object when the file can't be opened or parsed, so the failure surfaces later
// in the caller. A parse error is also logged with its offset, which tells broken JSON from an
// unreadable file.
QJsonObject readDocument(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << "export does not parse:" << error.errorString() << error.offset;
    return document.object();
}

// Text that isn't an ISO date gives an invalid QDateTime, which doesn't equal a valid stored date,
// so a badly written date fails the caller's comparison.
QDateTime exportedDate(const QJsonValue &value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

} // namespace

class TestSessionExport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void exportParsedBackEqualsTheDatabase()
    {
        DataSettingsFixture f;
        f.addRichSession(QStringLiteral("Downloads"));
        f.addRichSession(QStringLiteral("Archived \"quoted\" title"), true);
        ConversationSession empty = f.addSession(QStringLiteral("No messages yet"), false, 5);
        Q_UNUSED(empty);
        const QString path = f.env.root() + QStringLiteral("/export.json");

        const SessionExport::Summary summary = runTask(SessionExport::writeInBackground(f.database, path));
        // Each rich session brings four messages and the empty one none, so the three sessions
        // give 4 + 4 + 0 = 8.
        QCOMPARE(summary.sessions, 3);
        QCOMPARE(summary.messages, 8);
        struct stat info { };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask keeps only the permission bits, since st_mode also holds the file type. Mode
        // 0600 lets the owner alone read and write the exported conversations.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));

        const QJsonObject document = readDocument(path);
        QCOMPARE(document.value(QStringLiteral("format")).toString(), QStringLiteral("kestrune-sessions"));
        QCOMPARE(document.value(QStringLiteral("version")).toInt(), 1);
        const QJsonArray sessions = document.value(QStringLiteral("sessions")).toArray();

        SessionStore sessionStore(f.database);
        MessageStore messageStore(f.database);
        // Passing true must bring in the archived session as well, or the size comparison below
        // would see three exported sessions against two stored.
        QList<ConversationSession> stored
            = f.database->read([&](SqliteConnection &db) { return sessionStore.fetchAll(true, db); });
        QCOMPARE(sessions.size(), stored.size());
        for (const QJsonValue &value : sessions) {
            const QJsonObject exported = value.toObject();
            const QUuid id = *StoredValues::parseUuid(exported.value(QStringLiteral("id")).toString());
            // Sessions are matched by id, so their order in the file isn't tested. Messages are
            // compared by index further down, so theirs is.
            const auto match = std::find_if(stored.begin(), stored.end(), [&](const auto &s) { return s.id == id; });
            QVERIFY(match != stored.end());
            QCOMPARE(exported.value(QStringLiteral("title")).toString(), match->title);
            QCOMPARE(exported.value(QStringLiteral("providerId")).toString(), match->providerId);
            QCOMPARE(exported.value(QStringLiteral("modelId")).toString(), match->modelId);
            // isNull is true only for a key written as null. An omitted key reads as undefined and
            // would fail here, so the export has to write the key even when no prompt is set.
            QVERIFY(exported.value(QStringLiteral("systemPrompt")).isNull());
            QCOMPARE(exported.value(QStringLiteral("isArchived")).toBool(), match->isArchived);
            QCOMPARE(exportedDate(exported.value(QStringLiteral("createdAt"))), match->createdAt);
            QCOMPARE(exportedDate(exported.value(QStringLiteral("updatedAt"))), match->updatedAt);

            const QList<Message> messages
                = f.database->read([&](SqliteConnection &db) { return messageStore.fetchMessages(id, db); });
            const QJsonArray exportedMessages = exported.value(QStringLiteral("messages")).toArray();
            QCOMPARE(exportedMessages.size(), messages.size());
            for (qsizetype i = 0; i < messages.size(); ++i) {
                const QJsonObject m = exportedMessages.at(i).toObject();
                Message back;
                back.id = *StoredValues::parseUuid(m.value(QStringLiteral("id")).toString());
                back.sessionId = id;
                back.role = *messageRoleFromText(m.value(QStringLiteral("role")).toString());
                back.content = decodeContent(
                    QJsonDocument(m.value(QStringLiteral("content")).toArray()).toJson(QJsonDocument::Compact));
                back.createdAt = exportedDate(m.value(QStringLiteral("createdAt")));
                // A null count leaves the field unset. Reading it with toInteger would give 0, and
                // a message without a count would no longer equal the stored one.
                if (!m.value(QStringLiteral("tokenCount")).isNull())
                    back.tokenCount = m.value(QStringLiteral("tokenCount")).toInteger();
                QCOMPARE(back, messages.at(i));
            }
        }
        // Every block kind made it, the archived session too.
        QFile exportFile(path);
        QVERIFY(exportFile.open(QIODevice::ReadOnly));
        const QByteArray raw = exportFile.readAll();
        // The search runs on raw bytes and depends on compact output: a space after the colon
        // would make it miss.
        for (const char *kind :
            {"\"type\":\"text\"", "\"type\":\"toolUse\"", "\"type\":\"toolResult\"", "\"type\":\"image\""})
            QVERIFY2(raw.contains(kind), kind);
    }

    void oddStoredValuesStayValidJson()
    {
        DataSettingsFixture f;
        const QString title = QStringLiteral("Tab\there, \x01 \"quoted\" \\ back\nslash \u00e9 \U0001F600");
        ConversationSession session = f.addSession(title);
        f.database->write([&](SqliteConnection &db) {
            db.prepare(QStringLiteral("UPDATE sessions SET systemPrompt = ? WHERE id = ?"))
                .bind(1, QStringLiteral("Be brief.\r\n\x1f"))
                .bind(2, StoredValues::uuidText(session.id))
                .execute();
        });
        // Direct SQL puts in text that is neither JSON nor a date, so the export meets a row it
        // can't decode.
        f.database->write([&](SqliteConnection &db) {
            db.prepare(
                  QStringLiteral(
                      "INSERT INTO messages (id, sessionId, role, contentJson, createdAt) VALUES (?, ?, 'user', ?, ?)"))
                .bind(1, StoredValues::uuidText(QUuid::createUuid()))
                .bind(2, StoredValues::uuidText(session.id))
                .bind(3, QStringLiteral("{not json"))
                .bind(4, QStringLiteral("not a date"))
                .execute();
        });
        const QString path = f.env.root() + QStringLiteral("/odd.json");
        SessionExport::write(*f.database, path);
        const QJsonObject exported = readDocument(path).value(QStringLiteral("sessions")).toArray().first().toObject();
        QCOMPARE(exported.value(QStringLiteral("title")).toString(), title);
        QCOMPARE(exported.value(QStringLiteral("systemPrompt")).toString(), QStringLiteral("Be brief.\r\n\x1f"));
        const QJsonObject message = readDocument(path)
                                        .value(QStringLiteral("sessions"))
                                        .toArray()
                                        .first()
                                        .toObject()
                                        .value(QStringLiteral("messages"))
                                        .toArray()
                                        .first()
                                        .toObject();
        // Content that doesn't parse is exported as a JSON string instead of an array of blocks.
        // Copied in raw, it would break the whole document and readDocument would return an empty
        // object.
        QCOMPARE(message.value(QStringLiteral("content")).toString(), QStringLiteral("{not json"));
        QCOMPARE(message.value(QStringLiteral("createdAt")).toString(), QStringLiteral("not a date"));
    }

    void failuresLeaveNoFileBehind()
    {
        DataSettingsFixture f;
        f.addRichSession(QStringLiteral("Downloads"));
        // No such folder.
        const QString missing = f.env.root() + QStringLiteral("/nowhere/export.json");
        QVERIFY_THROWS_EXCEPTION(SessionExportError, SessionExport::write(*f.database, missing));
        // A closed database: the read fails, the file that was there stays as it was.
        const QString path = f.env.root() + QStringLiteral("/kept.json");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("previous export");
        }
        // Closed only now, because the case above needs a working database to fail on the folder
        // alone.
        f.database->close();
        try {
            SessionExport::write(*f.database, path);
            QFAIL("the export of a closed database succeeded");
        } catch (const SessionExportError &error) {
            QVERIFY2(error.message().startsWith(QStringLiteral("Could not read the conversations: ")),
                qPrintable(error.message()));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("previous export"));
        // The wildcards on both sides and the Hidden filter also catch a partial file named after
        // the target, with or without a leading dot. The one match allowed is the earlier export.
        QCOMPARE(QDir(f.env.root()).entryList({QStringLiteral("*kept.json*")}, QDir::Files | QDir::Hidden).size(), 1);
    }

    // A link at the chosen name is replaced by the export; the file it named keeps its bytes.
    void aLinkAtTheTargetIsReplacedNotFollowed()
    {
        DataSettingsFixture f;
        f.addRichSession(QStringLiteral("Downloads"));
        const QString outside = f.env.root() + QStringLiteral("/bashrc");
        {
            QFile file(outside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("user's shell setup");
        }
        const QString path = f.env.root() + QStringLiteral("/export.json");
        // The first argument is the file pointed to and the second the link's own name, so simply
        // opening path for writing would go through to the outside file.
        QVERIFY(QFile::link(outside, path));
        SessionExport::write(*f.database, path);
        // Checked separately because stat follows links: on its own it would report the mode of
        // the outside file if the link were still there.
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(readDocument(path).value(QStringLiteral("sessions")).toArray().size(), 1);
        struct stat info { };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QFile kept(outside);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("user's shell setup"));
    }

    // Runs a success and then a failure on the same view model, so the failed flag and the status
    // text both have to change from one export to the next. They are read only after runTask
    // returns.
    void thePaneReportsTheOutcome()
    {
        DataSettingsFixture f;
        f.addRichSession(QStringLiteral("Downloads"));
        const QString path = f.env.root() + QStringLiteral("/pane.json");
        runTask(f.viewModel.exportTo(path));
        QVERIFY(!f.viewModel.isExporting());
        QVERIFY(!f.viewModel.exportFailed());
        QCOMPARE(f.viewModel.exportStatus(), QStringLiteral("Exported 1 session and 4 messages to pane.json."));
        runTask(f.viewModel.exportTo(f.env.root() + QStringLiteral("/nowhere/x.json")));
        QVERIFY(f.viewModel.exportFailed());
        QVERIFY(f.viewModel.exportStatus().startsWith(QStringLiteral("Could not write ")));
    }
};

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestSessionExport)
#include "tst_SessionExport.moc"
