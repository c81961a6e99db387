#include "core/ContentJsonReader.h"
#include "core/Message.h"

#include <QTest>

using namespace kestrune;

Q_DECLARE_METATYPE(QList<kestrune::ContentBlock>)

class TestContentJsonReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Whatever the encoder writes reads back the same without the full parser.
    void readsTheEncodersForm_data()
    {
        QTest::addColumn<QList<ContentBlock>>("content");
        QTest::newRow("empty") << QList<ContentBlock>();
        QTest::newRow("every kind") << QList<ContentBlock> {TextBlock {"Let me look."},
            ToolUseBlock {"toolu_1", "file_read", "{\"path\":\"/tmp/a b\"}"},
            ToolResultBlock {"toolu_1", "line 1\nline 2\ttab", false}, ToolResultBlock {"toolu_2", "", true},
            ImageBlock {"image/png", "iVBORw0KGgo+/=", QStringLiteral("shot.png")},
            ImageBlock {"image/jpeg", "AAAA", std::nullopt}};
        QTest::newRow("signed tool use") << QList<ContentBlock> {
            ToolUseBlock {"c1", "now", "{}", QStringLiteral("CiQB0e2K/b1+==")}, ToolUseBlock {"c2", "now", "{}"}};
        QTest::newRow("escapes") << QList<ContentBlock> {
            TextBlock {QStringLiteral("quote \" backslash \\ slash / cr \r ff \f bs \b nul ") + QChar(0) + QChar(1)}};
        QTest::newRow("beyond ASCII") << QList<ContentBlock> {
            TextBlock {QStringLiteral("h\u00e9llo \u2014 \U0001F600 \u0444\u0430\u0439\u043b")},
            ToolResultBlock {"t", QStringLiteral("\U0001F504 retry\n\u2028sep"), false}};
        QTest::newRow("text that looks like structure")
            << QList<ContentBlock> {TextBlock {"\",\"type\":\"text\"}]"}, TextBlock {"[{\"text\":"}};
    }

    void readsTheEncodersForm()
    {
        QFETCH(QList<ContentBlock>, content);
        const QByteArray json = encodeContent(content);
        const std::optional<QList<ContentBlock>> read = ContentJsonReader::read(json);
        QVERIFY2(read.has_value(), json.constData());
        QVERIFY(*read == content);
        QVERIFY(decodeContent(json) == content);
    }

    // Other forms are left to the full parser, which still reads them.
    void otherFormsFallBack_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QList<ContentBlock>>("content");
        const QList<ContentBlock> text {TextBlock {"a"}};
        QTest::newRow("other key order") << QByteArray("[{\"type\":\"text\",\"text\":\"a\"}]") << text;
        QTest::newRow("blanks") << QByteArray("[ {\"text\": \"a\", \"type\": \"text\"} ]") << text;
        QTest::newRow("extra member") << QByteArray("[{\"text\":\"a\",\"toolUse\":3,\"type\":\"text\"}]") << text;
        QTest::newRow("lone surrogate escape") << QByteArray("[{\"text\":\"\\ud800\",\"type\":\"text\"}]")
                                               << QList<ContentBlock> {TextBlock {QString(QChar(0xFFFD))}};
        QTest::newRow("null file name") << QByteArray(
            "[{\"image\":{\"data\":\"AA\",\"fileName\":null,\"mediaType\":\"image/png\"},\"type\":\"image\"}]")
                                        << QList<ContentBlock> {ImageBlock {"image/png", "AA", std::nullopt}};
        QTest::newRow("null provider signature") << QByteArray(
            "[{\"toolUse\":{\"id\":\"a\",\"input\":\"{}\",\"name\":\"b\",\"providerSignature\":null},"
            "\"type\":\"toolUse\"}]") << QList<ContentBlock> {ToolUseBlock {"a", "b", "{}"}};
    }

    void otherFormsFallBack()
    {
        QFETCH(QByteArray, json);
        QFETCH(QList<ContentBlock>, content);
        QVERIFY(!ContentJsonReader::read(json));
        if (QTest::currentDataTag() != QByteArrayView("lone surrogate escape"))
            QVERIFY(decodeContent(json) == content);
    }

    void malformedTextIsNotRead_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("unterminated") << QByteArray("[{\"text\":\"a");
        QTest::newRow("trailing text") << QByteArray("[{\"text\":\"a\",\"type\":\"text\"}]x");
        QTest::newRow("missing comma") << QByteArray(
            "[{\"text\":\"a\",\"type\":\"text\"}{\"text\":\"b\",\"type\":\"text\"}]");
        QTest::newRow("raw control character") << QByteArray("[{\"text\":\"a\nb\",\"type\":\"text\"}]");
        QTest::newRow("invalid UTF-8") << QByteArray("[{\"text\":\"\xff\",\"type\":\"text\"}]");
        QTest::newRow("mismatched type") << QByteArray("[{\"text\":\"a\",\"type\":\"image\"}]");
        QTest::newRow("isError as number") << QByteArray(
            "[{\"toolResult\":{\"content\":\"b\",\"isError\":1,\"toolUseId\":\"a\"},\"type\":\"toolResult\"}]");
    }

    void malformedTextIsNotRead()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!ContentJsonReader::read(json));
    }
};

QTEST_GUILESS_MAIN(TestContentJsonReader)
#include "tst_ContentJsonReader.moc"
