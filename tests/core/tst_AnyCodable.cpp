/*
 * Checks that JSON keeps its kinds on the way through AnyCodable, which holds its content as a
 * CBOR value. The table reads single values, looks at the CBOR type and writes them back; another
 * test does so for a nested tree. The last one covers the two ways out: text that cannot be parsed
 * throws, and a value without a JSON form becomes null.
 */
#include "core/AnyCodable.h"
#include "core/KestruneError.h"

#include <QCborArray>
#include <QCborMap>
#include <QDateTime>
#include <QJsonDocument>
#include <QTest>

using namespace kestrune;

class TestAnyCodable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void kinds_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("integer") << QByteArray("7") << int(QCborValue::Integer) << QByteArray("7");
        QTest::newRow("negative integer") << QByteArray("-42") << int(QCborValue::Integer) << QByteArray("-42");
        // This is 2^53 + 1, the first whole number a double cannot hold. Passing through a double
        // would turn the final 3 into a 2, so the row proves that integers stay integers.
        QTest::newRow("large integer") << QByteArray("9007199254740993") << int(QCborValue::Integer) << QByteArray("9007199254740993");
        QTest::newRow("floating") << QByteArray("2.5") << int(QCborValue::Double) << QByteArray("2.5");
        // Digits in quotes stay text and keep their quotes when written.
        QTest::newRow("digit text") << QByteArray("\"7\"") << int(QCborValue::String) << QByteArray("\"7\"");
        QTest::newRow("true") << QByteArray("true") << int(QCborValue::True) << QByteArray("true");
        QTest::newRow("null") << QByteArray("null") << int(QCborValue::Null) << QByteArray("null");
        QTest::newRow("empty object") << QByteArray("{}") << int(QCborValue::Map) << QByteArray("{}");
        QTest::newRow("empty list") << QByteArray("[]") << int(QCborValue::Array) << QByteArray("[]");
    }
    void kinds()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, kind);
        QFETCH(QByteArray, encoded);
        const AnyCodable value = AnyCodable::fromJson(json);
        QCOMPARE(int(value.value.type()), kind);
        QCOMPARE(value.toJson(), encoded);
    }

    void nestedTreeRoundTrips()
    {
        const QByteArray json = "{\"n\":3,\"list\":[true,null,2.5,\"t\"],\"obj\":{\"deep\":[1,{\"x\":\"y\"}]}}";
        const AnyCodable value = AnyCodable::fromJson(json);
        QVERIFY(value.value.isMap());
        const QCborMap map = value.value.toMap();
        QVERIFY(map.value(QStringLiteral("n")).isInteger());
        QVERIFY(map.value(QStringLiteral("list")).toArray().at(0).isBool());
        QVERIFY(map.value(QStringLiteral("list")).toArray().at(2).isDouble());
        // Compared as parsed documents and not as bytes, because the order of an object's keys
        // carries no meaning and may differ in the output.
        QCOMPARE(QJsonDocument::fromJson(value.toJson()), QJsonDocument::fromJson(json));
    }

    void unsupportedValues()
    {
        // Not JSON at all: the decoding error names the problem.
        try {
            // Reaching the line after this call means nothing was thrown, and that fails the test.
            AnyCodable::fromJson("{oops");
            QFAIL("should fail");
        } catch (const KestruneError &e) {
            QCOMPARE(e.message(), QStringLiteral("Unsupported JSON value"));
        }
        // A kind JSON has no form for is written as null.
        const AnyCodable date{QCborValue(QDateTime::currentDateTimeUtc())};
        // The date is put in directly as a CBOR value, since no JSON text could produce one. The
        // result does not depend on the current time.
        QCOMPARE(date.toJson(), QByteArray("null"));
    }
};

QTEST_GUILESS_MAIN(TestAnyCodable)
#include "tst_AnyCodable.moc"
