/*
 * Checks which image addresses LocalImage::pathFor() turns into a local path: a file URL of an
 * existing regular file with an accepted ending and no more than maximumBytes. Everything else
 * must give nullopt. The files hold no picture data, so acceptance here rests on name, kind and
 * size.
 */
#include "app/LocalImage.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QTest>
#include <QUrl>
#include <sys/stat.h>

using namespace kestrune;

class tst_LocalImage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pathFor();

private:
    QString write(const QString &name, qint64 size);
    test::TestEnvironment m_env;
};

// Sizes the file with resize() instead of writing data. A failure ends the run, since a missing
// file would also give nullopt and let the refusal checks pass for the wrong reason.
QString tst_LocalImage::write(const QString &name, qint64 size)
{
    const QString path = m_env.root() + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void tst_LocalImage::pathFor()
{
    const QString png = write(QStringLiteral("chart.png"), 100);
    const QString atLimit = write(QStringLiteral("limit.png"), LocalImage::maximumBytes);
    const QString tooBig = write(QStringLiteral("big.png"), LocalImage::maximumBytes + 1);
    const QString heic = write(QStringLiteral("photo.HEIC"), 100);
    const QString fifo = m_env.root() + QStringLiteral("/pipe.png");
    // Opening a pipe to read can block until a writer comes. Its .png ending leaves only the
    // file's kind to rule it out.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto url = [](const QString &path) { return QUrl::fromLocalFile(path).toString(); };

    QCOMPARE(LocalImage::pathFor(url(png)), png);
    // The limit is inclusive: maximumBytes passes, one byte more does not.
    QCOMPARE(LocalImage::pathFor(url(atLimit)), atLimit);
    QCOMPARE(LocalImage::pathFor(url(tooBig)), std::nullopt);
    QCOMPARE(LocalImage::pathFor(url(heic)), std::nullopt);
    QCOMPARE(LocalImage::pathFor(url(fifo)), std::nullopt);
    QCOMPARE(LocalImage::pathFor(QStringLiteral("file:///dev/zero")), std::nullopt);
    QCOMPARE(LocalImage::pathFor(url(m_env.root())), std::nullopt);
    QCOMPARE(LocalImage::pathFor(png), std::nullopt); // a plain path without the scheme
    QCOMPARE(LocalImage::pathFor(QStringLiteral("https://example.org/chart.png")), std::nullopt);
    QCOMPARE(LocalImage::pathFor(url(m_env.root() + QStringLiteral("/missing.png"))), std::nullopt);
}

QTEST_GUILESS_MAIN(tst_LocalImage)
#include "tst_LocalImage.moc"
