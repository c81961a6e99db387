/*
 * Drives the memory editor through whole sessions on a real memory.md: load the file, edit the
 * text, ask to close, then answer the alert or save. A close request on unedited text emits
 * `closeRequested` at once, while on edited text it raises the alert and waits. Saving closes the
 * sheet only when the write succeeds; after a failure the text, the dirty mark and the old file
 * all remain, so the save can be tried again. One test carries a saved text on into `MemoryStore`
 * to see it become a memory.
 */
#include "persistence/MemoryStore.h"
#include "settings/MemoryEditorViewModel.h"
#include "support/AnotherUser.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The marker for an unreadable file equals the one in the load table, so a single comparison
// covers both "unchanged" and "still not there". An empty file gives empty bytes and stays
// distinct from a missing one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Creates the folder if needed and replaces the whole content. It has to return void because
// `QVERIFY` leaves the function with a plain return. The bytes are flushed when the file object
// goes out of scope, before the caller goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// An editor over memory.md in a fresh application-support folder, with its closes counted.
struct Editor {
    // Member order matters. The environment is built first, so the view model takes its path
    // inside it, and the spy comes last because it connects to the view model. Destruction runs
    // the other way round.
    TestEnvironment env;
    MemoryEditorViewModel viewModel;
    QSignalSpy closes {&viewModel, &MemoryEditorViewModel::closeRequested};
    QString path() const { return viewModel.filePath(); }
};

} // namespace

class TestMemoryEditorViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An empty file is valid and shows as empty, while a missing or undecodable one shows the
    // placeholder.
    void loadShowsTheFileOrTheEmptyText_data()
    {
        QTest::addColumn<QByteArray>("stored"); // "<missing>": no file
        QTest::addColumn<QString>("shown");
        const QString empty = MemoryStore::legacyPlaceholderText();
        QTest::newRow("no file") << QByteArray("<missing>") << empty;
        QTest::newRow("text") << QByteArray("# Agent Memory\n- name: Ada\n")
                              << QStringLiteral("# Agent Memory\n- name: Ada\n");
        QTest::newRow("empty file") << QByteArray() << QString();
        QTest::newRow("multibyte") << QByteArray("caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80")
                                   << QStringLiteral("caf\u00e9 \u2014 \U0001F600");
        // Three ways to be undecodable: bytes that never occur in UTF-8, a three-byte character
        // cut after its second byte, and a slash spelled with two bytes where one is required. One
        // bad spot rejects the whole file; the readable "abc" is not shown by itself.
        QTest::newRow("invalid UTF-8") << QByteArray("abc\xff\xfe def") << empty;
        QTest::newRow("truncated sequence") << QByteArray("abc\xe2\x80") << empty;
        QTest::newRow("overlong encoding") << QByteArray("\xc0\xaf") << empty;
    }
    void loadShowsTheFileOrTheEmptyText()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, shown);
        Editor e;
        QCOMPARE(e.path(), e.env.appSupport() + QStringLiteral("/memory.md"));
        if (stored != "<missing>")
            writeFile(e.path(), stored);
        e.viewModel.load();
        QCOMPARE(e.viewModel.content(), shown);
        QVERIFY(!e.viewModel.isDirty());
        // The editor echoing the loaded text back is not an edit.
        e.viewModel.edit(shown);
        QVERIFY(!e.viewModel.isDirty());
        // The text was not changed, so no alert intervenes and the close goes through. For the
        // undecodable rows this means that the original bytes survive being looked at.
        e.viewModel.requestClose();
        QCOMPARE(e.closes.count(), 1);
        QCOMPARE(readAll(e.path()), stored); // nothing written, nothing created
    }

    // Dirty does not mean "differs from the file": once a change was made, typing back to the
    // loaded text does not clear it. Only the echo of unchanged text in a clean editor is ignored.
    void editsStayDirtyUntilClosed()
    {
        Editor e;
        e.viewModel.load();
        const QString loaded = e.viewModel.content();
        e.viewModel.edit(loaded + u'x');
        QVERIFY(e.viewModel.isDirty());
        e.viewModel.edit(loaded); // typed and deleted again
        QVERIFY(e.viewModel.isDirty());
        e.viewModel.requestClose();
        QVERIFY(e.viewModel.showUnsavedAlert());
        QCOMPARE(e.closes.count(), 0);
    }

    // Takes the three answers in turn on one editor. The close count adds up across them: still 0
    // after cancel, 1 after discard, 2 after save.
    void theUnsavedAlertsButtons()
    {
        Editor e;
        writeFile(e.path(), "before");
        e.viewModel.load();
        e.viewModel.edit(QStringLiteral("after"));

        e.viewModel.requestClose();
        e.viewModel.cancelAlert();
        QVERIFY(!e.viewModel.showUnsavedAlert());
        QCOMPARE(e.viewModel.content(), QStringLiteral("after"));
        QVERIFY(e.viewModel.isDirty());
        QCOMPARE(e.closes.count(), 0);

        e.viewModel.requestClose();
        e.viewModel.discard();
        QCOMPARE(e.closes.count(), 1);
        QCOMPARE(readAll(e.path()), QByteArray("before"));

        // Discard leaves the file alone, so this load finds "before" again and clears the dirty
        // mark that the discarded edit had set.
        e.viewModel.load(); // the next presentation starts afresh
        QVERIFY(!e.viewModel.isDirty());
        e.viewModel.edit(QStringLiteral("after"));
        e.viewModel.requestClose();
        e.viewModel.saveAndClose();
        QVERIFY(!e.viewModel.showUnsavedAlert());
        QCOMPARE(e.closes.count(), 2);
        QCOMPARE(readAll(e.path()), QByteArray("after"));
    }

    void saveWritesExactlyTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("no trailing line feed") << QStringLiteral("# Agent Memory\n- name: Ada");
        QTest::newRow("empty") << QString();
        QTest::newRow("CR LF kept") << QStringLiteral("a\r\nb\r\n");
        QTest::newRow("em dash and emoji") << QStringLiteral("\u2014 \U0001F600");
    }
    void saveWritesExactlyTheText()
    {
        QFETCH(QString, text);
        Editor e;
        writeFile(e.path(), "abc\xff"); // invalid: shown as the empty text, replaced on save
        e.viewModel.load();
        // Two different texts in a row ensure that at least one differs from what was loaded, so
        // the editor is dirty whatever the row holds, and the second is what must be saved.
        e.viewModel.edit(text + u'!');
        e.viewModel.edit(text);
        e.viewModel.saveAndClose();
        QCOMPARE(e.closes.count(), 1);
        QVERIFY(e.viewModel.errorText().isEmpty());
        // Compared as bytes: no line feed is added, CR LF is not converted, and an empty text
        // gives an empty file.
        QCOMPARE(readAll(e.path()), text.toUtf8());
        // The pattern also matches longer names that begin with memory.md, and hidden files are
        // listed too, so a leftover beside the file would raise the count above 1.
        QVERIFY(QDir(e.env.appSupport()).entryList({QStringLiteral("memory.md*")}, QDir::Files | QDir::Hidden).size()
            == 1); // no temporary file left beside it
    }

    // As the sheet promises: saved text becomes the agent's memories at the next launch, also
    // when it was typed under the default text the editor opens on.
    void lineTypedUnderTheDefaultTextBecomesAMemory()
    {
        Editor e;
        MemoryStore::ensureMemoryFile(); // a first launch writes the default text
        e.viewModel.load();
        QCOMPARE(e.viewModel.content(), MemoryEditorViewModel::defaultMemoryText());
        e.viewModel.edit(e.viewModel.content() + QStringLiteral("\nI prefer metric units."));
        e.viewModel.saveAndClose();
        QCOMPARE(e.closes.count(), 1);

        // This call turns the saved text into entries. Exactly one comes out, so the default text
        // around the typed line yields no memory of its own. The type is `User`, though the line
        // names none.
        MemoryStore::ensureMemoryFile(); // the next launch
        const QList<MemoryEntry> entries = MemoryStore::loadAll();
        QCOMPARE(entries.size(), 1);
        QVERIFY(entries.first().type == MemoryType::User);
        QCOMPARE(entries.first().content, QStringLiteral("I prefer metric units."));
        // The text is still the user's, but importing it twice would double the memory at each
        // start, so the count must stay at 1.
        MemoryStore::ensureMemoryFile(); // and the one after imports nothing again
        QCOMPARE(MemoryStore::loadAll().size(), 1);
    }

    void aFailedSaveKeepsTheSheetAndTheEdits_data()
    {
        QTest::addColumn<bool>("readOnly"); // else the folder is gone
        QTest::newRow("read-only folder") << true;
        QTest::newRow("folder missing") << false;
    }
    void aFailedSaveKeepsTheSheetAndTheEdits()
    {
        QFETCH(bool, readOnly);
        if (readOnly)
            KESTRUNE_AS_ANOTHER_USER_WHERE_ROOT(); // file permissions do not bind root
        Editor e;
        const QString folder = e.env.appSupport();
        const QString aside = folder + QStringLiteral(".aside");
        writeFile(e.path(), "before");
        e.viewModel.load();
        e.viewModel.edit(QStringLiteral("precious edits"));
        if (readOnly) {
            // Only the folder loses its write permission, memory.md itself does not. The save
            // fails because it has to create a file in the folder; writing into memory.md in place
            // would succeed. The execute bit stays so that the path can still be followed.
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else {
            QVERIFY(QDir().rename(folder, aside));
        }
        e.viewModel.saveAndClose();
        // Undone before the checks, since a failing check returns at once and would leave the
        // folder locked or moved aside. The checks below also read memory.md at its usual path.
        if (readOnly)
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        else
            QVERIFY(QDir().rename(aside, folder));
        QCOMPARE(e.closes.count(), 0);
        // Only the start is fixed, as the rest of the message depends on the cause. `QVERIFY2`
        // prints the full text on failure.
        QVERIFY2(e.viewModel.errorText().startsWith(QStringLiteral("Could not save memory.md: ")),
            qPrintable(e.viewModel.errorText()));
        QCOMPARE(e.viewModel.content(), QStringLiteral("precious edits"));
        QVERIFY(e.viewModel.isDirty());
        QCOMPARE(readAll(e.path()), QByteArray("before"));

        e.viewModel.saveAndClose(); // writable again: the retry works and clears the error
        QCOMPARE(e.closes.count(), 1);
        QVERIFY(e.viewModel.errorText().isEmpty());
        QCOMPARE(readAll(e.path()), QByteArray("precious edits"));
    }
};

// The view model is tested without any window, so a core application is enough and no display is
// needed.
QTEST_GUILESS_MAIN(TestMemoryEditorViewModel)
#include "tst_MemoryEditorViewModel.moc"
