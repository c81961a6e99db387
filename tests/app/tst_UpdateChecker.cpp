/*
 * Runs the update check against a small HTTP server in the test's own process and compares the
 * state it ends in. A test of check() gives the server an answer, builds a checker from the feed
 * address and a site address, runs the check and reads state(). The running version and the scale
 * of Delay are global, so init() sets the version before a test and cleanup() puts both back. The
 * last tests deal with time: silent, dripping, late and overlapping answers.
 */
#include "app/UpdateChecker.h"
#include "core/Delay.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using Kind = UpdateCheckState::Kind;
using Response = LoopbackHttpServer::Response;

// Typed columns go through QVariant, so both types must be declared to the meta-type system. The
// macros have to stand outside any namespace and ahead of the tables that use the types.
Q_DECLARE_METATYPE(kestrune::UpdateCheckState::Kind)
Q_DECLARE_METATYPE(kestrune::UpdateSeverity)

namespace {

// Expected wherever the checker refuses the url of a document.
const QString kSite = QStringLiteral("https://kestrune.test");

QUrl feedUrl(const LoopbackHttpServer &server)
{
    return QUrl(server.baseUrl() + QStringLiteral("/updates/latest.json"));
}

} // namespace

class TestUpdateChecker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each row of a table. The check() rows are
    // judged against this 1.2.0.
    void init() { QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0")); }
    void cleanup()
    {
        // Runs after a failed test too, so a shortened delay or an emptied version does not leak
        // into the next one.
        QCoreApplication::setApplicationVersion(QString());
        Delay::setScale(1.0);
    }

    void isNewer_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("newer");
        QTest::newRow("same") << "1.2.0"
                              << "1.2.0" << false;
        QTest::newRow("missing parts read 0") << "1.2"
                                              << "1.2.0" << false;
        QTest::newRow("one more part") << "1.2.0.1"
                                       << "1.2.0" << true;
        // In second place 9 is less than 10. Compared as text, "9" would sort after "10" and the
        // result would be true.
        QTest::newRow("numbers, not text") << "1.9.9"
                                           << "1.10.0" << false;
        QTest::newRow("suffixed part dropped") << "2.0-beta"
                                               << "1.9" << true;
        // v1 is no number and drops out, which leaves 0 against 1.
        QTest::newRow("lettered first part dropped") << "v1.0"
                                                     << "1.0" << false;
        QTest::newRow("against no version") << "0.0.1"
                                            << "0.0.0" << true;
        // The empty part vanishes and 2 moves up to second place, so 1.2 beats 1.1. Read as 0 it
        // would make 1.0.2, which is older.
        QTest::newRow("empty parts dropped") << "1..2"
                                             << "1.1" << true;
        // The sign is accepted: +2 reads as 2 and beats 1 in first place, so -1 has no say.
        QTest::newRow("signed parts") << "+2.-1"
                                      << "1.5" << true;
        // Trimmed, this would be 1.5 and newer than 1.4. With the part dropped only 1 is left.
        QTest::newRow("part with a blank dropped") << "1. 5"
                                                   << "1.4" << false;
        QTest::newRow("older") << "1.1.9"
                               << "1.2.0" << false;
        QTest::newRow("nothing readable") << "beta"
                                          << "0.0.0" << false;
    }
    void isNewer()
    {
        QFETCH(QString, remote);
        QFETCH(QString, current);
        QFETCH(bool, newer);
        QCOMPARE(UpdateChecker::isNewer(remote, current), newer);
    }

    // The url, notes and severity columns are fillers in rows that end in UpToDate or Error,
    // because check() compares them for UpdateAvailable alone.
    void check_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<UpdateSeverity>("severity");
        const auto R = UpdateSeverity::Recommended;

        QTest::newRow("same version") << 200
                                      << QByteArray("{\"version\":\"1.2.0\",\"url\":\"https://kestrune.test/d\"}")
                                      << Kind::UpToDate << ""
                                      << "" << R;
        QTest::newRow("newer, all fields")
            << 200
            << QByteArray("{\"version\":\"1.3.0\",\"url\":\"https://kestrune.test/d/1.3.0\",\"notes\":\"Faster.\","
                          "\"severity\":\"critical\",\"extra\":[1]}")
            << Kind::UpdateAvailable << "https://kestrune.test/d/1.3.0"
            << "Faster." << UpdateSeverity::Critical;
        QTest::newRow("severity absent") << 200 << QByteArray("{\"version\":\"2\",\"url\":\"https://kestrune.test/d\"}")
                                         << Kind::UpdateAvailable << "https://kestrune.test/d"
                                         << "" << R;
        // For both optional fields null counts as absent, while a severity of 1 further down makes
        // the document invalid.
        QTest::newRow("severity and notes null")
            << 200
            << QByteArray("{\"version\":\"2\",\"url\":\"https://kestrune.test/d\",\"severity\":null,\"notes\":null}")
            << Kind::UpdateAvailable << "https://kestrune.test/d"
            << "" << R;
        QTest::newRow("severity optional")
            << 200 << QByteArray("{\"version\":\"2\",\"url\":\"https://kestrune.test/d\",\"severity\":\"optional\"}")
            << Kind::UpdateAvailable << "https://kestrune.test/d"
            << "" << UpdateSeverity::Optional;
        // An unknown severity spoils the whole document; it does not fall back to Recommended.
        QTest::newRow("severity bogus")
            << 200 << QByteArray("{\"version\":\"2\",\"url\":\"https://kestrune.test/d\",\"severity\":\"urgent\"}")
            << Kind::Error << ""
            << "" << R;
        QTest::newRow("severity not a text")
            << 200 << QByteArray("{\"version\":\"2\",\"url\":\"https://kestrune.test/d\",\"severity\":1}")
            << Kind::Error << ""
            << "" << R;
        // This row and the next three have a url that is a string but no usable https address. The
        // update is still reported, with the site in its place, so a bad address does not hide a
        // new version.
        QTest::newRow("empty url → site")
            << 200 << QByteArray("{\"version\":\"2\",\"url\":\"\"}") << Kind::UpdateAvailable << kSite << "" << R;
        QTest::newRow("http url → site") << 200 << QByteArray("{\"version\":\"2\",\"url\":\"http://kestrune.test/d\"}")
                                         << Kind::UpdateAvailable << kSite << "" << R;
        QTest::newRow("file url → site") << 200 << QByteArray("{\"version\":\"2\",\"url\":\"file:///etc/passwd\"}")
                                         << Kind::UpdateAvailable << kSite << "" << R;
        QTest::newRow("not a url → site") << 200 << QByteArray("{\"version\":\"2\",\"url\":\"https://exa mple/ x\"}")
                                          << Kind::UpdateAvailable << kSite << "" << R;
        QTest::newRow("500 with an HTML page")
            << 500 << QByteArray("<html><body>Internal Server Error</body></html>") << Kind::Error << ""
            << "" << R;
        // The status does not decide: a body that parses is used even with a 500, and 1.2.1 beats
        // 1.2.0 in third place.
        QTest::newRow("500 with a valid document")
            << 500 << QByteArray("{\"version\":\"1.2.1\",\"url\":\"https://kestrune.test/d\"}") << Kind::UpdateAvailable
            << "https://kestrune.test/d"
            << "" << R;
        QTest::newRow("version missing") << 200 << QByteArray("{\"url\":\"https://kestrune.test/d\"}") << Kind::Error
                                         << ""
                                         << "" << R;
        QTest::newRow("version a number")
            << 200 << QByteArray("{\"version\":2,\"url\":\"https://kestrune.test/d\"}") << Kind::Error << ""
            << "" << R;
        // A missing url is an error, unlike the empty one above, which falls back to the site.
        QTest::newRow("url missing") << 200 << QByteArray("{\"version\":\"2\"}") << Kind::Error << ""
                                     << "" << R;
        QTest::newRow("not an object") << 200 << QByteArray("[\"2\"]") << Kind::Error << ""
                                       << "" << R;
        QTest::newRow("empty body") << 200 << QByteArray() << Kind::Error << ""
                                    << "" << R;
    }
    void check()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(Kind, kind);
        QFETCH(QString, url);
        QFETCH(QString, notes);
        QFETCH(UpdateSeverity, severity);

        TestEnvironment env;
        LoopbackHttpServer server;
        // The handler refers to status and body, which outlive the server because they are
        // declared before it.
        server.route("/updates/latest.json", [&](const LoopbackHttpServer::Request &) {
            return status == 500 && body.startsWith('<') ? Response::text(status, body, "text/html")
                                                         : Response::json(status, body);
        });
        // The site address has a path here, yet the rows expect kSite without one: the fallback
        // keeps only scheme and host.
        UpdateChecker checker(feedUrl(server), QUrl(kSite + QStringLiteral("/about")));
        // Has to exist before check() is called, or the change to checking would be missed.
        QSignalSpy changes(&checker, &UpdateChecker::stateChanged);

        runTask(checker.check());

        // checking first, then exactly one final state
        QCOMPARE(changes.size(), 2);
        // One request whatever came back: a 500 or a broken body is not tried again.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().method, QByteArray("GET"));
        const UpdateCheckState &state = checker.state();
        QCOMPARE(state.kind, kind);
        if (kind == Kind::Error)
            QCOMPARE(state.errorText, UpdateChecker::failureText);
        if (kind == Kind::UpdateAvailable) {
            QCOMPARE(state.url, QUrl(url));
            QCOMPARE(state.notes.value_or(QString()), notes);
            // Absent or null notes must leave the optional without a value. The value_or() above
            // would hide an empty string stored instead.
            QCOMPARE(state.notes.has_value(), !notes.isEmpty());
            QCOMPARE(state.severity, severity);
        }
    }

    void noRunningVersionReadsAsZero()
    {
        TestEnvironment env;
        QCoreApplication::setApplicationVersion(QString());
        QCOMPARE(UpdateChecker::currentVersion(), QStringLiteral("0.0.0"));
        LoopbackHttpServer server;
        server.respondAlways(Response::json(200, "{\"version\":\"0.0.1\",\"url\":\"https://kestrune.test/d\"}"));
        UpdateChecker checker(feedUrl(server), QUrl(kSite));
        runTask(checker.check());
        QCOMPARE(checker.state().kind, Kind::UpdateAvailable);
        QCOMPARE(checker.state().version, QStringLiteral("0.0.1"));
    }

    // A refused connection and a silent server are two different failures, but both must end in
    // Error with the same text.
    void unreachableOrStalledFeedEndsInTheFailureText()
    {
        TestEnvironment env;
        // A port that nothing listens on.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // Read before close(), since a server that no longer listens reports port 0.
        const quint16 port = closed.serverPort();
        closed.close();
        UpdateChecker refused(QUrl(QStringLiteral("http://127.0.0.1:%1/updates/latest.json").arg(port)), QUrl(kSite));
        runTask(refused.check());
        QCOMPARE(refused.state().kind, Kind::Error);
        QCOMPARE(refused.state().errorText, UpdateChecker::failureText);

        // A feed that takes the request and never answers ends at the transfer time-out.
        Delay::setScale(0.002);
        LoopbackHttpServer server;
        server.respondAlways(Response::silence());
        UpdateChecker stalled(feedUrl(server), QUrl(kSite));
        runTask(stalled.check(), 5000);
        QCOMPARE(stalled.state().kind, Kind::Error);
        QCOMPARE(stalled.state().errorText, UpdateChecker::failureText);
    }

    // The cap is 65536 bytes. The JSON around the notes adds 60, so the bodies are 60060, 70060
    // and 1048636 bytes long.
    void bodyIsCappedAt64KiB_data()
    {
        QTest::addColumn<int>("notesBytes");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("document under the cap") << 60000 << false << Kind::UpdateAvailable;
        QTest::newRow("document over the cap") << 70000 << false << Kind::Error;
        // Chunked transfer announces no total length, so the cap has to work on the bytes as they
        // arrive.
        QTest::newRow("a mebibyte, chunked") << (1 << 20) << true << Kind::Error;
    }
    void bodyIsCappedAt64KiB()
    {
        QFETCH(int, notesBytes);
        QFETCH(bool, chunked);
        QFETCH(Kind, kind);
        TestEnvironment env;
        LoopbackHttpServer server;
        // Apart from its size the document is valid and newer than 1.2.0, so only the cap can turn
        // the result into Error.
        const QByteArray body = "{\"version\":\"9.0\",\"url\":\"https://kestrune.test/d\",\"notes\":\""
            + QByteArray(notesBytes, 'n') + "\"}";
        // 70060 bytes make five pieces. The first four are exactly 65536 bytes together, so the
        // cap is passed only with the last one.
        Response response = Response::inPieces(200, "application/json", LoopbackHttpServer::cutEvery(body, 16384));
        response.chunked = chunked;
        server.respondAlways(response);
        UpdateChecker checker(feedUrl(server), QUrl(kSite));
        runTask(checker.check());
        QCOMPARE(checker.state().kind, kind);
    }

    // One deadline for the whole check: a feed that keeps sending a byte now and then still
    // ends it, although its whole answer would be a valid document.
    void aDrippingFeedEndsAtTheDeadline()
    {
        TestEnvironment env;
        Delay::setScale(0.005); // a deadline of 0.3 s
        LoopbackHttpServer server;
        const QByteArray body = "{\"version\":\"9.0\",\"url\":\"https://kestrune.test/d\"}";
        // The 49 bytes go out one by one. A time-out that began anew with every byte would let the
        // body finish, and the check would report the update.
        server.respondAlways(Response::inPieces(200, "application/json", LoopbackHttpServer::cutEvery(body, 1), 100));
        UpdateChecker checker(feedUrl(server), QUrl(kSite));
        runTask(checker.check(), 20000);
        QCOMPARE(checker.state().kind, Kind::Error);
        QCOMPARE(checker.state().errorText, UpdateChecker::failureText);
    }

    // The menu's time-out writes its error while the check runs; the answer that comes later
    // does not replace it.
    void aLateAnswerLeavesTheTimeOutError()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        server.respondAlways(Response::inPieces(
            200, "application/json", {"{\"version\":\"9.0\",", "\"url\":\"https://kestrune.test/d\"}"}, 200));
        UpdateChecker checker(feedUrl(server), QUrl(kSite));
        QSignalSpy changes(&checker, &UpdateChecker::stateChanged);
        auto running = checker.check();
        // The check must be waiting for its answer when the error is written, so the test first
        // lets the request reach the server.
        QVERIFY(waitUntil([&] { return server.requests().size() == 1; }));
        checker.setState(UpdateCheckState::error(QStringLiteral("timed out")));
        // The old check has to run to its end here. Otherwise the comparisons below would pass
        // simply because its answer had not come yet.
        runTask(std::move(running));
        QCOMPARE(checker.state().kind, Kind::Error);
        QCOMPARE(checker.state().errorText, QStringLiteral("timed out"));
        QCOMPARE(changes.size(), 2); // checking, the time-out; nothing after

        // The next check is not held back by the old write.
        runTask(checker.check());
        QCOMPARE(checker.state().kind, Kind::UpdateAvailable);
    }

    // Neither check cancels the other, and the answer that comes last stands. Unlike a setState()
    // from outside, the result of one check does not silence another that is still running.
    void aLaterCheckDecidesWhenTwoOverlap()
    {
        TestEnvironment env;
        LoopbackHttpServer server;
        int served = 0;
        server.route("/updates/latest.json", [&](const LoopbackHttpServer::Request &) {
            // The first answer is slow, the second quick: the slow one ends last and decides.
            return ++served == 1 ? Response::inPieces(
                       200, "application/json", {"{\"version\":\"9.0\",", "\"url\":\"https://kestrune.test/d\"}"}, 200)
                                 : Response::json(200, "{\"version\":\"1.0\",\"url\":\"https://kestrune.test/d\"}");
        });
        UpdateChecker checker(feedUrl(server), QUrl(kSite));
        auto first = checker.check();
        auto second = checker.check();
        // Holds without any wait, so check() sets the checking state before it returns.
        QVERIFY(checker.isChecking());
        // The order of the two waits matters: 1.0 is older than 1.2.0 and gives UpToDate first,
        // then the slow 9.0 gives UpdateAvailable. The other way round, the second wait would
        // never be met.
        QVERIFY(waitUntil([&] { return checker.state().kind == Kind::UpToDate; }));
        QVERIFY(waitUntil([&] { return checker.state().kind == Kind::UpdateAvailable; }));
        QCOMPARE(served, 2);
    }
};

// The .moc include has to follow the class, because a Q_OBJECT class defined in a .cpp needs its
// generated code in the same file.
QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "tst_UpdateChecker.moc"
