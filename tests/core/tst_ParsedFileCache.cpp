#include "core/ParsedFileCache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrune;

namespace {

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The folder's *.md files through the cache, counting the parses so a test sees whether a
// file was read again; texts starting with "bad" are refused.
QStringList load(ParsedFileCache<QString> &cache, const QString &folder, int *parses)
{
    return cache.loadFolder(
        folder, [](const QString &name) { return name.endsWith(QLatin1String(".md")); }, std::less<QString>(),
        [parses](const QString &text, const QString &name) -> std::optional<QString> {
            ++*parses;
            if (text.startsWith(QStringLiteral("bad")))
                return std::nullopt;
            return name + u'=' + text.toUpper();
        });
}

} // namespace

class TestParsedFileCache : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With no distrust window a file is parsed once while it stays as it is, and again once it
    // changes or comes back after going; refused and unreadable files are never kept; names the
    // filter refuses are never read; the order is the caller's.
    void keepsWhatIsUnchanged()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.md"));
        ParsedFileCache<QString> cache(0);
        int parses = 0;
        write(a, "one");
        write(dir.filePath(QStringLiteral("b.md")), "two");
        write(dir.filePath(QStringLiteral("notes.txt")), "skipped");
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.md")));
        const QStringList both {QStringLiteral("a.md=ONE"), QStringLiteral("b.md=TWO")};
        QCOMPARE(load(cache, dir.path(), &parses), both);
        QCOMPARE(load(cache, dir.path(), &parses), both);
        QCOMPARE(parses, 2);

        write(a, "three"); // another size
        QCOMPARE(load(cache, dir.path(), &parses), QStringList({"a.md=THREE", "b.md=TWO"}));
        QCOMPARE(parses, 3);

        QVERIFY(QFile::remove(a));
        QCOMPARE(load(cache, dir.path(), &parses), QStringList {"b.md=TWO"});
        write(a, "bad file");
        QCOMPARE(load(cache, dir.path(), &parses), QStringList {"b.md=TWO"});
        QCOMPARE(load(cache, dir.path(), &parses), QStringList {"b.md=TWO"});
        QCOMPARE(parses, 5); // a refused file is parsed every time
        write(a, "\xff\xfe not UTF-8");
        QCOMPARE(load(cache, dir.path(), &parses), QStringList {"b.md=TWO"});
        QCOMPARE(parses, 5);

        write(a, "four");
        QCOMPARE(load(cache, dir.path(), &parses), QStringList({"a.md=FOUR", "b.md=TWO"}));
        QCOMPARE(parses, 6);

        // Another folder replaces the first; a missing folder gives nothing.
        QTemporaryDir other;
        write(other.filePath(QStringLiteral("a.md")), "four");
        QCOMPARE(load(cache, other.path(), &parses), QStringList {"a.md=FOUR"});
        QCOMPARE(parses, 7);
        QCOMPARE(load(cache, dir.filePath(QStringLiteral("missing")), &parses), QStringList());
    }

    // A file rewritten at once with the same size may keep its stamp (the clock's tick is
    // coarse); within the window it is read every time, so the second text is seen.
    void rewritesWithinOneTickAreSeen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("b.md"));
        ParsedFileCache<QString> cache;
        int parses = 0;
        for (const char *text : {"aaaa", "bbbb", "cccc"}) {
            write(path, text);
            QCOMPARE(load(cache, dir.path(), &parses), QStringList {QStringLiteral("b.md=") + QString::fromLatin1(text).toUpper()});
        }
        QCOMPARE(parses, 3);
    }
};

QTEST_GUILESS_MAIN(TestParsedFileCache)
#include "tst_ParsedFileCache.moc"
