/*
 * Checks how conversations are turned into stored rows and back: content blocks to JSON, messages
 * and sessions to lists of column values, and dates to text. Valid values must survive the round
 * trip unchanged, and the JSON must match byte for byte. Damaged values must throw a
 * DatabaseError, with its code or message checked, instead of giving a partly filled object. The
 * tests work on values in memory and open no database.
 */
#include "core/ConversationSession.h"
#include "core/DatabaseError.h"
#include "core/Message.h"
#include "core/StoredValues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

using namespace kestrune;

// Lets a ContentBlock travel through a QTest data column. The macro has to stand outside any
// namespace, hence the full name.
Q_DECLARE_METATYPE(kestrune::ContentBlock)

class TestConversationModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void contentBlockRoundTrip_data()
    {
        // The expected JSON has its members in alphabetical order and no spaces, as QJsonDocument
        // writes it in compact form. A tool's input is kept as a string that holds JSON, not as a
        // nested object, so its quotes appear escaped.
        QTest::addColumn<ContentBlock>("block");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("text") << ContentBlock(TextBlock{QStringLiteral("héllo \"q\"\n")})
                              << QByteArray("[{\"text\":\"héllo \\\"q\\\"\\n\",\"type\":\"text\"}]");
        QTest::newRow("toolUse") << ContentBlock(ToolUseBlock{"tu_1", "file_read", "{\"path\":\"/tmp/a\"}"})
                                 << QByteArray("[{\"toolUse\":{\"id\":\"tu_1\",\"input\":\"{\\\"path\\\":\\\"/tmp/a\\\"}\",\"name\":\"file_read\"},\"type\":\"toolUse\"}]");
        QTest::newRow("toolUse with a provider signature")
            << ContentBlock(ToolUseBlock {"tu_2", "now", "{}", QStringLiteral("CiQB0e2K/b1+==")})
            << QByteArray("[{\"toolUse\":{\"id\":\"tu_2\",\"input\":\"{}\",\"name\":\"now\",\"providerSignature\":"
                          "\"CiQB0e2K/b1+==\"},\"type\":\"toolUse\"}]");
        QTest::newRow("toolResult") << ContentBlock(ToolResultBlock{"tu_1", "done", true})
                                    << QByteArray("[{\"toolResult\":{\"content\":\"done\",\"isError\":true,\"toolUseId\":\"tu_1\"},\"type\":\"toolResult\"}]");
        QTest::newRow("image with name") << ContentBlock(ImageBlock{"image/png", "AAAA", QStringLiteral("a.png")})
                                         << QByteArray("[{\"image\":{\"data\":\"AAAA\",\"fileName\":\"a.png\",\"mediaType\":\"image/png\"},\"type\":\"image\"}]");
        // An absent file name leaves the member out altogether; it is not written as null.
        QTest::newRow("image without name") << ContentBlock(ImageBlock{"image/jpeg", "BBBB", std::nullopt})
                                            << QByteArray("[{\"image\":{\"data\":\"BBBB\",\"mediaType\":\"image/jpeg\"},\"type\":\"image\"}]");
    }
    void contentBlockRoundTrip()
    {
        QFETCH(ContentBlock, block);
        QFETCH(QByteArray, json);
        // This compares bytes, so a change in member order or spacing fails here even if the JSON
        // still means the same.
        QCOMPARE(encodeContent({block}), json);
        const auto decoded = decodeContent(json);
        QCOMPARE(decoded.size(), 1);
        QVERIFY(decoded.first() == block);
    }

    void contentDecodingIsStrict_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not an array") << QByteArray("{\"type\":\"text\",\"text\":\"a\"}");
        QTest::newRow("element not object") << QByteArray("[\"a\"]");
        QTest::newRow("missing type") << QByteArray("[{\"text\":\"a\"}]");
        QTest::newRow("unknown type") << QByteArray("[{\"type\":\"video\",\"video\":{}}]");
        // Apart from the spelling of the type and its payload member this block is complete, so
        // the spelling alone must cause the refusal.
        QTest::newRow("snake case type") << QByteArray("[{\"type\":\"tool_use\",\"tool_use\":{\"id\":\"a\",\"name\":\"b\",\"input\":\"{}\"}}]");
        QTest::newRow("image with text member") << QByteArray("[{\"type\":\"image\",\"text\":\"a\"}]");
        QTest::newRow("payload of wrong kind") << QByteArray("[{\"type\":\"text\",\"text\":5}]");
        QTest::newRow("missing payload member") << QByteArray("[{\"type\":\"toolUse\",\"toolUse\":{\"id\":\"a\",\"name\":\"b\"}}]");
        // The signature may be missing, but when it is there it has to be a string.
        QTest::newRow("provider signature not text")
            << QByteArray("[{\"type\":\"toolUse\",\"toolUse\":{\"id\":\"a\",\"name\":\"b\",\"input\":\"{}\","
                          "\"providerSignature\":7}}]");
        QTest::newRow("isError not Boolean") << QByteArray("[{\"type\":\"toolResult\",\"toolResult\":{\"toolUseId\":\"a\",\"content\":\"b\",\"isError\":1}}]");
        // The valid first block is not returned on its own: one bad element makes the whole call
        // throw.
        QTest::newRow("one bad block fails all") << QByteArray("[{\"type\":\"text\",\"text\":\"ok\"},{\"type\":\"x\"}]");
        QTest::newRow("not JSON") << QByteArray("[{");
    }
    void contentDecodingIsStrict()
    {
        QFETCH(QByteArray, json);
        try {
            decodeContent(json);
            QFAIL("decoding should fail");
        } catch (const DatabaseError &e) {
            // Malformed JSON and well-formed JSON of the wrong shape report the same code, so
            // callers cannot tell them apart by it.
            QCOMPARE(e.code(), 1);
        }
    }

    void contentDecodingToleratesOptionalAndExtraMembers()
    {
        // A null fileName reads as absent and the unknown member "extra" is ignored. The second
        // block's toolUse has the wrong kind, yet does no harm, because the type member decides
        // which payload is read.
        const auto blocks = decodeContent(
            "[{\"type\":\"image\",\"image\":{\"mediaType\":\"image/png\",\"data\":\"AA\",\"fileName\":null},\"extra\":1},{\"type\":\"text\",\"text\":\"t\",\"toolUse\":3}]");
        QCOMPARE(blocks.size(), 2);
        QVERIFY(!std::get<ImageBlock>(blocks[0]).fileName.has_value());
        QCOMPARE(std::get<TextBlock>(blocks[1]).text, QStringLiteral("t"));
        QCOMPARE(encodeContent({}), QByteArray("[]"));
        QVERIFY(decodeContent("[]").isEmpty());
    }

    // The content JSON is written by hand in the form a JSON document gives, which the fast
    // reader expects: the same text for every character that needs care.
    void encodingMatchesAJsonDocument()
    {
        // Collects the characters where a hand-written encoder could differ from Qt's: all 32
        // control characters, including zero in first place, then the quote, backslash and slash,
        // DEL, a line separator and emoji built from surrogate pairs. The lone halves at the end
        // are ordered so that no high half is directly followed by a low one, and the last one
        // closes the string, where there is no next character to look at.
        QString tricky;
        for (char16_t c = 0; c < 0x20; ++c)
            tricky += QChar(c);
        tricky += QStringLiteral("\"\\/\u007f\u00e9\u2028\U0001F469\u200D\U0001F4BB end");
        // Lone halves of a pair (a cut emoji): escaped, not written as "?".
        tricky += QChar(0xd800) + QStringLiteral("a") + QChar(0xdc00) + QChar(0xdfff) + QChar(0xdbff) + QChar(0xdbff);
        const QString input = QStringLiteral("{\"a\":\"\\\"\"}");
        const QList<ContentBlock> content {TextBlock {tricky},
            ToolUseBlock {QStringLiteral("t\n1"), QStringLiteral("grep"), input, QStringLiteral("sig")},
            ToolResultBlock {QStringLiteral("t1"), tricky, false},
            ImageBlock {QStringLiteral("image/png"), QStringLiteral("AA=="), std::nullopt}};
        // The reference is built with Qt's own JSON classes. QJsonObject sorts its keys, so the
        // order in which members are listed here does not affect the result.
        QJsonArray array;
        array.append(QJsonObject {{"type", "text"}, {"text", tricky}});
        array.append(QJsonObject {{"type", "toolUse"},
            {"toolUse", QJsonObject {{"id", "t\n1"}, {"name", "grep"}, {"input", input}, {"providerSignature", "sig"}}}});
        array.append(QJsonObject {{"type", "toolResult"},
            {"toolResult", QJsonObject {{"toolUseId", "t1"}, {"content", tricky}, {"isError", false}}}});
        array.append(QJsonObject {{"type", "image"}, {"image", QJsonObject {{"mediaType", "image/png"}, {"data", "AA=="}}}});
        const QByteArray written = encodeContent(content);
        QCOMPARE(written, QJsonDocument(array).toJson(QJsonDocument::Compact));
        // Equal text alone would not show that the reader copes with it, so the same bytes are
        // also decoded, lone surrogates included.
        QCOMPARE(decodeContent(written), content);
    }

    void messageRowRoundTrip()
    {
        Message message = Message::make(QUuid::createUuid(), MessageRole::Assistant,
                                        {TextBlock{"a"}, ToolUseBlock{"1", "grep", "{}"}}, 0);
        // The tests address columns by position: 0 is the id, 2 the role, 3 the content JSON and 5
        // the token count. Reordering the columns means changing these indexes too.
        const QVariantList row = message.encodeRow();
        QCOMPARE(row.size(), Message::columns().size());
        // Ids are stored in upper case without braces: 32 hex digits and 4 hyphens make 36
        // characters. QUuid prints lower case, hence the toUpper().
        QCOMPARE(row.at(0).toString(), message.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(row.at(0).toString().size(), 36);
        QCOMPARE(row.at(2).toString(), QStringLiteral("assistant"));
        QCOMPARE(row.at(5).toLongLong(), 0); // zero stays zero, not absent
        const Message back = Message::decodeRow(row);
        QCOMPARE(back, message);
        QCOMPARE(back.tokenCount, std::optional<qint64>(0));

        // The counterpart to the zero above: no count becomes a null column, and a null column
        // reads back as no count.
        message.tokenCount.reset();
        QVERIFY(message.encodeRow().at(5).isNull());
        QVERIFY(!Message::decodeRow(message.encodeRow()).tokenCount.has_value());
    }

    void messageRowErrors_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("message");
        // In the expected messages %1 stands for the message id and %2 for the session id. Both
        // are random for each run, so the test fills them in later.
        QTest::newRow("null content") << 3 << QVariant() << QStringLiteral("Invalid message row: contentJson is nil or not a String");
        QTest::newRow("numeric content") << 3 << QVariant(qint64(5)) << QStringLiteral("Invalid message row: contentJson is nil or not a String");
        // Role names are matched with case, and the message repeats the stored value as it was
        // found.
        QTest::newRow("role in other case") << 2 << QVariant(QStringLiteral("User"))
                                           << QStringLiteral("Invalid message row: id=%1 sessionId=%2 role=User");
        QTest::newRow("bad id") << 0 << QVariant(QStringLiteral("nope"))
                                << QStringLiteral("Invalid message row: id=nope sessionId=%2 role=user");
    }
    void messageRowErrors()
    {
        QFETCH(int, column);
        QFETCH(QVariant, value);
        QFETCH(QString, message);
        Message m = Message::text(QUuid::createUuid(), MessageRole::User, QStringLiteral("hi"));
        QVariantList row = m.encodeRow();
        // Starts from a valid row and damages a single column, so the error can only come from
        // that one.
        row[column] = value;
        // The two-argument arg() fills both markers. The one-argument form replaces the
        // lowest-numbered marker present, so for the "bad id" row, which has no %1, it fills %2
        // with the session id.
        const QString expected = message.contains(QLatin1String("%1"))
                                     ? message.arg(StoredValues::uuidText(m.id), StoredValues::uuidText(m.sessionId))
                                     : message.contains(QLatin1String("%2")) ? message.arg(StoredValues::uuidText(m.sessionId))
                                                                             : message;
        try {
            Message::decodeRow(row);
            QFAIL("decoding should fail");
        } catch (const DatabaseError &e) {
            QCOMPARE(e.code(), 1);
            QCOMPARE(e.message(), expected);
        }
    }

    void textContentJoinsTextBlocks()
    {
        Message m = Message::make({}, MessageRole::User,
                                  {TextBlock{"a"}, ImageBlock{"image/png", "AA", std::nullopt}, TextBlock{"b"}});
        // The image between the two texts adds nothing, not even an empty line: the result is
        // "a\nb", not "a\n\nb".
        QCOMPARE(m.textContent(), QStringLiteral("a\nb"));
        Message tools = Message::make({}, MessageRole::Tool, {ToolResultBlock{"1", "x", false}});
        // A tool result's content does not count as message text, so a message made only of such
        // blocks gives an empty string.
        QCOMPARE(tools.textContent(), QString());
    }

    void sessionRowRoundTripAndErrors()
    {
        ConversationSession session;
        session.title = QStringLiteral("New conversation");
        session.providerId = QStringLiteral("anthropic");
        session.modelId = QStringLiteral("m");
        session.systemPrompt = QString(); // empty stays empty, not NULL
        QVariantList row = session.encodeRow();
        QCOMPARE(row.at(7).toLongLong(), 0);
        QVERIFY(!row.at(4).isNull());
        QCOMPARE(ConversationSession::decodeRow(row), session);

        // Column 7 holds the archived flag, written as 0 for a session that is not archived.
        row[7] = qint64(5); // any non-zero integer reads as true
        QVERIFY(ConversationSession::decodeRow(row).isArchived);

        row[0] = QStringLiteral("not-a-uuid");
        // Two columns are now bad, and the expected message names only the id, which pins the id
        // as the first to be reported.
        row[1] = QVariant();
        try {
            ConversationSession::decodeRow(row);
            QFAIL("decoding should fail");
        } catch (const DatabaseError &e) {
            QCOMPARE(e.message(), QStringLiteral("Invalid session UUID: not-a-uuid"));
        }
    }

    void storedDateForms_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QDateTime>("expected");
        // On this day clocks in Central Europe jump from 02:00 to 03:00, so 02:30 does not exist
        // there as local time. Stored text is read as UTC, where it does; going through local time
        // could shift the result.
        const QDate day(2026, 3, 29);
        QTest::newRow("full") << QVariant(QStringLiteral("2026-03-29 02:30:15.250"))
                              << QDateTime(day, QTime(2, 30, 15, 250), QTimeZone::utc());
        QTest::newRow("no millis") << QVariant(QStringLiteral("2026-03-29 02:30:15"))
                                   << QDateTime(day, QTime(2, 30, 15), QTimeZone::utc());
        QTest::newRow("no seconds") << QVariant(QStringLiteral("2026-03-29 02:30")) << QDateTime(day, QTime(2, 30), QTimeZone::utc());
        QTest::newRow("date only") << QVariant(QStringLiteral("2026-03-29")) << QDateTime(day, QTime(0, 0), QTimeZone::utc());
        // An integer counts whole seconds, not milliseconds: 86400 is one day, which gives 2
        // January 1970.
        QTest::newRow("seconds since 1970") << QVariant(qint64(86400)) << QDateTime(QDate(1970, 1, 2), QTime(0, 0), QTimeZone::utc());
    }
    void storedDateForms()
    {
        QFETCH(QVariant, stored);
        QFETCH(QDateTime, expected);
        QCOMPARE(StoredValues::parseDate(stored), std::optional<QDateTime>(expected));
        // Written dates have one full form whatever form was read: "2026-03-29 02:30:15.250" is 23
        // characters, and a date without a time is filled up to the same length.
        QCOMPARE(StoredValues::dateText(expected).size(), 23);
    }
};

QTEST_GUILESS_MAIN(TestConversationModel)
#include "tst_Message.moc"
