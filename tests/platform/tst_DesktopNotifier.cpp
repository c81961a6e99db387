/*
 * Sends notifications through DesktopNotifier over a private bus and inspects what a fake server
 * received. The notifier asks the server for its capabilities and sends the text as it is or
 * escaped according to the answer. Server and client use separate connections, as two programs
 * would. Delivery is asynchronous, so the tests wait for the server's list to grow, or for
 * capabilitiesKnown where no server is there to receive anything.
 */
#include "core/DiagnosticLogger.h"
#include "platform/DesktopNotifier.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrune;

class TstDesktopNotifier : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void notifiesWithTheFixedFields()
    {
        test::TestEnvironment env;
        test::PrivateBus bus;
        QVERIFY(bus.isRunning());
        test::FakeNotificationServer server(bus.connect(QStringLiteral("server")));
        QVERIFY(server.registered());
        DesktopNotifier notifier(bus.connect(QStringLiteral("client")));

        notifier.notify(QStringLiteral("Kestrune — Mail"), QStringLiteral("3 <b>new</b> & more"));
        // Sent without waiting for the first, so both can be pending while the capabilities are
        // still being asked for. A single query has to serve them both.
        notifier.notify(QStringLiteral("Kestrune — Mail"), QStringLiteral("second"));
        QVERIFY(test::waitUntil([&] { return server.received().size() == 2; }));

        const auto &first = server.received().at(0);
        QCOMPARE(first.appName, QStringLiteral("Kestrune"));
        // An id of 0 asks for a new notification; any other would replace one already shown.
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(first.summary, QStringLiteral("Kestrune — Mail"));
        // Without body-markup the text is shown as it is.
        QCOMPARE(first.body, QStringLiteral("3 <b>new</b> & more"));
        QVERIFY(first.actions.isEmpty());
        QCOMPARE(first.hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));
        QCOMPARE(server.received().at(1).body, QStringLiteral("second"));
        QCOMPARE(server.capabilityQueries(), 1);

        notifier.notify(QStringLiteral("Kestrune — Mail"), QStringLiteral("third"));
        QVERIFY(test::waitUntil([&] { return server.received().size() == 3; }));
        // The answer is kept: a notification sent long after it came in does not ask again.
        QCOMPARE(server.capabilityQueries(), 1);
    }

    void escapesOnlyForBodyMarkup()
    {
        test::TestEnvironment env;
        test::PrivateBus bus;
        // This server announces body-markup, so `<`, `>` and `&` in the body must arrive as
        // entities. The double quotes stay, and the summary, which takes no markup, keeps its
        // `<title>`.
        test::FakeNotificationServer server(
            bus.connect(QStringLiteral("server")), {QStringLiteral("body"), QStringLiteral("body-markup")});
        QVERIFY(server.registered());
        DesktopNotifier notifier(bus.connect(QStringLiteral("client")));

        notifier.notify(QStringLiteral("A <title>"), QStringLiteral("<b>bold</b> & \"quoted\""));
        QVERIFY(test::waitUntil([&] { return server.received().size() == 1; }));
        QCOMPARE(server.received().at(0).body, QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; \"quoted\""));
        QCOMPARE(server.received().at(0).summary, QStringLiteral("A <title>"));
    }

    void missingServiceIsQuiet()
    {
        test::TestEnvironment env;
        test::PrivateBus bus;
        DesktopNotifier notifier(bus.connect(QStringLiteral("client")));
        // Attached before the first notify(), so that the signal cannot be missed.
        QSignalSpy known(&notifier, &DesktopNotifier::capabilitiesKnown);
        notifier.notify(QStringLiteral("Kestrune — Mail"), QStringLiteral("nobody listens"));
        QVERIFY(known.wait(test::scaledTimeout(5000)));
        notifier.notify(QStringLiteral("Kestrune — Mail"), QStringLiteral("still nobody"));
        // wait() needs a further signal, so the second notification must have asked again. A
        // failed query is not kept as the answer, which is what lets the server started below be
        // found.
        QVERIFY(known.wait(test::scaledTimeout(5000)));
        // Said once for the whole process, not once a notification.
        DiagnosticLogger::flush();
        QCOMPARE(
            DiagnosticLogger::recentLines(50).filter(QStringLiteral("Desktop notifications are unavailable")).size(),
            1);

        // A service that appears later receives the next notification.
        test::FakeNotificationServer server(bus.connect(QStringLiteral("server")));
        QVERIFY(server.registered());
        notifier.notify(QStringLiteral("Kestrune — Mail"), QStringLiteral("now"));
        QVERIFY(test::waitUntil([&] { return server.received().size() == 1; }));
        QCOMPARE(server.received().at(0).body, QStringLiteral("now"));
    }
};

QTEST_GUILESS_MAIN(TstDesktopNotifier)
#include "tst_DesktopNotifier.moc"
