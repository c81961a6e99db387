#include "settings/NewItemSheetViewModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrune;

namespace {

struct Call {
    QString name, description, body;
};

} // namespace

class TestNewItemSheetViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The live checks of the name field.
    void nameChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("duplicate");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<bool>("canCreate");
        const QString noLetter = QLatin1String(NewItemSheetViewModel::noLetterOrDigit);
        QTest::newRow("blank around, other case") << " code review " << true << "" << false;
        QTest::newRow("upper case") << "CODE REVIEW" << true << "" << false;
        QTest::newRow("plural") << "Code Reviews" << false << "" << true;
        QTest::newRow("empty") << "" << false << "" << false;
        QTest::newRow("blanks and a line break") << "  \n\t " << false << "" << false;
        QTest::newRow("punctuation only") << "!!!" << false << noLetter << false;
        QTest::newRow("taken file") << "Code Review!" << false << "A skill file named code-review.md already exists."
                                    << false;
        QTest::newRow("letters beyond ASCII") << "Café notes" << false << "" << true;
    }
    void nameChecks()
    {
        QFETCH(QString, name);
        QFETCH(bool, duplicate);
        QFETCH(QString, problem);
        QFETCH(bool, canCreate);
        NewItemSheetViewModel sheet;
        sheet.setTakenFileCheck([](const QString &n) -> std::optional<QString> {
            if (n == QLatin1String("Code Review!"))
                return QStringLiteral("code-review.md");
            return std::nullopt;
        });
        sheet.reset({QStringLiteral("Code Review"), QStringLiteral("Git Workflow")});
        sheet.setName(name);
        QCOMPARE(sheet.isDuplicateName(), duplicate);
        QCOMPARE(sheet.nameProblem(), problem);
        QCOMPARE(sheet.canCreate(), canCreate);
    }

    void createPassesTheFieldsAndClosesOnSuccess()
    {
        NewItemSheetViewModel sheet;
        QList<Call> calls;
        bool result = false;
        sheet.setCreate([&](const QString &n, const QString &d, const QString &b) {
            calls.append({n, d, b});
            return result;
        });
        QSignalSpy finished(&sheet, &NewItemSheetViewModel::finished);
        sheet.reset({});
        sheet.setName(QStringLiteral("  Release Notes \n"));

        QVERIFY(!sheet.create());
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().name, QStringLiteral("Release Notes"));
        QCOMPARE(calls.first().description, QString()); // empty, never the placeholder
        QCOMPARE(calls.first().body, QString());
        QCOMPARE(sheet.errorMessage(), QLatin1String(NewItemSheetViewModel::createFailed));
        QCOMPARE(finished.size(), 0);
        QCOMPARE(sheet.name(), QStringLiteral("  Release Notes \n")); // kept as typed

        result = true;
        sheet.setDescription(QStringLiteral(" Drafts notes "));
        QVERIFY(sheet.create());
        QCOMPARE(calls.last().description, QStringLiteral(" Drafts notes "));
        QCOMPARE(finished.size(), 1);

        // The next presentation starts empty.
        sheet.reset({QStringLiteral("Release Notes")});
        QVERIFY(sheet.name().isEmpty());
        QVERIFY(sheet.description().isEmpty());
        QVERIFY(sheet.errorMessage().isEmpty());
    }

    void createRefusesWhatTheButtonWouldNotOffer()
    {
        NewItemSheetViewModel sheet;
        int calls = 0;
        sheet.setCreate([&](const QString &, const QString &, const QString &) { return ++calls > 0; });
        sheet.reset({});
        sheet.setName(QStringLiteral("   "));
        QVERIFY(!sheet.create());
        QCOMPARE(sheet.errorMessage(), QLatin1String(NewItemSheetViewModel::nameRequired));
        sheet.setName(QStringLiteral("!!!"));
        QVERIFY(!sheet.create());
        QCOMPARE(sheet.errorMessage(), QLatin1String(NewItemSheetViewModel::noLetterOrDigit));
        QCOMPARE(calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestNewItemSheetViewModel)
#include "tst_NewItemSheetViewModel.moc"
