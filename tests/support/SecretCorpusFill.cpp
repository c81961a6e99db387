#include "support/SecretCorpusFill.h"

#include <QCryptographicHash>

namespace kestrune::test::CorpusFill {

namespace {

// splitmix64: small, and the same everywhere.
struct Random {
    quint64 state;
    quint64 next()
    {
        quint64 z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    QString of(const char *alphabet, int length)
    {
        const int size = int(qstrlen(alphabet));
        QString result;
        for (int i = 0; i < length; ++i)
            result += QLatin1Char(alphabet[next() % quint64(size)]);
        return result;
    }
    QByteArray bytes(int length)
    {
        QByteArray result;
        for (int i = 0; i < length; ++i)
            result += char(next() & 0xff);
        return result;
    }
};

constexpr const char *alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr const char *lowerAlnum = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr const char *hex = "0123456789abcdef";

QString base64Of(const QByteArray &bytes, bool url = false)
{
    return QString::fromLatin1(url ? bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                                   : bytes.toBase64());
}

// A DER SubjectPublicKeyInfo: its algorithm, then the key's bits.
QByteArray publicKeyDer(Random &random)
{
    QByteArray der = QByteArray::fromHex("30820122300d06092a864886f70d01010105000382010f00");
    der += random.bytes(0x10f - 1);
    return der;
}

QString certificateLines(Random &random)
{
    QByteArray der = QByteArray::fromHex("3082030a308201f2a003020102021400");
    der += random.bytes(700);
    const QString body = base64Of(der);
    QStringList lines {QStringLiteral("-----BEGIN CERTIFICATE-----")};
    for (qsizetype at = 0; at < body.size(); at += 64)
        lines << body.mid(at, 64);
    lines << QStringLiteral("-----END CERTIFICATE-----");
    return lines.join(u'\n');
}

QString valueOf(const QString &shape, Random &random)
{
    if (shape == u"A")
        return random.of(alnum, 32);
    if (shape == u"a")
        return random.of(alnum, 20);
    if (shape == u"L")
        return random.of(alnum, 64);
    if (shape == u"B")
        return base64Of(random.bytes(30));
    if (shape == u"U")
        return base64Of(random.bytes(32), true);
    if (shape == u"K")
        return base64Of(random.bytes(64));
    if (shape == u"Q")
        return random.of(lowerAlnum, 32);
    if (shape == u"H" || shape == u"rhex")
        return random.of(hex, 32);
    if (shape == u"G" || shape == u"uuid")
        return random.of(hex, 8) + u'-' + random.of(hex, 4) + QStringLiteral("-4") + random.of(hex, 3)
            + QStringLiteral("-a") + random.of(hex, 3) + u'-' + random.of(hex, 12);
    if (shape == u"J")
        return QStringLiteral("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.") + base64Of(random.bytes(48), true) + u'.'
            + base64Of(random.bytes(32), true);
    if (shape == u"W")
        return base64Of(random.bytes(32));
    if (shape == u"sha1")
        return random.of(hex, 40);
    if (shape == u"sha256")
        return random.of(hex, 64);
    if (shape == u"b64text") {
        static const QStringList sentences {QStringLiteral("The build finished without errors on the runner."),
            QStringLiteral("{\"kind\":\"Deployment\",\"replicas\":3,\"strategy\":\"RollingUpdate\"}"),
            QStringLiteral("hello world, this is plain text in base64"),
            QStringLiteral("Grüße aus Berlin: der Dienst läuft wieder.")};
        return base64Of(sentences[int(random.next() % quint64(sentences.size()))].toUtf8());
    }
    if (shape == u"ssh") {
        QByteArray blob = QByteArray::fromHex("0000000b7373682d6564323535313900000020");
        return base64Of(blob + random.bytes(32));
    }
    if (shape == u"spki")
        return base64Of(publicKeyDer(random));
    if (shape == u"cert")
        return certificateLines(random);
    if (shape == u"sri")
        return QStringLiteral("sha512-") + base64Of(random.bytes(64));
    if (shape == u"png")
        return QStringLiteral("iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAA") + base64Of(random.bytes(60));
    if (shape == u"b64rand")
        return base64Of(random.of(alnum, 24).toLatin1());
    if (shape == u"b64host")
        return base64Of(random.bytes(56));
    if (shape == u"rid")
        return random.of(alnum, 24);
    return QString();
}

} // namespace

quint64 seedOf(const QString &name)
{
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1);
    quint64 seed = 0;
    for (int i = 0; i < 8; ++i)
        seed = (seed << 8) | quint8(hash[i]);
    return seed;
}

Filled fill(const QString &pattern, quint64 seed)
{
    Random random {seed};
    Filled filled;
    qsizetype from = 0;
    for (;;) {
        const qsizetype open = pattern.indexOf(u'{', from);
        const qsizetype close = open < 0 ? -1 : pattern.indexOf(u'}', open);
        const QString value = close < 0 ? QString() : valueOf(pattern.mid(open + 1, close - open - 1), random);
        if (close < 0 || value.isEmpty()) {
            if (close < 0) {
                filled.text += pattern.mid(from);
                return filled;
            }
            filled.text += pattern.mid(from, open + 1 - from);
            from = open + 1;
            continue;
        }
        filled.text += pattern.mid(from, open - from) + value;
        const QStringView shape = QStringView(pattern).sliced(open + 1, close - open - 1);
        if (shape.size() == 1 || shape == u"b64rand")
            filled.values << value; // a secret's shape; the named ones are ordinary values
        from = close + 1;
    }
}

QString coloured(QString text, const QStringList &values)
{
    for (const QString &value : values)
        text.replace(value, QStringLiteral("\x1b[01;31m\x1b[K") + value + QStringLiteral("\x1b[m\x1b[K"));
    return text;
}

QString crlf(QString text)
{
    text.replace(u'\n', QStringLiteral("\r\n"));
    return text.contains(u'\r') ? text : text + QStringLiteral("\r\n");
}

QString inLongLine(const QString &text)
{
    QString filler;
    const QString words = QStringLiteral("worker=3 state=running queue=default retries=0 elapsed=12ms path=/var/lib/app ");
    while (filler.size() < 20000)
        filler += words;
    QString flat = text;
    flat.replace(u'\n', QStringLiteral("\\n"));
    return filler + flat + u' ' + filler;
}

} // namespace kestrune::test::CorpusFill
