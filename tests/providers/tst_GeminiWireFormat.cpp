/*
 * Checks how Gemini requests, replies and stream chunks turn into JSON and back, without any
 * network. Hand-written JSON literals are compared with what the value types' toJson and fromJson
 * and the GeminiWire functions give. Table-driven tests come in pairs: a slot ending in _data
 * declares columns and rows, and Qt Test runs the slot of the same name once per row, which
 * fetches the columns by name. Chunk payloads go through both decode and decodeChunk, and the two
 * have to agree on whether a payload is accepted.
 */
#include "core/KestruneError.h"
#include "providers/GeminiWireFormat.h"
#include "support/RecordedStream.h"

#include <QCborArray>
#include <QCborMap>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// A malformed literal gives an empty object here, not a parse error, so a typo in a test's JSON
// shows up as a puzzling mismatch. Comparing the resulting objects ignores member order and
// whitespace.
QJsonObject parsed(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestGeminiWireFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestKeys()
    {
        // The contents key is written even with no messages, while the members left unset add no
        // key at all.
        QCOMPARE(GeminiRequest {}.toJson(), (QJsonObject {{"contents", QJsonArray {}}}));
        // This looks for any space in the bytes, which works as a test of compact output because
        // an empty request holds no text that could contain one.
        QVERIFY(!GeminiRequest {}.encode().contains(' '));

        // Absent and empty arguments are different on the wire: nullopt leaves the args key out,
        // an empty map writes "args":{}.
        const GeminiFunctionCall bare {QStringLiteral("now"), std::nullopt};
        QCOMPARE(bare.toJson(), (QJsonObject {{"name", "now"}}));
        const GeminiFunctionCall empty {QStringLiteral("now"), GeminiJsonMap {}};
        QCOMPARE(empty.toJson(), (QJsonObject {{"name", "now"}, {"args", QJsonObject {}}}));

        GeminiSchema schema;
        // The property has only its type set, so the expected object shows that its other two
        // members leave no trace. The outer "type":"object" comes from the schema's default, as
        // the test never sets it.
        schema.properties = QMap<QString, GeminiPropertySchema> {
            {QStringLiteral("q"), GeminiPropertySchema {QStringLiteral("string"), std::nullopt, {}}}};
        QCOMPARE(schema.toJson(),
            (QJsonObject {{"type", "object"}, {"properties", QJsonObject {{"q", QJsonObject {{"type", "string"}}}}}}));
    }

    void contentRoundTrip()
    {
        // The values are picked to catch type changes on the way through JSON: a null inside a
        // list, a fraction, a Boolean, and the string "7", which must not turn into the number 7.
        QCborMap nested;
        nested.insert(QStringLiteral("list"), QCborArray {QCborValue(QCborValue::Null), 2.5, QStringLiteral("7")});
        nested.insert(QStringLiteral("ok"), true);
        const GeminiContent content {QStringLiteral("model"),
            {GeminiPart {QStringLiteral("hi")},
                GeminiPart {GeminiFunctionCall {QStringLiteral("f"),
                    GeminiJsonMap {{QStringLiteral("n"), AnyCodable(QCborValue(7))},
                        {QStringLiteral("nested"), AnyCodable(nested)}}}},
                GeminiPart {GeminiFunctionResponse {QStringLiteral("f"),
                    {{QStringLiteral("output"), AnyCodable(QCborValue(QStringLiteral("done")))}}}}}};
        // A copy takes the optional members, so that content stays without them and can be used
        // further down to check that their keys are left out.
        GeminiContent marked = content;
        // The signature contains +, / and =, and has to come out character for character.
        marked.parts[1].thoughtSignature = QStringLiteral("c2ln+/==");
        // std::get throws std::bad_variant_access if the part holds another type, so these indexes
        // depend on the order in which content was built: text, call, response.
        std::get<GeminiFunctionCall>(marked.parts[1].part).id = QStringLiteral("fc1");
        std::get<GeminiFunctionResponse>(marked.parts[2].part).id = QStringLiteral("fc1");
        // The thought goes at the end so that the call and the response keep indexes 1 and 2.
        marked.parts.append(GeminiPart {QStringLiteral("why"), true});
        const QJsonArray markedParts = marked.toJson().value("parts").toArray();
        // The signature sits beside functionCall in the part, whereas the id goes inside the call.
        QCOMPARE(markedParts.at(1).toObject(),
            parsed(R"({"functionCall":{"id":"fc1","name":"f","args":{"n":7,"nested":{"ok":true,"list":[null,2.5,"7"]}}},
                "thoughtSignature":"c2ln+/=="})"));
        QCOMPARE(markedParts.at(2).toObject().value("functionResponse").toObject().value("id"), QJsonValue("fc1"));
        QCOMPARE(markedParts.at(3).toObject(), parsed(R"({"text":"why","thought":true})"));
        QCOMPARE(GeminiContent::fromJson(marked.toJson()), marked);
        const QJsonObject json = content.toJson();
        // Whole objects are compared, so a stray id or thoughtSignature key on the unmarked call
        // would fail here.
        QCOMPARE(json.value("parts").toArray().at(1).toObject(),
            parsed(R"({"functionCall":{"name":"f","args":{"n":7,"nested":{"ok":true,"list":[null,2.5,"7"]}}}})"));
        QCOMPARE(GeminiContent::fromJson(json), content);
        const GeminiContent decoded = GeminiContent::fromJson(json);
        const AnyCodable n = std::get<GeminiFunctionCall>(decoded.parts.at(1).part).args->value(QStringLiteral("n"));
        // Asks for the CBOR type directly: JSON has one number type, and 7 must come back as an
        // integer, whatever AnyCodable's own comparison makes of 7 and 7.0.
        QVERIFY(n.value.isInteger());
    }

    // A null text or functionCall counts as absent, so another member may still supply the part. A
    // member of the wrong type is an error even when a usable one stands beside it.
    void partDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error"); // empty when it decodes
        // The quotes in the message are empty because the part has none of the member names the
        // decoder looks for; the unfamiliar name itself is not reported.
        QTest::newRow("inline data") << QByteArray(R"({"inlineData":{"mimeType":"image/png","data":"AA"}})")
                                     << "GeminiPart: unknown type ''";
        QTest::newRow("null text") << QByteArray(R"({"text":null})") << "GeminiPart: unknown type 'text'";
        // Null members cannot supply the part but are still named in the message, text first,
        // which is not QJsonObject's sorted key order.
        QTest::newRow("null text and call")
            << QByteArray(R"({"text":null,"functionCall":null})") << "GeminiPart: unknown type 'text, functionCall'";
        QTest::newRow("number under text")
            << QByteArray(R"({"text":5,"functionCall":{"name":"f"}})") << R"(Missing or mistyped member "text")";
        // Having both members is accepted. The row does not settle which of them becomes the part.
        QTest::newRow("text beside a call") << QByteArray(R"({"text":"t","functionCall":{"name":"f"}})") << QString();
        QTest::newRow("null text beside a call")
            << QByteArray(R"({"text":null,"functionCall":{"name":"f"}})") << QString();
        QTest::newRow("thought with a signature")
            << QByteArray(R"({"text":"t","thought":true,"thoughtSignature":"c2ln"})") << QString();
        QTest::newRow("thought not a Boolean")
            << QByteArray(R"({"text":"t","thought":1})") << R"(Missing or mistyped member "thought")";
        QTest::newRow("signature not text") << QByteArray(R"({"functionCall":{"name":"f"},"thoughtSignature":{}})")
                                            << R"(Missing or mistyped member "thoughtSignature")";
        QTest::newRow("call id not text")
            << QByteArray(R"({"functionCall":{"name":"f","id":3}})") << R"(Missing or mistyped member "id")";
        QTest::newRow("call without a name")
            << QByteArray(R"({"functionCall":{"args":{}}})") << R"(Missing or mistyped member "name")";
    }

    // Rows with an empty error must decode; the others must throw with exactly that message. If a
    // good row throws, the last comparison fails and prints the message.
    void partDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        try {
            GeminiPart::fromJson(parsed(json));
            QVERIFY2(error.isEmpty(), "decoded a part that should fail");
        } catch (const KestruneError &thrown) {
            QCOMPARE(thrown.message(), error);
        }
    }

    void chunks_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("decodes");
        // The part list may be missing or empty, but once the key is there it must hold an array,
        // as the row with an object shows.
        QTest::newRow("content with role but no parts")
            << QByteArray(R"({"candidates":[{"content":{"role":"model"},"finishReason":"STOP"}]})") << true;
        QTest::newRow("content with an empty part list")
            << QByteArray(R"({"candidates":[{"content":{"parts":[],"role":"model"}}]})") << true;
        QTest::newRow("parts of the wrong type")
            << QByteArray(R"({"candidates":[{"content":{"parts":{},"role":"model"}}]})") << false;
        QTest::newRow("candidate without content") << QByteArray(R"({"candidates":[{"finishReason":"STOP"}]})") << true;
        // Counts the decoder has no use for are ignored, and a chunk needs no candidates.
        QTest::newRow("usage only, with extra counts")
            << QByteArray(R"({"usageMetadata":{"promptTokenCount":3,"totalTokenCount":9,"cachedContentTokenCount":1}})")
            << true;
        // One unknown part rejects the whole chunk, including the good text before it.
        QTest::newRow("unknown part kind")
            << QByteArray(R"({"candidates":[{"content":{"parts":[{"text":"a"},{"executableCode":{"code":"1"}}]}}]})")
            << false;
        // A count written as the string "3" is not converted to a number.
        QTest::newRow("mistyped count") << QByteArray(R"({"usageMetadata":{"promptTokenCount":"3"}})") << false;
        QTest::newRow("prompt feedback") << QByteArray(R"({"promptFeedback":{"blockReason":"SAFETY"}})") << true;
    }

    void chunks()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, decodes);
        QCOMPARE(GeminiWire::decode<GeminiStreamChunk>(payload).has_value(), decodes);
        QCOMPARE(GeminiWire::decodeChunk(payload).has_value(), decodes);
    }

    void errorBodies()
    {
        const auto error = GeminiWire::decode<GeminiErrorResponse>(
            R"({"error":{"code":400,"message":"Bad","status":"INVALID_ARGUMENT"}})");
        // Stops the test here when decoding failed, because the next lines dereference the
        // optional.
        QVERIFY(error);
        QCOMPARE(error->error.code, 400);
        QCOMPARE(error->error.message, QStringLiteral("Bad"));
        // Neither incomplete body decodes: the first has no code, the second no message, and both
        // leave out status.
        QVERIFY(!GeminiWire::decode<GeminiErrorResponse>(R"({"error":{"message":"Bad"}})"));
        QVERIFY(!GeminiWire::decode<GeminiErrorResponse>(R"({"error":{"code":400}})"));
    }

    void streamURL_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("url");
        QTest::newRow("endpoint") << "https://generativelanguage.googleapis.com"
                                  << "gemini-2.5-pro"
                                  << "https://generativelanguage.googleapis.com/v1beta/models/"
                                     "gemini-2.5-pro:streamGenerateContent?alt=sse";
        // Only scheme, host and port survive from the base address: /x and key=1 are gone from the
        // result.
        QTest::newRow("path and query replaced") << "http://127.0.0.1:9/x?key=1"
                                                 << "m"
                                                 << "http://127.0.0.1:9/v1beta/models/m:streamGenerateContent?alt=sse";
        // The slash, question mark and hash become %2F, %3F and %23, so a model id cannot add a
        // path segment or begin a query or fragment.
        QTest::newRow("model id kept in one segment")
            << "https://h"
            << "../x?y#z"
            << "https://h/v1beta/models/..%2Fx%3Fy%23z:streamGenerateContent?alt=sse";
        QTest::newRow("no host") << ""
                                 << "m"
                                 << "";
    }

    void streamURL()
    {
        QFETCH(QString, base);
        QFETCH(QString, model);
        QFETCH(QString, url);
        const std::optional<QUrl> formed = GeminiWire::streamURL(QUrl(base), model);
        // A missing URL is compared as an empty string, which is what the row without a host
        // expects. FullyEncoded keeps the percent escapes visible in the comparison.
        QCOMPARE(formed ? formed->toString(QUrl::FullyEncoded) : QString(), url);
    }

    // Unsupported keywords must go at each depth, so the sample nests schemas under properties,
    // items and anyOf. Here $schema, additionalProperties, exclusiveMaximum and const disappear,
    // while minimum, minItems, format and default stay.
    void schemaConversion()
    {
        const QJsonObject schema = parsed(R"({
            "type":"object","description":"d","title":"T","$schema":"x","additionalProperties":false,
            "properties":{"a":{"type":"array","items":{"type":"object","properties":{"b":{"type":"integer",
                "minimum":1,"exclusiveMaximum":9}},"additionalProperties":false},"minItems":1},
                "c":{"anyOf":[{"type":"string","format":"date-time","const":"z"},{"type":"null"}],"default":"now"}},
            "required":["a"]})");
        const QJsonObject expected = parsed(R"({
            "type":"object","description":"d","title":"T",
            "properties":{"a":{"type":"array","items":{"type":"object","properties":{"b":{"type":"integer",
                "minimum":1}}},"minItems":1},
                "c":{"anyOf":[{"type":"string","format":"date-time"},{"type":"null"}],"default":"now"}},
            "required":["a"]})");
        QCOMPARE(GeminiWire::schemaForGemini(schema), expected);
    }

    void fastChunkDecodingMatchesTheFullParser_data()
    {
        QTest::addColumn<QByteArray>("payload");
        // Adds the recorded payloads as rows of the column declared above, so the column has to
        // exist first.
        RecordedStream::addPayloadRows(QStringLiteral("gemini"), QStringLiteral("chunk_payloads.txt"));
    }

    // The one-pass reader must give exactly what the full decoder gives, or leave it to it.
    void fastChunkDecodingMatchesTheFullParser()
    {
        QFETCH(QByteArray, payload);
        const auto fast = GeminiWire::decodeChunk(payload);
        const auto full = GeminiWire::decode<GeminiStreamChunk>(payload);
        // Comparing has_value first also protects the dereference below: once this passes, a value
        // in fast means there is one in full.
        QCOMPARE(fast.has_value(), full.has_value());
        if (fast)
            QVERIFY(*fast == *full);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include has to follow
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestGeminiWireFormat)
#include "tst_GeminiWireFormat.moc"
