// The shipped browser daemon, run with node as the application runs it, driving Debian's
// Chromium on pages served from 127.0.0.1, reached through the browser tool.

#include "support/ChildOutput.h"
#include "support/ChildProcessProbe.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestEnvironment.h"
#include "tools/BrowserDaemonClient.h"
#include "tools/BrowserTool.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <csignal>

using namespace kestrune;
using namespace kestrune::test;
using ChildProcessProbe::unusedLoopbackPort;
using Response = LoopbackHttpServer::Response;

namespace {

// The button copies the field's value into the empty paragraph, so reading #out later shows both
// that a fill reached the field and that a click ran the page's own handler.
const QByteArray formPage = "<!doctype html><html><head><title>Form page</title></head><body>\n"
                            "<h1>Greeting</h1>\n"
                            "<label for='name'>Name</label> <input id='name'>\n"
                            "<button id='go' onclick=\"document.getElementById('out').textContent = 'Hello, ' + "
                            "document.getElementById('name').value\">Go</button>\n"
                            "<p id='out'></p>\n"
                            "</body></html>";

// The menu stands outside main and the link is relative: the extraction is later checked for
// dropping the first and for giving the second as a full address.
const QByteArray articlePage = "<!doctype html><html><head><title>Article</title></head><body>\n"
                               "<nav>Site menu</nav>\n"
                               "<main><h1>Kestrels</h1><p>They <strong>hover</strong> over fields.</p>\n"
                               "<ul><li>voles</li><li>insects</li></ul><p><a href='/'>Back</a></p></main>\n"
                               "</body></html>";

// JSON written with single quotes, to keep the inputs readable.
QByteArray js(const QByteArray &text)
{
    // Every single quote is replaced, so JSON whose strings need one cannot go through here; the
    // evaluate call below spells out its escapes instead.
    return QByteArray(text).replace('\'', '"');
}

// The ids of the processes that carry `marker` in their environment: the daemon and every
// browser process it started.
QList<qint64> processesMarkedWith(const QByteArray &marker)
{
    QList<qint64> found;
    // An empty marker would match every process (each environ ends in an empty piece).
    if (marker.isEmpty())
        return found;
    // Marked processes are found by inheritance: a child gets its parent's environment unless the
    // parent changes it, so the marker still identifies a browser process whose parent has gone.
    // Entries of /proc whose names are not numbers are not processes.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        // The file holds NAME=value pieces, each ended by a NUL byte. Whole pieces are compared,
        // so a longer value that merely begins with the marker does not match. A process that has
        // ended, or whose environment may not be read, is passed over.
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(marker))
            found.append(pid);
    }
    return found;
}

// The status line's code of one raw HTTP exchange, so that any Host header can be sent.
int rawStatus(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // No connection gives -1, which no HTTP status equals, so the caller's comparison fails
    // instead of hanging.
    if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
        return -1;
    socket.write(request);
    QByteArray answer;
    // The condition also does the reading: each check appends what has arrived, and the wait ends
    // once the status line is complete.
    waitUntil([&] {
        answer += socket.readAll();
        return answer.contains("\r\n");
    });
    // "HTTP/1.1 401 Unauthorized" split at spaces has "401" as piece 1. With no answer, piece 1 is
    // empty and the result is 0.
    return answer.split(' ').value(1).toInt();
}

// An exception becomes text starting with "thrown: ", so that a test can compare a refusal in the
// same way as a reply.
QString outcome(QCoro::Task<QString> task)
{
    try {
        return runTask(std::move(task), 60000);
    } catch (const std::exception &error) {
        return QStringLiteral("thrown: ") + QString::fromUtf8(error.what());
    }
}

// Malformed JSON is not reported here: it parses to a null document and so to an empty object, and
// the mistake shows only in what the tool answers.
QJsonObject input(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// One daemon serves all the tests: initTestCase starts it and points the client at it, and
// cleanupTestCase stops it. Qt Test runs the slots in the order they are declared, so the log
// grows from test to test, and a check that something is absent from it covers the earlier tests
// too.
class TestBrowserDaemonEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    // The daemon is told to save here; the folder and its images go when the test object does.
    QTemporaryDir m_screenshots;
    LoopbackHttpServer *m_site = nullptr;
    QProcess m_daemon;
    // Both output streams of the daemon, gathered by the readyRead handler. It grows only while
    // events are processed, as they are during the waits.
    QByteArray m_output;
    // The whole NAME=value piece, as it stands in a process's environment. It stays empty until
    // initTestCase sets it, and processesMarkedWith finds nothing for an empty marker.
    QByteArray m_marker;
    quint16 m_port = 0;
    QString m_token;

    QString execute(const QByteArray &json)
    {
        // Each call has a new tool object, so the page that one call opens and the next one uses
        // is not held in this object.
        BrowserTool tool;
        return outcome(tool.execute(input(json), {}));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnvironment>();
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        const QString project = QStringLiteral(KESTRUNE_SOURCE_DIR "/daemon");
        // A failed check leaves this slot, and Qt Test then skips the test functions, so a missing
        // program is reported once and not as a row of timeouts.
        QVERIFY2(!node.isEmpty(), "node is not installed (scripts/setup installs it)");
        QVERIFY2(QFile::exists(QStringLiteral("/usr/bin/chromium")), "chromium is not installed (scripts/setup)");
        QVERIFY2(QFile::exists(project + QStringLiteral("/node_modules/playwright-core/package.json")),
            "the daemon's packages are missing (scripts/setup runs npm ci in daemon/)");

        m_site = new LoopbackHttpServer(this);
        m_site->route("/", [](const auto &) { return Response::text(200, formPage, "text/html"); });
        m_site->route("/article", [](const auto &) { return Response::text(200, articlePage, "text/html"); });

        m_port = unusedLoopbackPort();
        // Renewed before the environment is put together, because the daemon receives the token
        // only at its start; renewing it later would leave the two sides with different tokens.
        m_token = BrowserDaemonClient::renewDaemonToken();
        // A fresh UUID for each run keeps processes of another run from matching.
        m_marker = "KESTRUNE_TEST_DAEMON=" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DAEMON_HTTP_PORT"), QString::number(m_port));
        environment.insert(QString::fromLatin1(BrowserDaemonClient::tokenEnvironmentVariable), m_token);
        environment.insert(QStringLiteral("HEADLESS"), QStringLiteral("true"));
        environment.insert(QStringLiteral("DAEMON_LOG_PRETTY"), QStringLiteral("true"));
        environment.insert(QStringLiteral("USE_REAL_CHROME"), QStringLiteral("false"));
        environment.insert(QStringLiteral("DAEMON_SCREENSHOT_DIR"), m_screenshots.path());
        // A UUID contains no equals sign, so the split gives exactly the name and the value.
        const QList<QByteArray> marker = m_marker.split('=');
        environment.insert(QString::fromLatin1(marker.at(0)), QString::fromLatin1(marker.at(1)));
        m_daemon.setProcessEnvironment(environment);
        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        // Connected before the start, so the wait for "listening" below sees the output from its
        // first byte.
        connect(&m_daemon, &QProcess::readyRead, this, [this] { m_output += m_daemon.readAll(); });
        m_daemon.start(node, {project + QStringLiteral("/browser-daemon/dist/index.js")});
        QVERIFY2(waitUntil([this] { return m_output.contains("listening"); }, ChildProcessProbe::nodeReadyTimeoutMs),
            m_output.constData());

        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_port);
        BrowserDaemonClient::Config config = BrowserDaemonClient::Config::standard();
        // The daemon just started is the only candidate, so a daemon already running on this
        // machine is not used in its place. cleanupTestCase puts the standard configuration back.
        config.candidates = {base};
        config.daemonBase = base;
        BrowserDaemonClient::setConfig(config);
    }

    void refusesRequestsWithoutTokenOrForAnotherHost()
    {
        const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n";
        const QByteArray token = "X-Daemon-Token: " + m_token.toLatin1() + "\r\n";
        const QByteArray body = js("{'url':'http://127.0.0.1/'}");
        // The blank line that ends the headers is left out, so each case can add its own Host and
        // token lines before "\r\n" and the body.
        const QByteArray post = "POST /navigate HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n";
        // Health needs no token. Its 200 also shows that the port and the Host line are right, so
        // the 401 answers that follow are about the token.
        QCOMPARE(rawStatus(m_port, "GET /health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"), 200);
        QCOMPARE(rawStatus(m_port, post + host + "\r\n" + body), 401);
        QCOMPARE(rawStatus(m_port, post + host + "X-Daemon-Token: wrong\r\n\r\n" + body), 401);
        // The token is correct here, so the refusal comes from the Host header alone, and its code
        // differs from that for a bad token.
        QCOMPARE(rawStatus(m_port,
                     post + "Host: attacker.example:" + QByteArray::number(m_port) + "\r\n" + token + "\r\n" + body),
            403);
        QCOMPARE(rawStatus(m_port, "GET /state HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"), 401);
        QVERIFY2(!m_output.contains(m_token.toLatin1()), "the token never reaches the log");
    }

    void drivesAPageThroughTheTool()
    {
        const QString site = m_site->baseUrl();
        // The title and status in the reply can only come from the loaded page. The first line
        // marks replies that carry page content.
        QCOMPARE(execute(js("{'action':'navigate','url':'") + site.toUtf8() + js("/'}")),
            QStringLiteral("[UNTRUSTED]\nNavigated to %1/ \u2014 \"Form page\" (status 200)").arg(site));

        const QString snapshot = execute(js("{'action':'snapshot'}"));
        QVERIFY2(snapshot.startsWith(QStringLiteral("[UNTRUSTED]\n")), qPrintable(snapshot));
        QVERIFY2(snapshot.contains(QStringLiteral("heading \"Greeting\" [level=1]")), qPrintable(snapshot));
        QVERIFY2(snapshot.contains(QStringLiteral("button \"Go\"")), qPrintable(snapshot));

        // The time taken varies, so only the text on either side of it is compared.
        const QString fill = execute(js("{'action':'fill','selector':'#name','value':'Ada'}"));
        QVERIFY2(fill.startsWith(QStringLiteral("fill succeeded (")) && fill.endsWith(QStringLiteral("ms).")),
            qPrintable(fill));
        const QString click = execute(js("{'action':'click','selector':'#go'}"));
        QVERIFY2(click.startsWith(QStringLiteral("click succeeded (")), qPrintable(click));
        // Written out in full because js() would turn the quotes around #out into double quotes
        // and end the JSON string early.
        const QString evaluate
            = execute("{\"action\":\"evaluate\",\"script\":\"document.querySelector('#out').textContent\"}");
        QVERIFY2(evaluate.startsWith(QStringLiteral("[UNTRUSTED]\nevaluate succeeded (")), qPrintable(evaluate));
        QVERIFY2(evaluate.endsWith(QStringLiteral("ms). Result: Hello, Ada")), qPrintable(evaluate));
        const QString wait = execute(js("{'action':'wait','ms':10}"));
        QVERIFY2(wait.startsWith(QStringLiteral("wait succeeded (")), qPrintable(wait));

        const QString screenshot = execute(js("{'action':'screenshot'}"));
        const QString prefix = QStringLiteral("Screenshot saved to ");
        QVERIFY2(screenshot.startsWith(prefix), qPrintable(screenshot));
        QFile png(screenshot.mid(prefix.size()));
        QVERIFY(png.fileName().startsWith(m_screenshots.path()));
        QVERIFY(png.open(QIODevice::ReadOnly));
        // The eight bytes that open every PNG file. The escape \x89 ends before the P, which is
        // not a hexadecimal digit.
        QCOMPARE(png.read(8), QByteArray("\x89PNG\r\n\x1a\n"));

        const QString markdown = execute(js("{'action':'extract','url':'") + site.toUtf8() + js("/article'}"));
        QVERIFY2(markdown.startsWith(QStringLiteral("[UNTRUSTED]\n# Kestrels\n\nThey **hover** over fields.")),
            qPrintable(markdown));
        QVERIFY2(markdown.contains(QStringLiteral("- voles\n- insects")), qPrintable(markdown));
        QVERIFY2(markdown.contains(QStringLiteral("[Back](%1/)").arg(site)), qPrintable(markdown));
        QVERIFY2(!markdown.contains(QStringLiteral("Site menu")), qPrintable(markdown));

        // No navigate call opened the article: its address is in the state because extract loaded
        // it.
        const QString state = execute(js("{'action':'get_state'}"));
        QVERIFY2(state.startsWith(QStringLiteral("[UNTRUSTED]\n")) && state.contains(site + QStringLiteral("/article")),
            qPrintable(state));
        const QString runs = execute(js("{'action':'list_runs'}"));
        QVERIFY2(runs.contains(QStringLiteral("\"endpoint\":\"/extract\"")), qPrintable(runs));
        QCOMPARE(execute(js("{'action':'toggle_window'}")),
            QStringLiteral("thrown: Browser daemon unsupported (501): The built-in browser runs headless and "
                           "has no window"));

        // The browser runs as the daemon's child and does not inherit the token.
        const QList<qint64> browser = processesMarkedWith(m_marker);
        // The daemon carries the marker itself, so one match would mean no browser process was
        // found and the loop below would check nothing.
        QVERIFY(browser.size() > 1);
        for (qint64 pid : browser) {
            // The daemon was given the token in its environment, so it is left out of the check.
            if (pid == m_daemon.processId())
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (environ.open(QIODevice::ReadOnly))
                QVERIFY(!environ.readAll().contains(m_token.toLatin1()));
        }

        // The typed value and the script stay out of the daemon's log.
        QVERIFY(m_output.contains("POST /act"));
        // The line before shows that requests to /act are logged, which gives the absence of their
        // contents a meaning.
        QVERIFY(!m_output.contains("Ada"));
        QVERIFY(!m_output.contains("textContent"));
    }

    void neverOpensLocalFiles()
    {
        // The message lacks the "Browser daemon" prefix seen below, which tells the tool's own
        // refusal from the daemon's.
        QCOMPARE(execute(js("{'action':'navigate','url':'file:///etc/passwd'}")),
            QStringLiteral("thrown: Only http and https URLs can be opened"));
        // The daemon refuses them on its own as well.
        QJsonObject body;
        // Posting through the client goes past the tool's check, so this request tests the
        // daemon's.
        body.insert(QStringLiteral("url"), QStringLiteral("file:///etc/passwd"));
        try {
            runTask(BrowserDaemonClient::postToDaemon(QStringLiteral("/extract"), body), 60000);
            QFAIL("a file address was accepted");
        } catch (const std::exception &error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                QStringLiteral("Browser daemon validation (400): Only http and https URLs can be opened"));
        }
    }

    void cleanupTestCase()
    {
        BrowserDaemonClient::setConfig(BrowserDaemonClient::Config::standard());
        if (m_daemon.state() != QProcess::NotRunning) {
            // The daemon gets 20 seconds to close its browser and exit. If it has to be killed,
            // the exit check at the end fails, since a killed process does not count as a normal
            // exit.
            m_daemon.terminate();
            if (!waitUntil([this] { return m_daemon.state() == QProcess::NotRunning; }, 20000))
                m_daemon.kill();
        }
        // The result is kept before anything is killed, so the clean-up below cannot hide a
        // browser process that stayed behind.
        const bool allGone = waitUntil([this] { return processesMarkedWith(m_marker).isEmpty(); }, 15000);
        // Survivors are killed before the checks, because a failed check returns at once and would
        // leave them running.
        const QList<qint64> left = processesMarkedWith(m_marker);
        for (qint64 pid : left)
            ::kill(pid_t(pid), SIGKILL);
        QVERIFY2(allGone, "a browser process outlived the daemon");
        QVERIFY2(m_daemon.exitStatus() == QProcess::NormalExit && m_daemon.exitCode() == 0,
            qPrintable(howItEnded(m_daemon) + whatItWrote(m_output, {})));
    }
};

QTEST_GUILESS_MAIN(TestBrowserDaemonEndToEnd)
#include "tst_BrowserDaemonEndToEnd.moc"
