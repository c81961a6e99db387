/*
 * Checks both directions of the Anthropic wire types: requests, tools and content blocks are built
 * here and compared as JSON, while stream payloads written as raw JSON are decoded and judged by
 * whether a value comes out and what it holds. Comparisons are made on parsed JSON objects, so
 * member order and spacing in the encoded bytes do not count. The data-driven slots take their
 * rows from the slot of the same name ending in _data, which QtTest runs first. The class has no
 * fields, so a slot can be run alone or moved without affecting the others.
 */
#include "core/KestruneError.h"
#include "providers/AnthropicWireFormat.h"
#include "support/RecordedStream.h"

#include <QCborMap>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Goes through the bytes of encode(), so the tests see what would be sent and not an object on its
// way there. Bytes that are not a JSON object come back as an empty object, which then fails the
// key comparisons.
QJsonObject encoded(const AnthropicRequest &request)
{
    return QJsonDocument::fromJson(request.encode()).object();
}

// Sorted so that comparing two lists amounts to comparing two sets of keys: an extra member fails
// the test just as a missing one does.
QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// Fills in only properties and required. The schema's "type", which toolSchemas() expects to be
// "object", therefore does not come from this helper.
AnthropicTool toolWith(QMap<QString, AnthropicPropertySchema> properties, QStringList required)
{
    AnthropicTool tool {QStringLiteral("t"), QStringLiteral("d"), {}};
    tool.inputSchema.properties = std::move(properties);
    tool.inputSchema.required = std::move(required);
    return tool;
}

} // namespace

class TestAnthropicWireFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestKeys()
    {
        AnthropicRequest bare {QStringLiteral("claude-x"), 4096, std::nullopt, {}, std::nullopt, true};
        const QJsonObject plain = encoded(bare);
        // With both optionals unset exactly four keys remain, so an unset system or tools leaves
        // its key out altogether and is not written as null.
        QCOMPARE(sortedKeys(plain), (QStringList {"max_tokens", "messages", "model", "stream"}));
        QCOMPARE(plain.value("model").toString(), QStringLiteral("claude-x"));
        QCOMPARE(plain.value("max_tokens").toInteger(), 4096);
        QCOMPARE(plain.value("stream").toBool(), true);
        // toArray() gives an empty array for a missing member too; it is the key list above that
        // shows "messages" is written even when there are none.
        QVERIFY(plain.value("messages").toArray().isEmpty());

        AnthropicRequest full = bare;
        // Being set is what counts, not having text: a system prompt that holds an empty string is
        // still sent, as "". The isString() check below is needed because toString() would also
        // turn a missing member into an empty string.
        full.system = QString();
        full.tools = QList<AnthropicTool> {toolWith({}, {})};
        const QJsonObject json = encoded(full);
        QVERIFY(json.value("system").isString());
        QCOMPARE(json.value("system").toString(), QString());
        QCOMPARE(json.value("tools").toArray().size(), 1);
    }

    void toolSchemas()
    {
        // A tool without parameters still carries a complete schema: an empty "properties" object
        // and an empty "required" array. The type checks come before the emptiness checks because
        // toObject() and toArray() also give empty values when the member is missing.
        const QJsonObject empty = toolWith({}, {}).toJson();
        QCOMPARE(empty.value("name").toString(), QStringLiteral("t"));
        QCOMPARE(empty.value("description").toString(), QStringLiteral("d"));
        const QJsonObject emptySchema = empty.value("input_schema").toObject();
        QCOMPARE(emptySchema.value("type").toString(), QStringLiteral("object"));
        QVERIFY(emptySchema.value("properties").isObject() && emptySchema.value("properties").toObject().isEmpty());
        QVERIFY(emptySchema.value("required").isArray() && emptySchema.value("required").toArray().isEmpty());

        QJsonObject items {{"type", "string"}};
        // The last member holds schema keywords without a field of their own. They are written
        // beside "type" and "description", not nested, so this property comes out with four
        // members. Its unset value list must leave "enum" out.
        AnthropicPropertySchema list {QStringLiteral("array"), QStringLiteral("paths"), std::nullopt,
            QJsonObject {{"items", items}, {"minItems", 1}}};
        AnthropicPropertySchema mode {
            QStringLiteral("string"), QStringLiteral("mode"), QStringList {"read", "write", "append"}, {}};
        AnthropicPropertySchema none {QStringLiteral("string"), QStringLiteral("no values"), QStringList {}, {}};
        const QJsonObject schema = toolWith({{"paths", list}, {"mode", mode}, {"none", none}}, {"paths", "mode"})
                                       .toJson()
                                       .value("input_schema")
                                       .toObject();
        const QJsonObject props = schema.value("properties").toObject();
        QCOMPARE(props.value("paths").toObject(),
            (QJsonObject {{"type", "array"}, {"description", "paths"}, {"items", items}, {"minItems", 1}}));
        QVERIFY(!props.value("paths").toObject().contains("enum"));
        QCOMPARE(props.value("mode").toObject().value("enum").toArray(), (QJsonArray {"read", "write", "append"}));
        QCOMPARE(props.value("none").toObject().value("enum").toArray(), QJsonArray());
        // Array comparison is sensitive to order, so this also holds "required" to the order
        // given, paths before mode, whatever order the property map uses.
        QCOMPARE(schema.value("required").toArray(), (QJsonArray {"paths", "mode"}));
    }

    void contentBlocks()
    {
        const AnthropicContentBlock ok {
            AnthropicToolResultBlock {QStringLiteral("toolu_1"), QStringLiteral("fine"), std::nullopt}};
        // Comparing the whole object shows that an unset error flag adds no "is_error" member.
        QCOMPARE(ok.toJson(), (QJsonObject {{"type", "tool_result"}, {"tool_use_id", "toolu_1"}, {"content", "fine"}}));
        const AnthropicContentBlock failed {
            AnthropicToolResultBlock {QStringLiteral("toolu_2"), QStringLiteral("bad"), true}};
        // Compared as a QJsonValue because a missing member is Undefined and so unequal to true.
        QCOMPARE(failed.toJson().value("is_error"), QJsonValue(true));

        const AnthropicContentBlock image {
            AnthropicImageBlock {{QStringLiteral("base64"), QStringLiteral("image/png"), QStringLiteral("iVBO")}}};
        QCOMPARE(image.toJson(),
            (QJsonObject {{"type", "image"},
                {"source", QJsonObject {{"type", "base64"}, {"media_type", "image/png"}, {"data", "iVBO"}}}}));

        // Tool input is held as CBOR, where 20 is an integer. It has to come out as the plain JSON
        // number 20 inside an ordinary "input" object, not as a quoted string of JSON.
        QCborMap input;
        input.insert(QStringLiteral("path"), QStringLiteral("/tmp/a"));
        input.insert(QStringLiteral("limit"), 20);
        // One message holds each block kind used in this slot, a successful and a failed result
        // among them, plus a text block with no text, which must survive as well. The tool use
        // sits at index 1, where the checks below look for it.
        const AnthropicMessage message {QStringLiteral("assistant"),
            {AnthropicContentBlock {AnthropicTextBlock {QString()}},
                AnthropicContentBlock {
                    AnthropicToolUseBlock {QStringLiteral("toolu_3"), QStringLiteral("file_read"), AnyCodable(input)}},
                ok, failed, image}};
        const QJsonObject json = message.toJson();
        QCOMPARE(json.value("content").toArray().at(1).toObject().value("input").toObject(),
            (QJsonObject {{"path", "/tmp/a"}, {"limit", 20}}));
        // The round trip is judged by encoding the decoded message again and comparing JSON, which
        // covers all five blocks at once. The variant check before it makes sure that the tool use
        // was read back as its own type.
        const AnthropicMessage decoded = AnthropicMessage::fromJson(json);
        QCOMPARE(decoded.role, message.role);
        QCOMPARE(decoded.content.size(), 5);
        QVERIFY(std::holds_alternative<AnthropicToolUseBlock>(decoded.content.at(1).block));
        QCOMPARE(decoded.toJson(), json);
    }

    void contentBlockOfUnknownKind()
    {
        // Caught by hand because the message is checked too: it must name the type that was not
        // recognised. Block decoding reports failure by throwing, unlike AnthropicWire::decode()
        // in the stream tests, which gives back an empty result.
        try {
            AnthropicContentBlock::fromJson(QJsonObject {{"type", "video"}, {"url", "x"}});
            QFAIL("decoded an unknown block kind");
        } catch (const KestruneError &error) {
            QCOMPARE(error.message(), QStringLiteral("Unknown content block type: video"));
        }
        // Every member but is_error is required.
        QVERIFY_THROWS_EXCEPTION(KestruneError,
            AnthropicContentBlock::fromJson(QJsonObject {{"type", "tool_use"}, {"id", "a"}, {"name", "b"}}));
    }

    void streamPayloads_data()
    {
        // The kind column picks the type that streamPayloads() decodes into. The payload does not
        // have to say it: the "start" row has no outer "type" and still decodes, so a caller must
        // know the event's kind beforehand.
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("start")
            << QByteArray("start")
            << QByteArray(R"({"message":{"id":"m","role":"assistant","usage":{"input_tokens":1,"output_tokens":2}}})")
            << true;
        QTest::newRow("start without id")
            << QByteArray("start") << QByteArray(R"({"message":{"role":"assistant"}})") << false;
        QTest::newRow("start without role") << QByteArray("start") << QByteArray(R"({"message":{"id":"m"}})") << false;
        // In a message start a usage object needs both counts, and one missing count fails the
        // entire payload. A message delta is looser: the row with only an output count decodes.
        QTest::newRow("start with half a usage")
            << QByteArray("start") << QByteArray(R"({"message":{"id":"m","role":"a","usage":{"output_tokens":2}}})")
            << false;
        // A null usage is treated like an absent one, not like a malformed one.
        QTest::newRow("start with null usage")
            << QByteArray("start") << QByteArray(R"({"message":{"id":"m","role":"a","usage":null}})") << true;
        QTest::newRow("delta with output count only")
            << QByteArray("delta") << QByteArray(R"({"delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":40}})")
            << true;
        QTest::newRow("delta without usage")
            << QByteArray("delta") << QByteArray(R"({"delta":{"stop_reason":"end_turn"}})") << true;
        // Counts are not converted: neither the string "40" nor the fraction 4.5 in the next row
        // is rounded or parsed into a number, and the payload is refused as a whole.
        QTest::newRow("delta with mistyped count")
            << QByteArray("delta") << QByteArray(R"({"delta":{},"usage":{"output_tokens":"40"}})") << false;
        QTest::newRow("delta with fractional count")
            << QByteArray("delta") << QByteArray(R"({"delta":{},"usage":{"output_tokens":4.5}})") << false;
        QTest::newRow("delta without delta")
            << QByteArray("delta") << QByteArray(R"({"usage":{"output_tokens":4}})") << false;
        QTest::newRow("text block start, bare")
            << QByteArray("block") << QByteArray(R"({"index":0,"content_block":{"type":"text"}})") << true;
        // A null "name" is accepted just as a missing one is, and the bare row above shows that
        // text, id and name may all be left out.
        QTest::newRow("text block start, all members")
            << QByteArray("block")
            << QByteArray(R"({"index":0,"content_block":{"type":"text","text":"","id":"x","name":null}})") << true;
        QTest::newRow("block start without index")
            << QByteArray("block") << QByteArray(R"({"content_block":{"type":"text"}})") << false;
        QTest::newRow("block delta") << QByteArray("blockDelta")
                                     << QByteArray(R"({"index":2,"delta":{"type":"text_delta","text":"hi"}})") << true;
        QTest::newRow("block delta with a number for text")
            << QByteArray("blockDelta") << QByteArray(R"({"index":2,"delta":{"type":"text_delta","text":5}})") << false;
        QTest::newRow("error") << QByteArray("error")
                               << QByteArray(R"({"type":"error","error":{"type":"x","message":"m"}})") << true;
        QTest::newRow("error without type")
            << QByteArray("error") << QByteArray(R"({"error":{"message":"m"}})") << false;
        // Input that is not JSON, or is JSON but not an object, must give an empty result. An
        // exception here would fail the row.
        QTest::newRow("not JSON") << QByteArray("error") << QByteArray("Overloaded") << false;
        QTest::newRow("JSON array") << QByteArray("delta") << QByteArray("[]") << false;
    }

    void streamPayloads()
    {
        // The decoded type is a template argument fixed at compile time, so the row's string has
        // to be mapped by this chain. A new kind needs a branch of its own, since decoded stays
        // false when none matches.
        QFETCH(QByteArray, kind);
        QFETCH(QByteArray, payload);
        QFETCH(bool, decodes);
        bool decoded = false;
        if (kind == "start")
            decoded = AnthropicWire::decode<AnthropicSSEMessageStart>(payload).has_value();
        else if (kind == "delta")
            decoded = AnthropicWire::decode<AnthropicSSEMessageDelta>(payload).has_value();
        else if (kind == "block")
            decoded = AnthropicWire::decode<AnthropicSSEContentBlockStart>(payload).has_value();
        else if (kind == "blockDelta")
            decoded = AnthropicWire::decode<AnthropicSSEContentBlockDelta>(payload).has_value();
        else if (kind == "error")
            decoded = AnthropicWire::decode<AnthropicErrorResponse>(payload).has_value();
        QCOMPARE(decoded, decodes);
    }

    void fastDeltaDecodingMatchesTheFullParser_data()
    {
        QTest::addColumn<QByteArray>("payload");
        RecordedStream::addPayloadRows(QStringLiteral("anthropic"), QStringLiteral("delta_payloads.txt"));
    }

    // The compact fast path must give exactly what the full decoder gives, or leave it to it.
    void fastDeltaDecodingMatchesTheFullParser()
    {
        QFETCH(QByteArray, payload);
        const auto fast = AnthropicWire::decodeContentBlockDelta(payload);
        const auto full = AnthropicWire::decode<AnthropicSSEContentBlockDelta>(payload);
        // Both must agree on whether there is a value at all, so decodeContentBlockDelta() may not
        // come back empty for a payload that the full decoder can read. Once this holds, testing
        // fast alone is enough before reading both.
        QCOMPARE(fast.has_value(), full.has_value());
        if (fast) {
            QCOMPARE(fast->index, full->index);
            QCOMPARE(fast->delta.type, full->delta.type);
            QCOMPARE(fast->delta.text, full->delta.text);
            QCOMPARE(fast->delta.partialJson, full->delta.partialJson);
        }
    }

    void decodedValues()
    {
        const auto delta = AnthropicWire::decode<AnthropicSSEMessageDelta>(
            R"({"type":"message_delta","delta":{"stop_reason":"max_tokens","stop_sequence":null},"usage":{"output_tokens":40}})");
        // QVERIFY leaves the slot on failure, which keeps the dereferences below from reaching an
        // empty value.
        QVERIFY(delta && delta->usage);
        QCOMPARE(delta->delta.stopReason, std::optional<QString>(QStringLiteral("max_tokens")));
        QCOMPARE(delta->usage->outputTokens, 40);
        // An input count that was not sent stays unset, so it can be told apart from a count of 0.
        QVERIFY(!delta->usage->inputTokens);
        QCOMPARE(AnthropicWire::stopReason(QStringLiteral("max_tokens")), StopReason::MaxTokens);
        QCOMPARE(AnthropicWire::stopReason(QStringLiteral("stop_sequence")), StopReason::StopSequence);
        // A reason without a mapping of its own, here "refusal", falls back to EndTurn.
        QCOMPARE(AnthropicWire::stopReason(QStringLiteral("refusal")), StopReason::EndTurn);
    }

    void messagesURL_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("url");
        // The rows settle how the path is joined: a base with or without a final slash gives a
        // single slash before v1, and a base that has its own port and path keeps both, so /proxy
        // becomes /proxy/v1/messages.
        QTest::newRow("host only") << "https://api.anthropic.com"
                                   << "https://api.anthropic.com/v1/messages";
        QTest::newRow("trailing slash") << "https://api.anthropic.com/"
                                        << "https://api.anthropic.com/v1/messages";
        QTest::newRow("path kept in front") << "http://127.0.0.1:8080/proxy"
                                            << "http://127.0.0.1:8080/proxy/v1/messages";
    }

    void messagesURL()
    {
        QFETCH(QString, base);
        QFETCH(QString, url);
        QCOMPARE(AnthropicWire::messagesURL(QUrl(base)).toString(), url);
        QCOMPARE(AnthropicWire::baseURL().toString(), QStringLiteral("https://api.anthropic.com"));
    }
};

QTEST_GUILESS_MAIN(TestAnthropicWireFormat)
#include "tst_AnthropicWireFormat.moc"
