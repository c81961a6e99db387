#include "support/SecretCorpus.h"

#include "support/SecretCorpusRows.h"

namespace kestrune::test {

using namespace corpus;

QList<SecretShape> toolOutputs()
{
    return toolOutputsOfKinds() + printedValueShapes() + infrastructureShapes() + languageDumpShapes();
}

QList<SecretShape> secretShapes()
{
    return shapesOfFields() + shapesOfBlocksAndCommands() + toolOutputs() + configSyntaxes();
}

QList<OrdinaryText> ordinaryTexts()
{
    return ordinaryOfFormats() + lookAlikes() + printedValueLookAlikes() + infrastructureLookAlikes()
        + languageDumpLookAlikes() + publishedLookAlikes();
}

QList<SecretShape> printedKeys()
{
    const auto printed = [](const char *name, const char *label, std::initializer_list<const char *> body,
                             std::initializer_list<const char *> headers = {}) {
        QStringList lines {QStringLiteral("loading credentials"),
            QStringLiteral("-----BEGIN %1 PRIVATE KEY-----").arg(QLatin1String(label))};
        for (const char *header : headers)
            lines.append(QString::fromLatin1(header));
        QStringList secrets;
        for (const char *line : body) {
            lines.append(QString::fromLatin1(line));
            secrets.append(QString::fromLatin1(line));
        }
        lines.append(QStringLiteral("-----END %1 PRIVATE KEY-----").arg(QLatin1String(label)));
        lines.append(QStringLiteral("server exiting"));
        return SecretShape {
            QString::fromLatin1(name), lines.join(u'\n') + u'\n', secrets, {QStringLiteral("server exiting")}};
    };
    return {
        printed("OpenSSH key", "OPENSSH",
            {"b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW",
                "QyNTUxOQAAACBkZ3Vp4Jp3vRkqEo1fWbN8hTgY2sLmQcXdZ9aU7eKfIAAAAJgTwF2nE8Bd",
                "pxAAAAC3NzaC1lZDI1NTE5AAAAIGRndWngmne9GSoSjV9Zs3yFOBjawuZBxd1n1pTt4p8g",
                "AAAAQKkS0mLp2Qx7Vt9b4Rz1Yc8Nw3Ea6Hf5Jg2Ud0Ks4Ml7Pn1Qo9Rs3Tv5Wx8Yz0Ab2Cd4",
                "Ef6Gh8Ij0Kl2Mn4Op6Qr8St0Uv2Wx4Yz6A==", "-----xyz"}),
        printed("RSA key", "RSA",
            {"MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun",
                "VTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxK",
                "LxoS2tFczGkPLPgizskuemMghRniWaoLcyehkd3qqGElvW/VDL5AaWTg0nLVkjRo",
                "9z+40RQzuVaE8AkAFmxZzow3x+VJYKdjykkJ0iT9wCS0DRTXu269V264Vf/3jvre",
                "dZ5a0s1Tq+K8mLp9Wz3Xy5Vb7Nc9Md1Qf3Rg5Th7Uj9Vk1Wl3Xm5Yn7Zo9Ap1Bq3Cr5",
                "Ds7Et9Fu1Gv3Hw5Ix7Jy9Kz1La3Mb5Nc7Od9Pe1Qf3Rg5Sh7Ti9Uj1Vk3Wl5Xm7Yn9",
                "Zo1Ap3Bq5Cr7Ds9Et1Fu3Gv5Hw7Ix9Jy1Kz3La5Mb7Nc9Od1Pe3Qf5Rg7Sh9Ti1Uj3",
                "Vk5Wl7Xm9Yn1Zo3Ap5Bq7Cr9Ds1Et3Fu5Gv7Hw9Ix1Jy3Kz5La7Mb9Nc1Od3Pe5Q=="}),
        printed("encrypted PEM key", "RSA",
            {"MIIEpQIBAAKCAQEA3Tz2mr7SZiAMfQyuvBjMVf8nK2pQ7xW9uT0yR3zL6mN1bV5c",
                "Kv7nF2pQ~x!9uW0 hT4sB1yX8qL3wE6rZ0aD2fG5jK7mN9pR1tV3xY5zA7cE9gI1",
                "kM3oQ5sU7wY9aC1eG3iK5mO7qS9uW1yA3cE5gI7kM9oQ1sU3wY5aC7eG9iK1mO3q"},
            {"Proc-Type: 4,ENCRYPTED", "DEK-Info: AES-128-CBC,3F2504E04F8911D39A0C0305E82C3301", ""}),
    };
}

QList<SecretShape> lastLinesAmongProgress()
{
    QString key = QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\n");
    QStringList keyLines;
    for (int line = 0; line < 12; ++line) {
        keyLines.append(QStringLiteral("MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt") + QString::number(line).rightJustified(4, u'0'));
        key += keyLines.last() + QStringLiteral("\nprogress %1%\n").arg(line * 8);
    }
    return {
        {QStringLiteral(".pgpass line among progress lines"),
            QStringLiteral("progress 10%\n*:*:*:postgres:Pg-Pr0gress-pw\nprogress 20%\nserver exiting\n"),
            {QStringLiteral("Pg-Pr0gress-pw")}, {QStringLiteral("progress 20% | server exiting")}},
        {QStringLiteral(".pgpass lines among progress lines"),
            QStringLiteral("progress 10%\n*:*:*:postgres:Pg-Pr0gress-pw\ndb.example.com:5432:app:app_user:Pg-Sec0nd-pw\n"
                           "progress 20%\nserver exiting\n"),
            {QStringLiteral("Pg-Pr0gress-pw"), QStringLiteral("Pg-Sec0nd-pw")},
            {QStringLiteral("progress 20% | server exiting")}},
        {QStringLiteral("key cut before its end among progress lines"), key + QStringLiteral("server exiting\n"),
            keyLines, {QStringLiteral("server exiting")}},
        // Its BEGIN line no longer among the last lines: lines of 64 base64 characters are a key's.
        {QStringLiteral("key lines without their armour among progress lines"),
            QStringLiteral("progress 90%\nwEyBsbryPjv57vX3nytJNK+H9VILablLDZguhbtVtnKocmN6zXRm/LYODo/xhGOw\nprogress 91%\n"
                           "5LK6KXA0dPBkrGj3APWwKz3GZvRb3qosyu3NK1FXQQ5N7krys09DCgc0R95jbA6A\nprogress 92%\nserver exiting\n"),
            {QStringLiteral("wEyBsbryPjv57vX3nytJNK+H9VILablLDZguhbtVtnKocmN6zXRm/LYODo/xhGOw"),
                QStringLiteral("5LK6KXA0dPBkrGj3APWwKz3GZvRb3qosyu3NK1FXQQ5N7krys09DCgc0R95jbA6A")},
            {QStringLiteral("progress 91% | [redacted] | progress 92% | server exiting")}},
        // Its path held a bearer token, blank and all, so that it reads as a cookie-jar line only
        // once that token is taken out: then only alone, at its line's start.
        {QStringLiteral("cookie-jar line among progress lines, a token in its path"),
            QStringLiteral("progress 10%\n.example.com\tFALSE\t/?Authorization=Bearer q7w3e9r5t1\tFALSE\t0\tsid\t"
                           "Ck-S3cretValue-42\nprogress 20%\nserver exiting\n"),
            {QStringLiteral("q7w3e9r5t1"), QStringLiteral("Ck-S3cretValue-42")},
            {QStringLiteral("progress 20% | server exiting")}},
    };
}

} // namespace kestrune::test
