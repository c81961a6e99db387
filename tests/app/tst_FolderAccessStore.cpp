/*
 * Exercises FolderAccessStore from both ends: what a store shows through folders() and what really
 * lies under its key in UserSettings. Cases set up a TestEnvironment before they touch the
 * settings, mostly seed the key directly, then build a store, act on it and compare both sides.
 * The settings object is one shared instance, so helpers, spies and several stores in a case all
 * see the same list. Spies are created after the seeding, so that they count only what the step
 * under test writes.
 */
#include "app/FolderAccessStore.h"
#include "core/UserSettings.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

UserSettings &settings()
{
    return UserSettings::instance();
}

// Reads the setting without going through a store, so a test can tell what is saved from what is
// shown.
QStringList storedPaths()
{
    return settings().stringList(QString::fromLatin1(FolderAccessStore::settingKey));
}

void storePaths(const QStringList &paths)
{
    settings().setValue(QString::fromLatin1(FolderAccessStore::settingKey), paths);
}

// Real folders under the test's temporary home.
class Folders {
public:
    explicit Folders(const TestEnvironment &env)
        : m_root(env.root() + QStringLiteral("/work"))
    {
        QDir().mkpath(m_root);
    }
    QString make(const QString &name) const
    {
        const QString path = m_root + u'/' + name;
        QDir().mkpath(path);
        return path;
    }
    // Relies on the constructor having made the root folder. The file is closed when f goes out of
    // scope, so it is complete on disk when the caller gets the path.
    QString file(const QString &name) const
    {
        const QString path = m_root + u'/' + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
        return path;
    }
    // Only joins the name to the root and touches no disk, so it also serves to name folders that
    // do exist.
    QString missing(const QString &name) const { return m_root + u'/' + name; }

private:
    QString m_root;
};

// Order and duplicates are kept, so comparisons made with this also check the order of the
// folders.
QList<QUrl> urls(const QStringList &paths)
{
    QList<QUrl> result;
    for (const QString &path : paths)
        result.append(QUrl::fromLocalFile(path));
    return result;
}

// Counts the change signals whose first argument is the store's key. A comparison adds 0 or 1, and
// changes of other settings add nothing.
int writesOfKey(const QSignalSpy &spy)
{
    int count = 0;
    for (const QList<QVariant> &arguments : spy)
        count += arguments.at(0).toString() == QLatin1String(FolderAccessStore::settingKey);
    return count;
}

} // namespace

class TestFolderAccessStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadingShowsOnlyExistingPathsAndKeepsTheSetting()
    {
        TestEnvironment env;
        Folders dirs(env);
        const QString kept = dirs.make(QStringLiteral("kept"));
        const QString gone = dirs.make(QStringLiteral("gone"));
        storePaths({gone, kept});
        // Deleted only after it was stored, so the setting names a folder that is no longer there.
        QDir(gone).removeRecursively();

        // In place before the store is built, so a write made while loading would be counted.
        QSignalSpy writes(&settings(), &UserSettings::changed);
        FolderAccessStore store;
        QCOMPARE(store.folders(), urls({kept}));
        QCOMPARE(storedPaths(), QStringList({gone, kept}));
        QCOMPARE(writes.count(), 0);
    }

    void malformedOrMissingSettingHoldsNothing()
    {
        TestEnvironment env;
        QCOMPARE(FolderAccessStore().folders(), QList<QUrl>());
        // The key is present but holds two integers; the store is expected to show nothing rather
        // than folders called 1 and 2.
        settings().setValue(QString::fromLatin1(FolderAccessStore::settingKey), QVariantList {1, 2});
        QCOMPARE(FolderAccessStore().folders(), QList<QUrl>());
    }

    // Rows hold bare names, which the test turns into paths. The expected number of writes is also
    // the expected number of foldersChanged signals.
    void addingFolders_data()
    {
        QTest::addColumn<QStringList>("granted");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("expectedWrites");

        QTest::newRow("already granted") << QStringList {"a"} << QStringList {"a"} << QStringList {"a"} << 0;
        // With b stored and c, b, a chosen, b keeps its place and c and a follow in the order
        // chosen, giving b, c, a. Both additions share a single write.
        QTest::newRow("three with one granted")
            << QStringList {"b"} << QStringList {"c", "b", "a"} << QStringList {"b", "c", "a"} << 1;
        QTest::newRow("twice in one call") << QStringList {} << QStringList {"a", "a"} << QStringList {"a"} << 1;
        QTest::newRow("plain file") << QStringList {"a"} << QStringList {"file.txt"} << QStringList {"a"} << 0;
        QTest::newRow("missing path") << QStringList {} << QStringList {"nowhere"} << QStringList {} << 0;
        QTest::newRow("nothing chosen") << QStringList {"a"} << QStringList {} << QStringList {"a"} << 0;
    }

    void addingFolders()
    {
        QFETCH(QStringList, granted);
        QFETCH(QStringList, chosen);
        QFETCH(QStringList, expected);
        QFETCH(int, expectedWrites);

        TestEnvironment env;
        Folders dirs(env);
        for (const QString &name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
            dirs.make(name);
        dirs.file(QStringLiteral("file.txt"));
        // Uses missing() so that nothing is created here: "nowhere" stays absent, while the
        // folders and file.txt were made above.
        auto paths = [&](const QStringList &names) {
            QStringList result;
            for (const QString &name : names)
                result.append(dirs.missing(name));
            return result;
        };
        storePaths(paths(granted));

        FolderAccessStore store;
        QSignalSpy writes(&settings(), &UserSettings::changed);
        QSignalSpy changes(&store, &FolderAccessStore::foldersChanged);
        store.addFolders(urls(paths(chosen)));

        QCOMPARE(store.folders(), urls(paths(expected)));
        QCOMPARE(storedPaths(), paths(expected));
        QCOMPARE(writesOfKey(writes), expectedWrites);
        QCOMPARE(changes.count(), expectedWrites);
    }

    void removing()
    {
        TestEnvironment env;
        Folders dirs(env);
        const QString a = dirs.make(QStringLiteral("a"));
        const QString b = dirs.make(QStringLiteral("b"));
        storePaths({a, b});
        FolderAccessStore store;
        QSignalSpy writes(&settings(), &UserSettings::changed);

        store.remove(QUrl::fromLocalFile(dirs.missing(QStringLiteral("unknown"))));
        // Identity is the exact path: a trailing slash names another folder.
        store.remove(QUrl::fromLocalFile(a + u'/'));
        QCOMPARE(writesOfKey(writes), 0);
        QCOMPARE(store.folders(), urls({a, b}));

        store.remove(QUrl::fromLocalFile(a));
        QCOMPARE(writesOfKey(writes), 1);
        QCOMPARE(store.folders(), urls({b}));
        QCOMPARE(storedPaths(), QStringList {b});

        store.remove(QUrl::fromLocalFile(b));
        // Removing the last folder must save an empty list, or the store built next would bring b
        // back.
        QCOMPARE(storedPaths(), QStringList());
        QCOMPARE(FolderAccessStore().folders(), QList<QUrl>());
    }

    void droppedItemsAreAddedOneByOne()
    {
        TestEnvironment env;
        Folders dirs(env);
        const QString a = dirs.make(QStringLiteral("a"));
        const QString b = dirs.make(QStringLiteral("b"));
        const QString file = dirs.file(QStringLiteral("notes.txt"));
        FolderAccessStore store;
        QSignalSpy writes(&settings(), &UserSettings::changed);
        store.addDropped(urls({a, file, b}));
        QCOMPARE(store.folders(), urls({a, b}));
        // The two folders are saved one at a time and the file causes no write, hence 2. A single
        // addFolders() call with several new folders writes once.
        QCOMPARE(writesOfKey(writes), 2);
    }

    void windowsAgreeOnTheStoredList()
    {
        TestEnvironment env;
        Folders dirs(env);
        const QString a = dirs.make(QStringLiteral("a"));
        const QString b = dirs.make(QStringLiteral("b"));
        storePaths({b});
        FolderAccessStore first;
        FolderAccessStore second;

        first.addFolders(urls({a}));
        // The second store was built when only b was stored, yet it must show the folder added
        // through the first.
        QCOMPARE(second.folders(), urls({b, a}));
        // This removal has to start from the list b, a. Working from the list the second store
        // loaded, it would save an empty one and lose a.
        second.remove(QUrl::fromLocalFile(b));

        QCOMPARE(storedPaths(), QStringList {a});
        QCOMPARE(first.folders(), urls({a}));
        QCOMPARE(second.folders(), urls({a}));
        // A later window, as after a restart, shows the same list.
        QCOMPARE(FolderAccessStore().folders(), urls({a}));
    }

    void anAddDropsStoredPathsThatVanished()
    {
        TestEnvironment env;
        Folders dirs(env);
        const QString gone = dirs.make(QStringLiteral("gone"));
        const QString a = dirs.make(QStringLiteral("a"));
        storePaths({gone});
        FolderAccessStore store;
        // The folder still existed when the store loaded it, so the add below has to look at the
        // disk again. Unlike loading, which leaves the setting alone, an add saves the list
        // without the vanished path.
        QDir(gone).removeRecursively();
        store.addFolders(urls({a}));
        QCOMPARE(storedPaths(), QStringList {a});
    }

    void requestAccessAddsWhatTheChooserConfirms()
    {
        TestEnvironment env;
        Folders dirs(env);
        const QString a = dirs.make(QStringLiteral("a"));
        const QString b = dirs.make(QStringLiteral("b"));
        FolderAccessStore store;
        store.requestAccess(); // no chooser installed: nothing happens
        QCOMPARE(store.folders(), QList<QUrl>());

        FolderChoiceRequest shown;
        // Not in alphabetical order, so the comparison below shows that the chooser's order is
        // kept.
        QList<QUrl> answer = urls({b, a});
        // The coroutine uses shown and answer by reference: the test can read the request
        // afterwards, and changing answer changes what the next request returns.
        store.setChooser([&](FolderChoiceRequest request) -> QCoro::Task<QList<QUrl>> {
            shown = request;
            co_return answer;
        });
        store.requestAccess();
        QVERIFY(waitUntil([&] { return store.folders().size() == 2; }));
        QCOMPARE(store.folders(), urls({b, a}));
        QCOMPARE(shown.title, QStringLiteral("Grant Folder Access"));
        QCOMPARE(shown.acceptLabel, QStringLiteral("Grant Access"));

        // An empty list is how a chooser reports a cancel. It must not be saved, and the two
        // folders granted before stay.
        answer.clear(); // cancelled
        QSignalSpy writes(&settings(), &UserSettings::changed);
        store.requestAccess();
        QCOMPARE(writes.count(), 0);
    }
};

// Runs with a QCoreApplication only, so no case here may open a window.
QTEST_GUILESS_MAIN(TestFolderAccessStore)
#include "tst_FolderAccessStore.moc"
