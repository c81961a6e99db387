/*
 * Checks the JSON exchanged with OpenAI-style chat endpoints, with no network involved. Requests
 * and messages are encoded and mostly compared as parsed objects, so the order of keys in the text
 * does not matter. Streamed payloads go the other way, through two readers: the general
 * decode<OpenAIChunk>() and the quicker decodeChunk(), which must agree on what they accept and,
 * for recorded payloads, on the value read. A slot whose name ends in _data supplies the rows for
 * the slot named without that ending, which then runs once per row. The slots share no state, so
 * they can run in any order.
 */
#include "core/KestruneError.h"
#include "providers/OpenAIWireFormat.h"
#include "support/RecordedStream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Sorted so that a comparison with a fixed list does not depend on the order in which the object
// hands out its keys.
QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

} // namespace

class TestOpenAIWireFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestKeys()
    {
        // Neither the messages nor the stream flag is set here, yet both keys are expected below:
        // they are written even at their defaults, while an unset field such as the tools leaves
        // no key.
        OpenAIRequest bare;
        bare.model = QStringLiteral("gpt-4.1");
        bare.streamOptions = OpenAIStreamOptions {};
        bare.maxCompletionTokens = 4096;
        const QByteArray encoded = bare.encode();
        // The look for blanks works because no value set above contains one, so a blank could only
        // come from indented output. A model name with a space would break this check.
        QVERIFY(!encoded.contains('\n') && !encoded.contains(' '));
        const QJsonObject json = QJsonDocument::fromJson(encoded).object();
        // The list is exact, so an optional field that slipped out as null or as an empty value
        // fails here just as a missing key does.
        QCOMPARE(
            sortedKeys(json), (QStringList {"max_completion_tokens", "messages", "model", "stream", "stream_options"}));
        // A default-constructed OpenAIStreamOptions already asks for usage; nothing above sets
        // include_usage.
        QCOMPARE(json.value("stream_options").toObject(), (QJsonObject {{"include_usage", true}}));
        QCOMPARE(json.value("max_completion_tokens").toInteger(), 4096);
        QVERIFY(json.value("messages").isArray());

        OpenAIRequest withTool = bare;
        withTool.tools = QList<OpenAITool> {OpenAITool {}};
        // The parameters are left empty on purpose: they must still be written as a full object
        // schema with empty properties and required, not dropped or sent as {}. The "function"
        // type comes from the default OpenAITool.
        withTool.tools->first().function = OpenAIFunction {QStringLiteral("now"), QStringLiteral("The time"), {}};
        const QJsonObject tool = withTool.toJson().value("tools").toArray().first().toObject();
        const QJsonObject expected {{"type", "function"},
            {"function",
                QJsonObject {{"name", "now"}, {"description", "The time"},
                    {"parameters",
                        QJsonObject {
                            {"type", "object"}, {"properties", QJsonObject {}}, {"required", QJsonArray {}}}}}}};
        QCOMPARE(tool, expected);
    }

    void messagesWriteAndReadBack()
    {
        // The fields are positional: the role comes first, the tool call id third, the text fourth
        // and the content parts fifth, as the messages further down show. An empty optional must
        // leave its key out rather than write null.
        const OpenAIMessage roleOnly {
            QStringLiteral("assistant"), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        QCOMPARE(roleOnly.toJson(), (QJsonObject {{"role", "assistant"}}));

        OpenAIMessage calls = roleOnly;
        calls.toolCalls = QList<OpenAIToolCall> {
            OpenAIToolCall {QStringLiteral("call_1"), QStringLiteral("function"), {QStringLiteral("grep"), "{}"}}};
        const QJsonObject callsJson = calls.toJson();
        // A message that only carries calls has no content key at all, not even a null one.
        QVERIFY(!callsJson.contains("content"));
        QCOMPARE(callsJson.value("tool_calls").toArray().first().toObject().value("function").toObject(),
            (QJsonObject {{"name", "grep"}, {"arguments", "{}"}}));

        const OpenAIMessage tool {
            QStringLiteral("tool"), std::nullopt, QStringLiteral("call_1"), QStringLiteral("result"), std::nullopt};
        QCOMPARE(tool.toJson(), (QJsonObject {{"role", "tool"}, {"content", "result"}, {"tool_call_id", "call_1"}}));

        OpenAIMessage parts {QStringLiteral("user"), std::nullopt, std::nullopt, std::nullopt,
            QList<OpenAIContentPart> {{QStringLiteral("look")},
                {OpenAIContentPart::ImageURL {QStringLiteral("data:image/png;base64,AAAA")}}}};
        // Covers both forms of content, the plain string of the tool message and the list of
        // parts. A field added to OpenAIMessage but missed in toJson() or fromJson() shows up here
        // only if one of these messages sets it and the comparison includes it.
        for (const OpenAIMessage &message : {roleOnly, calls, tool, parts})
            QCOMPARE(OpenAIMessage::fromJson(message.toJson()), message);

        // QFAIL is what catches a reader that returns normally for a kind it does not know;
        // without it the slot would pass with nothing checked.
        try {
            OpenAIContentPart::fromJson(QJsonObject {{"type", "input_audio"}});
            QFAIL("read an unknown part kind");
        } catch (const KestruneError &error) {
            QCOMPARE(error.message(), QStringLiteral("OpenAIContentPart: unknown type 'input_audio'"));
        }
    }

    void chunks_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("decodes");
        // The choices list has to be present but may be empty, as in a chunk that only brings the
        // usage.
        QTest::newRow("empty choices with usage")
            << QByteArray(R"({"choices":[],"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})")
            << true;
        QTest::newRow("null usage") << QByteArray(R"({"choices":[],"usage":null})") << true;
        // A null usage counts as none, but a usage object with missing counts makes the whole
        // chunk fail instead of being read in part.
        QTest::newRow("usage with one count") << QByteArray(R"({"choices":[],"usage":{"prompt_tokens":1}})") << false;
        QTest::newRow("no choices") << QByteArray(R"({"usage":{"prompt_tokens":1,"completion_tokens":2}})") << false;
        QTest::newRow("choice without delta")
            << QByteArray(R"({"choices":[{"index":0,"finish_reason":"stop"}]})") << false;
        QTest::newRow("null content and reasoning")
            << QByteArray(R"({"choices":[{"delta":{"content":null,"reasoning_content":"hm"},"finish_reason":null}]})")
            << true;
        // The index of a tool-call delta may be missing, but if it is there it must be a number:
        // the next row's "0" in quotes is rejected.
        QTest::newRow("tool-call delta without index")
            << QByteArray(R"({"choices":[{"delta":{"tool_calls":[{"id":"c","function":{"name":"n"}}]}}]})") << true;
        QTest::newRow("tool-call delta with a text index")
            << QByteArray(R"({"choices":[{"delta":{"tool_calls":[{"index":"0"}]}}]})") << false;
        // An optional field may be absent or null, as the content is in an earlier row. A value of
        // another type, here false, fails the chunk and is not treated as absent.
        QTest::newRow("refusal of the wrong type")
            << QByteArray(R"({"choices":[{"delta":{"refusal":false}}]})") << false;
        QTest::newRow("content of the wrong type") << QByteArray(R"({"choices":[{"delta":{"content":5}}]})") << false;
        QTest::newRow("not an object") << QByteArray("[]") << false;
    }

    void chunks()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, decodes);
        // Both readers are held to the same verdict, so a shortcut in decodeChunk() cannot accept
        // a payload that the general decoder turns down.
        QCOMPARE(OpenAIWire::decode<OpenAIChunk>(payload).has_value(), decodes);
        QCOMPARE(OpenAIWire::decodeChunk(payload).has_value(), decodes);
    }

    void decodedValues()
    {
        const auto chunk = OpenAIWire::decode<OpenAIChunk>(
            R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Hi","tool_calls":[{"index":2,"id":"c","type":"function","function":{"name":"n","arguments":"{}"}}]},"finish_reason":"tool_calls"}],"usage":null})");
        QVERIFY(chunk && !chunk->usage);
        QCOMPARE(chunk->choices.size(), 1);
        const OpenAIChoice &choice = chunk->choices.first();
        QCOMPARE(choice.delta.content, std::optional<QString>(QStringLiteral("Hi")));
        QCOMPARE(choice.finishReason, std::optional<QString>(QStringLiteral("tool_calls")));
        const OpenAIToolCallDelta &call = choice.delta.toolCalls->first();
        // The index comes from the payload: this call is first in its list, at position 0, yet
        // must report 2.
        QCOMPARE(call.index, std::optional<qint64>(2));
        QCOMPARE(call.function->arguments, std::optional<QString>(QStringLiteral("{}")));

        // An error reply needs its message, while the type is optional. The reverse case below, a
        // type without a message, does not decode.
        const auto error = OpenAIWire::decode<OpenAIErrorResponse>(R"({"error":{"message":"m"}})");
        QVERIFY(error && !error->error.type);
        QCOMPARE(error->error.message, QStringLiteral("m"));
        QVERIFY(!OpenAIWire::decode<OpenAIErrorResponse>(R"({"error":{"type":"t"}})"));

        QCOMPARE(OpenAIWire::stopReason(QStringLiteral("tool_calls")), StopReason::ToolUse);
        QCOMPARE(OpenAIWire::stopReason(QStringLiteral("length")), StopReason::MaxTokens);
        QCOMPARE(OpenAIWire::stopReason(QStringLiteral("stop")), StopReason::EndTurn);
        // A filtered reply has no stop reason of its own here: it ends the turn just like "stop".
        QCOMPARE(OpenAIWire::stopReason(QStringLiteral("content_filter")), StopReason::EndTurn);
    }

    void chatCompletionsURL_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("url");
        QTest::newRow("host only") << "https://api.openai.com"
                                   << "https://api.openai.com/v1/chat/completions";
        // The slash at the end must not be doubled in front of v1, so this row expects the same
        // URL as the one before.
        QTest::newRow("trailing slash") << "https://api.openai.com/"
                                        << "https://api.openai.com/v1/chat/completions";
        QTest::newRow("path kept in front") << "https://api.groq.com/openai"
                                            << "https://api.groq.com/openai/v1/chat/completions";
    }

    void chatCompletionsURL()
    {
        QFETCH(QString, base);
        QFETCH(QString, url);
        QCOMPARE(OpenAIWire::chatCompletionsURL(QUrl(base)).toString(), url);
    }

    void fastChunkDecodingMatchesTheFullParser_data()
    {
        QTest::addColumn<QByteArray>("payload");
        RecordedStream::addPayloadRows(QStringLiteral("openai"), QStringLiteral("chunk_payloads.txt"));
    }

    // The one-pass reader must give exactly what the full decoder gives, or leave it to it.
    void fastChunkDecodingMatchesTheFullParser()
    {
        QFETCH(QByteArray, payload);
        const auto fast = OpenAIWire::decodeChunk(payload);
        const auto full = OpenAIWire::decode<OpenAIChunk>(payload);
        QCOMPARE(fast.has_value(), full.has_value());
        // The comparison above leaves the slot when it fails, so at this point either both readers
        // hold a value or neither does, and reading *full is in order.
        if (fast)
            QVERIFY(*fast == *full);
    }
};

// The tests need an event loop but no windows, hence the main without a GUI. The .moc include has
// to follow because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestOpenAIWireFormat)
#include "tst_OpenAIWireFormat.moc"
