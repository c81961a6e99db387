/*
 * Checks that a provider kept across requests, with whatever it has cached, builds the same bodies
 * as encoding the conversation from scratch. wireOf() pairs the two ways for one provider: a
 * closure that keeps an instance alive and calls prepareRequest() on it, and one that encodes the
 * complete message list. One slot changes a conversation step by step and compares both after each
 * change, the other follows the byte buffers of successive bodies. The steps inside a slot depend
 * on their order, because the state left by one request is what the next one is tested against.
 */
#include "providers/AnthropicProvider.h"
#include "providers/GeminiProvider.h"
#include "providers/OllamaProvider.h"
#include "providers/OpenAIProvider.h"
#include "support/TestEnvironment.h"

#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace kestrune;
using namespace kestrune::test;

namespace {

using Body = std::function<QByteArray(const QList<Message> &)>;

// A body that does not parse is reported by its first 200 bytes and becomes an empty object.
// check() refuses empty objects, so two broken bodies cannot pass as equal.
QJsonObject parsed(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("not JSON: %s", body.left(200).constData());
    return document.object();
}

// No request is sent in these tests, the providers only prepare them, so nothing has to listen at
// this address.
const QUrl local(QStringLiteral("http://127.0.0.1:9"));
const std::optional<QString> systemPrompt = QStringLiteral("Be brief.");

ToolDefinition readTool()
{
    ToolDefinition tool;
    tool.name = QStringLiteral("file_read");
    tool.description = QStringLiteral("Reads a file");
    tool.inputSchema.properties.insert(QStringLiteral("path"), ToolPropertySchema {QStringLiteral("string"), QStringLiteral("The file"), std::nullopt, {}});
    tool.inputSchema.required = {QStringLiteral("path")};
    return tool;
}

// One provider kept across requests (its cache warm), and the request encoded whole, as one
// JSON document, with nothing kept.
struct Wire {
    Body cached;
    Body reference;
};

// The closure holds the provider by shared pointer, so each call, and each copy of the
// std::function, reaches the same instance. Building the provider inside the lambda would start
// with a cold cache every time and the test would compare nothing of interest.
template <typename Provider> Body kept(std::shared_ptr<Provider> provider)
{
    return [provider](const QList<Message> &messages) {
        return provider->prepareRequest(messages, systemPrompt, {readTool()}, QStringLiteral("m"), 1024).body;
    };
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The prompt, tool, model "m" and limit 1024 must be the same here as in kept(), or the two bodies
// would differ for reasons unrelated to the cache.
Wire wireOf(const QString &name)
{
    const QString key = QStringLiteral("sk-test");
    const QList<ToolDefinition> tools {readTool()};
    if (name == QLatin1String("anthropic"))
        return {kept(std::make_shared<AnthropicProvider>(name, name, key, local)), [tools](const QList<Message> &m) {
                    return AnthropicProvider::makeRequest(m, systemPrompt, tools, QStringLiteral("m"), 1024).encode();
                }};
    if (name == QLatin1String("openai")) {
        auto provider = std::make_shared<OpenAIProvider>(name, name, key, local);
        // makeRequest() is called on an instance here, so both closures share the one provider.
        // For the other providers the reference comes from a static call.
        return {kept(provider), [provider, tools](const QList<Message> &m) {
                    return provider->makeRequest(m, systemPrompt, tools, QStringLiteral("m"), 1024).encode();
                }};
    }
    // The model name is not passed because Gemini carries it in the URL and not in the body.
    if (name == QLatin1String("gemini"))
        return {kept(std::make_shared<GeminiProvider>(name, name, key, local)),
            [tools](const QList<Message> &m) { return GeminiProvider::makeRequest(m, systemPrompt, tools, 1024).encode(); }};
    // Reached for every name not matched above, so a new provider needs its branch before this
    // line. Ollama takes no key, and makeBody() gives an object that is still to be serialised.
    return {kept(std::make_shared<OllamaProvider>(name, name, local)), [tools](const QList<Message> &m) {
                return compact(OllamaProvider::makeBody(m, systemPrompt, tools, QStringLiteral("m"), 1024));
            }};
}

} // namespace

class TestEncodedMessageCache : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aWarmCacheSendsWhatAColdOneWould_data()
    {
        QTest::addColumn<QString>("wire");
        QTest::newRow("anthropic") << QStringLiteral("anthropic");
        QTest::newRow("openai") << QStringLiteral("openai");
        QTest::newRow("gemini") << QStringLiteral("gemini");
        QTest::newRow("ollama") << QStringLiteral("ollama");
    }

    // Each request of a changing conversation through one provider equals the conversation
    // encoded whole with nothing kept: growing, edited in place under the same id, cut, and (for Gemini,
    // whose tool results are named after their call) with the call a result answers removed.
    void aWarmCacheSendsWhatAColdOneWould()
    {
        QFETCH(QString, wire);
        TestEnvironment env;
        const Wire w = wireOf(wire);
        const QUuid session = QUuid::createUuid();
        QList<Message> conversation {Message::text(session, MessageRole::User, QStringLiteral("Read notes.txt"))};
        // Each call sends the conversation through the kept provider once more and so moves its
        // cache on. It returns a bool and leaves QVERIFY to the caller, so that a failure is
        // reported at the step that caused it.
        const auto check = [&](const char *step) {
            const QJsonObject cached = parsed(w.cached(conversation));
            const QJsonObject reference = parsed(w.reference(conversation));
            if (cached != reference)
                qWarning("%s\ncached:    %s\nreference: %s", step, QJsonDocument(cached).toJson(QJsonDocument::Compact).constData(),
                    QJsonDocument(reference).toJson(QJsonDocument::Compact).constData());
            return cached == reference && !cached.isEmpty();
        };
        QVERIFY(check("first"));
        conversation.append(Message::make(session, MessageRole::Assistant,
            {TextBlock {QStringLiteral("Reading it.")},
                ToolUseBlock {QStringLiteral("call_1"), QStringLiteral("file_read"), QStringLiteral("{\"path\":\"notes.txt\"}")}}));
        // The quotes, the line break, the accented letter and the U+2028 separator test string
        // escaping: both ways of encoding must give the same text once parsed.
        conversation.append(Message::make(session, MessageRole::Tool,
            {ToolResultBlock {QStringLiteral("call_1"), QStringLiteral("line one\n\"quoted\" \u00e9\u2028"), false}}));
        conversation.append(Message::text(session, MessageRole::Assistant, QStringLiteral("It says line one.")));
        QVERIFY(check("grown"));
        QVERIFY(check("same again"));
        // Only the content of the closing assistant message is replaced, so its id stays as it
        // was. A cache that looked at ids alone would send the old sentence.
        conversation[3].content = {TextBlock {QStringLiteral("It says: line one.")}};
        QVERIFY(check("edited in place"));
        // Looks at the bytes themselves, independently of the reference: the new wording is there
        // and the old one is gone.
        const QByteArray edited = w.cached(conversation);
        QVERIFY(edited.contains("It says: line one."));
        QVERIFY(!edited.contains("It says line one."));
        // The result message is untouched, yet for Gemini its encoding has to change: with the
        // call gone, its function response can no longer be named file_read.
        conversation.removeAt(1); // the call goes; its result stays
        QVERIFY(check("call removed"));
        conversation.clear();
        QVERIFY(check("empty"));
        // The list is no longer empty, but Gemini, for one, sends nothing of a stored system
        // message.
        conversation.append(Message::text(session, MessageRole::System, QStringLiteral("ignored")));
        QVERIFY(check("only a system message"));
    }

    // A body the caller still holds (its request in flight) is never written into by the next
    // request; once let go, its buffer carries the next body.
    void aHeldBodyIsNeverWrittenOver()
    {
        TestEnvironment env;
        const Wire w = wireOf(QStringLiteral("openai"));
        const QUuid session = QUuid::createUuid();
        QList<Message> conversation {Message::text(session, MessageRole::User, QStringLiteral("First"))};
        const QByteArray held = w.cached(conversation);
        // Built from pointer and size to force a deep copy. A plain copy would share the buffer of
        // held, change along with it, and so hide an overwrite.
        const QByteArray heldCopy(held.constData(), held.size());
        conversation.append(Message::text(session, MessageRole::Assistant, QStringLiteral("Second")));
        QByteArray next = w.cached(conversation);
        QCOMPARE(held, heldCopy);
        QVERIFY(next.constData() != held.constData());
        QCOMPARE(parsed(next), parsed(w.reference(conversation)));

        // Only the address is kept, for comparison, and it is not read through after the release.
        // Clearing next drops the caller's share of the buffer, which is what lets the provider
        // use it again.
        const char *released = next.constData();
        next = QByteArray();
        conversation.append(Message::text(session, MessageRole::User, QStringLiteral("Third")));
        const QByteArray third = w.cached(conversation);
        // Cast to void pointers because QCOMPARE compares two char pointers as strings. The third
        // body is longer than the second, yet must start at the same address.
        QCOMPARE(static_cast<const void *>(third.constData()), static_cast<const void *>(released));
        QCOMPARE(parsed(third), parsed(w.reference(conversation)));
        QCOMPARE(held, heldCopy);
    }
};

QTEST_GUILESS_MAIN(TestEncodedMessageCache)
#include "tst_EncodedMessageCache.moc"
