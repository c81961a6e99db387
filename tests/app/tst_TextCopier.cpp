/*
 * Checks that TextCopier turns Markdown into plain text, dropping the bold markers while
 * underscores and the code block's line survive.
 */
#include "app/TextCopier.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;

class TestTextCopier : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Copying reads the Markdown as plain text, names with underscores intact.
    void plainTextKeepsNames()
    {
        kestrune::test::TestEnvironment env;
        auto *copier = TextCopier::create(nullptr, nullptr);
        const QString text
            = copier->plainText(QStringLiteral("Use **snake_case** names:\n\n```sh\nls -la my_dir/*_test.py\n```\n"));
        QVERIFY2(text.contains(QLatin1String("snake_case")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("ls -la my_dir/*_test.py")), qPrintable(text));
        // The glob in the code block has only single asterisks, so a double one could come only
        // from the bold markup.
        QVERIFY(!text.contains(QLatin1String("**")));
        delete copier;
    }
};

QTEST_GUILESS_MAIN(TestTextCopier)
#include "tst_TextCopier.moc"
