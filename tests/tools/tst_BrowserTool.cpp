#include "core/Delay.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestEnvironment.h"
#include "tools/BrowserDaemonClient.h"
#include "tools/BrowserTool.h"
#include "tools/BuiltinTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using Response = LoopbackHttpServer::Response;

namespace {

// JSON written with single quotes, to keep the tables readable.
QByteArray js(const char *text)
{
    // Every single quote is replaced, with no way to escape one, so {'a':1} becomes {"a":1} but a
    // value can't contain an apostrophe. Values that contain double quotes are written out as
    // ordinary literals in the table.
    return QByteArray(text).replace('\'', '"');
}

// Text that doesn't parse, or parses to something other than an object, gives an empty object and
// no error. A typing mistake in a table row therefore shows up as missing members.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// The tool's result text, or the text of what it threw.
QString outcome(QCoro::Task<QString> task)
{
    // The task is moved into runTask(), and an exception from the coroutine comes out of that
    // call. The "thrown: " prefix keeps an error apart from a result with the same wording.
    try {
        return runTask(std::move(task));
    } catch (const std::exception &error) {
        return QStringLiteral("thrown: ") + QString::fromUtf8(error.what());
    }
}

} // namespace

class TestBrowserTool : public QObject {
    Q_OBJECT

    LoopbackHttpServer *m_daemon = nullptr;
    // init() sets the status back to 200 but leaves the reply as it was, so a test has to set
    // m_reply before any call that reads it.
    int m_status = 200;
    QByteArray m_reply;

    // Leaves out the /health requests, which the client makes to find its server and which are no
    // part of an action. What remains can be counted exactly.
    QList<LoopbackHttpServer::Request> sentRequests() const
    {
        QList<LoopbackHttpServer::Request> sent;
        for (const auto &request : m_daemon->requests())
            if (request.path != "/health")
                sent.append(request);
        return sent;
    }

private Q_SLOTS:
    // Shrinks delays to a thousandth, which matters most where the client retries a server that
    // isn't there.
    void initTestCase() { Delay::setScale(0.001); }

    void init()
    {
        m_daemon = new LoopbackHttpServer(this);
        // A route of its own keeps the health check at 200 while a test sets m_status to 400 or
        // 501. Without it the client would give up on the server before the action was sent.
        m_daemon->route("/health", [](const auto &) { return Response::json(200, "{}"); });
        // The lambda captures `this` and not the values, so it picks up whatever the members hold
        // when the request comes in.
        m_daemon->setFallback([this](const auto &) { return Response::json(m_status, m_reply); });
        BrowserDaemonClient::Config config = BrowserDaemonClient::Config::standard();
        config.candidates = {m_daemon->baseUrl()};
        config.daemonBase = m_daemon->baseUrl();
        BrowserDaemonClient::setConfig(config);
        BrowserDaemonClient::clearCachedBaseURL();
        m_status = 200;
    }

    void cleanup()
    {
        // Deleted by hand although it has a parent: the parent lives for the whole run, and the
        // servers of all rows would otherwise pile up until then. init() gives the pointer a new
        // value before it is used again.
        delete m_daemon;
        BrowserDaemonClient::setConfig(BrowserDaemonClient::Config::standard());
        BrowserDaemonClient::clearCachedBaseURL();
    }

    // Takes the tool from the full set of built-in tools and not from its own constructor, so this
    // also fails if the tool is no longer registered there.
    void declaresItself()
    {
        const QList<ToolPtr> tools = BuiltinTools::makeAll();
        const auto browser
            = std::find_if(tools.begin(), tools.end(), [](const ToolPtr &t) { return t->name() == "browser"; });
        // Must come before the iterator is dereferenced; the check returns from the test if the
        // tool wasn't found.
        QVERIFY(browser != tools.end());
        QCOMPARE((*browser)->requiresConfirmation(), false);
        QCOMPARE((*browser)->description(), BrowserTool::defaultDescription());
        QVERIFY(BrowserTool::defaultDescription().contains(QStringLiteral("extract (URL \u2192 clean markdown)")));

        const ToolDefinition definition = (*browser)->definition();
        QCOMPARE(definition.name, QStringLiteral("browser"));
        QCOMPARE(definition.inputSchema.type, QStringLiteral("object"));
        QCOMPARE(definition.inputSchema.required, QStringList {QStringLiteral("action")});
        // The names are compared as an ordered list, and the expected one is alphabetical.
        QCOMPARE(definition.inputSchema.properties.keys(),
            (QStringList {
                "action", "amount", "direction", "key", "mode", "ms", "script", "selector", "text", "url", "value"}));
        const auto &action = definition.inputSchema.properties.value(QStringLiteral("action"));
        QCOMPARE(action.description, QStringLiteral("Action to perform"));
        // Here the order is the one in which the actions are declared, not an alphabetical one, so
        // moving an entry fails the test too.
        QCOMPARE(action.enumValues.value(),
            (QStringList {"navigate", "snapshot", "screenshot", "extract", "click", "fill", "hover", "scroll", "type",
                "press", "select", "wait", "evaluate", "toggle_window", "get_state", "list_runs"}));
        for (const QString &name : definition.inputSchema.properties.keys()) {
            const auto &property = definition.inputSchema.properties.value(name);
            // Only these two properties are integers; the rest have to be strings. The loop also
            // makes sure that `action` alone carries a list of allowed values.
            const bool integer = name == QLatin1String("amount") || name == QLatin1String("ms");
            QCOMPARE(property.type, integer ? QStringLiteral("integer") : QStringLiteral("string"));
            QCOMPARE(property.enumValues.has_value(), name == QLatin1String("action"));
        }
        // `mode` has no list of allowed values, so its description is the only place in the schema
        // that names them.
        QCOMPARE(definition.inputSchema.properties.value(QStringLiteral("mode")).description,
            QStringLiteral("Snapshot mode: 'aria' (default) or 'dom'"));
    }

    void eachActionSendsItsRequestAndReadsItsResult_data()
    {
        // A row gives the tool's input, the path and body it must send, the reply it gets and the
        // text it must return. An empty path means the input is refused before an action is sent;
        // a path with an empty `sent` means a GET.
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("path"); // empty: nothing may be sent
        QTest::addColumn<QByteArray>("sent"); // the JSON body, for a POST
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("expected");

        // Stands before text that comes from a page or from the daemon's state: navigation,
        // snapshots, extracts, script output, state and runs. The tool's own sentences, such as
        // "click succeeded (12ms).", go without it.
        const QString untrusted = QStringLiteral("[UNTRUSTED]\n");
        // Navigate, snapshot, screenshot, extract.
        QTest::newRow("navigate")
            << js("{'action':'navigate','url':'https://example.com/a'}") << QByteArray("/navigate")
            << js("{'url':'https://example.com/a'}")
            << QByteArray("{\"url\":\"https://example.com/b\",\"title\":\"Ex \\\"1\\\"\",\"status\":200}")
            << untrusted + QStringLiteral("Navigated to https://example.com/b \u2014 \"Ex \"1\"\" (status 200)");
        // Members that are missing or of the wrong type fall back one by one: the address becomes
        // the requested one, the title 5 becomes empty and the status '200', being text, becomes
        // 0.
        QTest::newRow("navigate, bare answer")
            << js("{'action':'navigate','url':'http://127.0.0.1:9/'}") << QByteArray("/navigate")
            << js("{'url':'http://127.0.0.1:9/'}") << js("{'status':'200','title':5}")
            << untrusted + QStringLiteral("Navigated to http://127.0.0.1:9/ \u2014 \"\" (status 0)");
        // An empty address is treated like a missing one and so gives another message than a wrong
        // scheme.
        QTest::newRow("navigate, empty url") << js("{'action':'navigate','url':''}") << QByteArray() << QByteArray()
                                             << QByteArray() << QStringLiteral("thrown: Missing parameter: url");
        QTest::newRow("navigate, url a number") << js("{'action':'navigate','url':5}") << QByteArray() << QByteArray()
                                                << QByteArray() << QStringLiteral("thrown: Missing parameter: url");
        QTest::newRow("navigate, file url")
            << js("{'action':'navigate','url':'file:///etc/passwd'}") << QByteArray() << QByteArray() << QByteArray()
            << QStringLiteral("thrown: Only http and https URLs can be opened");
        // The capitals and the other action show that the scheme rule isn't tied to lower-case
        // "file" or to navigate.
        QTest::newRow("extract, other scheme")
            << js("{'action':'extract','url':'FILE:///home'}") << QByteArray() << QByteArray() << QByteArray()
            << QStringLiteral("thrown: Only http and https URLs can be opened");
        QTest::newRow("extract, no scheme")
            << js("{'action':'extract','url':'example.com'}") << QByteArray() << QByteArray() << QByteArray()
            << QStringLiteral("thrown: Only http and https URLs can be opened");
        QTest::newRow("snapshot") << js("{'action':'snapshot'}") << QByteArray("/snapshot") << js("{'mode':'aria'}")
                                  << QByteArray("{\"content\":\"- button \\\"Go\\\"\"}")
                                  << untrusted + QStringLiteral("- button \"Go\"");
        // The mode is passed on unchecked, so 'xml' reaches the daemon. The number 7 isn't text,
        // so the result is the mark with nothing after it.
        QTest::newRow("snapshot, other mode") << js("{'action':'snapshot','mode':'xml'}") << QByteArray("/snapshot")
                                              << js("{'mode':'xml'}") << js("{'content':7}") << untrusted;
        // A screenshot takes no address: the 'url' in the input is left out and the body is an
        // empty object.
        QTest::newRow("screenshot") << js("{'action':'screenshot','url':'x'}") << QByteArray("/screenshot")
                                    << QByteArray("{}") << js("{'filePath':'/tmp/s.png'}")
                                    << QStringLiteral("Screenshot saved to /tmp/s.png");
        QTest::newRow("screenshot, no path")
            << js("{'action':'screenshot'}") << QByteArray("/screenshot") << QByteArray("{}") << QByteArray("{}")
            << QStringLiteral("Screenshot saved to ");
        QTest::newRow("extract") << js("{'action':'extract','url':'https://example.com'}") << QByteArray("/extract")
                                 << js("{'url':'https://example.com'}") << js("{'markdown':'# Hi'}")
                                 << untrusted + QStringLiteral("# Hi");

        // Acting on elements.
        const auto act = [](const QByteArray &action) { return js("{'actions':[") + action + "]}"; };
        QTest::newRow("click") << js("{'action':'click','selector':'#go'}") << QByteArray("/act")
                               << act(js("{'type':'click','selector':'#go'}"))
                               << js("{'results':[{'success':true,'duration':12}]}")
                               << QStringLiteral("click succeeded (12ms).");
        QTest::newRow("click, no selector") << js("{'action':'click'}") << QByteArray() << QByteArray() << QByteArray()
                                            << QStringLiteral("thrown: Missing parameter: selector");
        // The name in the result comes from the answer if it has one, so 'click' is reported as
        // "dblclick". A duration of 3.5 isn't a whole number and is shown as 0, not rounded.
        QTest::newRow("click, name from the answer")
            << js("{'action':'click','selector':'a'}") << QByteArray("/act")
            << act(js("{'type':'click','selector':'a'}"))
            << js("{'results':[{'success':true,'action':{'type':'dblclick'},'duration':3.5}]}")
            << QStringLiteral("dblclick succeeded (0ms).");
        // A failed action is thrown, not returned, even though the HTTP status is 200.
        QTest::newRow("click fails") << js("{'action':'click','selector':'#x'}") << QByteArray("/act")
                                     << act(js("{'type':'click','selector':'#x'}"))
                                     << js("{'results':[{'success':false,'error':'Timeout 20000ms'}]}")
                                     << QStringLiteral("thrown: click failed: Timeout 20000ms");
        // Two defaults in one row: a missing value is sent as an empty text, and a failure without
        // a reason is reported as "unknown error".
        QTest::newRow("fill, no value, fails without error")
            << js("{'action':'fill','selector':'#n'}") << QByteArray("/act")
            << act(js("{'type':'fill','selector':'#n','value':''}")) << js("{'results':[{'success':false}]}")
            << QStringLiteral("thrown: fill failed: unknown error");
        // A member that the action doesn't use, here 'value', must not reach the daemon.
        QTest::newRow("hover") << js("{'action':'hover','selector':'nav a','value':'x'}") << QByteArray("/act")
                               << act(js("{'type':'hover','selector':'nav a'}"))
                               << js("{'results':[{'success':true,'duration':1}]}")
                               << QStringLiteral("hover succeeded (1ms).");
        // Directions are matched exactly: 'UP' isn't 'up' and becomes 'down'. The selector and the
        // amount are left out of the body when they aren't given, with no default put in their
        // place.
        QTest::newRow("scroll, UP and nothing else")
            << js("{'action':'scroll','direction':'UP'}") << QByteArray("/act")
            << act(js("{'type':'scroll','direction':'down'}")) << js("{'results':[]}")
            << QStringLiteral("Action completed (no result data).");
        // The fraction is cut off, not rounded: 120.9 is sent as 120.
        QTest::newRow("scroll, up by a fraction")
            << js("{'action':'scroll','selector':'#list','direction':'up','amount':120.9}") << QByteArray("/act")
            << act(js("{'type':'scroll','selector':'#list','direction':'up','amount':120}")) << QByteArray("{}")
            << QStringLiteral("Action completed (no result data).");
        // The missing text is sent as an empty one. A 'results' member that isn't an array counts
        // as no result, not as an error.
        QTest::newRow("type") << js("{'action':'type','selector':'#q'}") << QByteArray("/act")
                              << act(js("{'type':'type','selector':'#q','text':''}")) << js("{'results':'none'}")
                              << QStringLiteral("Action completed (no result data).");
        // Without a key, Enter is pressed, and without a selector that member is left out.
        QTest::newRow("press, nothing given")
            << js("{'action':'press'}") << QByteArray("/act") << act(js("{'type':'press','key':'Enter'}"))
            << js("{'results':[{'success':true,'duration':2}]}") << QStringLiteral("press succeeded (2ms).");
        // The first result is the number 1 and not an object, so it is treated as if there were
        // none.
        QTest::newRow("press on an element")
            << js("{'action':'press','key':'Escape','selector':'#d'}") << QByteArray("/act")
            << act(js("{'type':'press','key':'Escape','selector':'#d'}")) << js("{'results':[1]}")
            << QStringLiteral("Action completed (no result data).");
        QTest::newRow("select") << js("{'action':'select','selector':'#c','value':'blue'}") << QByteArray("/act")
                                << act(js("{'type':'select','selector':'#c','value':'blue'}"))
                                << js("{'results':[{'success':true,'duration':4}]}")
                                << QStringLiteral("select succeeded (4ms).");
        // Cut down to a whole number as with the scroll amount: 2.7 becomes 2.
        QTest::newRow("wait 2.7") << js("{'action':'wait','ms':2.7}") << QByteArray("/act")
                                  << act(js("{'type':'wait','ms':2}"))
                                  << js("{'results':[{'success':true,'duration':2}]}")
                                  << QStringLiteral("wait succeeded (2ms).");
        // Text isn't converted to a number: '5' gives the default of 1000, not 5.
        QTest::newRow("wait, ms as text")
            << js("{'action':'wait','ms':'5'}") << QByteArray("/act") << act(js("{'type':'wait','ms':1000}"))
            << QByteArray("{}") << QStringLiteral("Action completed (no result data).");
        // A number too large for an integer also ends at the default of 1000 and isn't clamped to
        // a largest value.
        QTest::newRow("wait, ms out of range")
            << js("{'action':'wait','ms':1e300}") << QByteArray("/act") << act(js("{'type':'wait','ms':1000}"))
            << QByteArray("{}") << QStringLiteral("Action completed (no result data).");
        QTest::newRow("evaluate, number") << js("{'action':'evaluate','script':'6*7'}") << QByteArray("/act")
                                          << act(js("{'type':'evaluate','script':'6*7'}"))
                                          << js("{'results':[{'success':true,'duration':5,'output':42}]}")
                                          << untrusted + QStringLiteral("evaluate succeeded (5ms). Result: 42");
        // Without output there is nothing from the page to pass on, so both the "Result:" part and
        // the mark are missing.
        QTest::newRow("evaluate, no output")
            << js("{'action':'evaluate','script':'x.y'}") << QByteArray("/act")
            << act(js("{'type':'evaluate','script':'x.y'}")) << js("{'results':[{'success':true,'duration':5}]}")
            << QStringLiteral("evaluate succeeded (5ms).");
        // A null output is still an output. It has to be told apart from a missing member, as in
        // the row above.
        QTest::newRow("evaluate, null") << js("{'action':'evaluate','script':'null'}") << QByteArray("/act")
                                        << act(js("{'type':'evaluate','script':'null'}"))
                                        << js("{'results':[{'success':true,'duration':1,'output':null}]}")
                                        << untrusted + QStringLiteral("evaluate succeeded (1ms). Result: null");
        // Objects and arrays are written as compact JSON, so the expected text has no spaces.
        QTest::newRow("evaluate, object")
            << js("{'action':'evaluate','script':'o'}") << QByteArray("/act")
            << act(js("{'type':'evaluate','script':'o'}"))
            << js("{'results':[{'success':true,'duration':1,'output':{'a':[1.5,true,'s']}}]}")
            << untrusted + QString::fromUtf8(js("evaluate succeeded (1ms). Result: {'a':[1.5,true,'s']}"));
        // Text is passed on as it is, without the quotes that JSON would put around it.
        QTest::newRow("evaluate, text") << js("{'action':'evaluate','script':'t'}") << QByteArray("/act")
                                        << act(js("{'type':'evaluate','script':'t'}"))
                                        << js("{'results':[{'success':true,'duration':1,'output':'Hello'}]}")
                                        << untrusted + QStringLiteral("evaluate succeeded (1ms). Result: Hello");
        QTest::newRow("evaluate, no script") << js("{'action':'evaluate'}") << QByteArray() << QByteArray()
                                             << QByteArray() << QStringLiteral("thrown: Missing parameter: script");

        // The window, the state and the runs.
        QTest::newRow("toggle_window, empty answer")
            << js("{'action':'toggle_window'}") << QByteArray("/toggle-window") << QByteArray("{}") << QByteArray("{}")
            << QStringLiteral("Browser window hidden.");
        QTest::newRow("toggle_window, shown")
            << js("{'action':'toggle_window'}") << QByteArray("/toggle-window") << QByteArray("{}")
            << js("{'visible':true}") << QStringLiteral("Browser window shown.");
        // Only a real boolean true counts as shown; the text 'yes' reads as hidden, just like a
        // missing member.
        QTest::newRow("toggle_window, not Boolean")
            << js("{'action':'toggle_window'}") << QByteArray("/toggle-window") << QByteArray("{}")
            << js("{'visible':'yes'}") << QStringLiteral("Browser window hidden.");
        // The whole answer is passed on as JSON text, with no single member picked out of it.
        QTest::newRow("get_state") << js("{'action':'get_state'}") << QByteArray("/state") << QByteArray()
                                   << js("{'url':'https://a.example/'}")
                                   << untrusted + QString::fromUtf8(js("{'url':'https://a.example/'}"));
        QTest::newRow("list_runs") << js("{'action':'list_runs'}") << QByteArray("/runs") << QByteArray()
                                   << js("{'runs':[]}") << untrusted + QString::fromUtf8(js("{'runs':[]}"));

        // The action itself.
        QTest::newRow("Navigate with a capital")
            << js("{'action':'Navigate','url':'https://a.example'}") << QByteArray() << QByteArray() << QByteArray()
            << QStringLiteral("thrown: Unknown browser action: Navigate");
        QTest::newRow("no action") << js("{'url':'https://a.example'}") << QByteArray() << QByteArray() << QByteArray()
                                   << QStringLiteral("thrown: Missing parameter: action");
        // An action of the wrong type is reported as missing, not as an unknown action.
        QTest::newRow("action a number") << js("{'action':1}") << QByteArray() << QByteArray() << QByteArray()
                                         << QStringLiteral("thrown: Missing parameter: action");
    }

    void eachActionSendsItsRequestAndReadsItsResult()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, reply);
        QFETCH(QString, expected);
        m_reply = reply;
        BrowserTool tool;
        QCOMPARE(outcome(tool.execute(object(input), {})), expected);

        const auto requests = sentRequests();
        if (path.isEmpty()) {
            QVERIFY2(requests.isEmpty(), "nothing is sent for an input fault");
            return;
        }
        // Exactly one request besides the health checks: an action must be neither repeated nor
        // split.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().path, path);
        QCOMPARE(requests.first().header("X-Agent"), QByteArray("Kestrune"));
        if (sent.isEmpty()) {
            QCOMPARE(requests.first().method, QByteArray("GET"));
        } else {
            QCOMPARE(requests.first().method, QByteArray("POST"));
            // Both sides are parsed before they are compared, so neither spacing nor the order of
            // members in the body matters.
            QCOMPARE(QJsonDocument::fromJson(requests.first().body).object(), object(sent));
        }
    }

    // The reply is one character over the limit, so the cut removes a single 'm' and adds the
    // note. Neither the mark in front nor the note at the end counts towards the 60000.
    void extractIsCutAt60000Characters()
    {
        QJsonObject reply;
        reply.insert(QStringLiteral("markdown"), QString(60001, u'm'));
        m_reply = QJsonDocument(reply).toJson();
        BrowserTool tool;
        const QString result = outcome(tool.execute(object(js("{'action':'extract','url':'https://a.example'}")), {}));
        QCOMPARE(result, QStringLiteral("[UNTRUSTED]\n") + QString(60000, u'm') + QStringLiteral("\n[truncated]"));
    }

    // The error text is put together from the category, the status and the message: 'validation'
    // with 400 gives "Browser daemon validation (400): " and then the daemon's own words.
    void daemonFailuresReachTheModel()
    {
        m_status = 400;
        m_reply = js("{'error':'Only http and https URLs can be opened','category':'validation'}");
        BrowserTool tool;
        const QJsonObject navigate = object(js("{'action':'navigate','url':'https://a.example'}"));
        QCOMPARE(outcome(tool.execute(navigate, {})),
            QStringLiteral("thrown: Browser daemon validation (400): Only http and https URLs can be opened"));
        m_status = 501;
        m_reply = js("{'error':'no window','category':'unsupported'}");
        QCOMPARE(outcome(tool.execute(object(js("{'action':'toggle_window'}")), {})),
            QStringLiteral("thrown: Browser daemon unsupported (501): no window"));
    }

    // Fixes the order of the steps in the tool: the server is looked up before the input is
    // checked.
    void anUnreachableServerWinsOverInputFaults()
    {
        QTcpServer closed;
        // Port 0 lets the system choose a free port. Closing the listener then leaves an address
        // at which connections are expected to be refused.
        closed.listen(QHostAddress::LocalHost, 0);
        const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        BrowserDaemonClient::Config config = BrowserDaemonClient::config();
        config.candidates = {nowhere, nowhere};
        config.daemonBase = nowhere;
        BrowserDaemonClient::setConfig(config);
        BrowserTool tool;
        const QString unreachable = QStringLiteral("thrown: ") + BrowserDaemonClient::notReachableText();
        // No action, an unknown action and a file address follow. The table shows that each has
        // its own message when the server is there; here all three must give way to the same text.
        QCOMPARE(outcome(tool.execute(QJsonObject(), {})), unreachable);
        QCOMPARE(outcome(tool.execute(object(js("{'action':'Navigate'}")), {})), unreachable);
        const QJsonObject fileUrl = object(js("{'action':'navigate','url':'file:///etc/passwd'}"));
        QCOMPARE(outcome(tool.execute(fileUrl, {})), unreachable);
    }
};

// Needs no display, since no GUI application is created. The .moc include has to follow because
// the test class with Q_OBJECT is defined here and not in a header.
QTEST_GUILESS_MAIN(TestBrowserTool)
#include "tst_BrowserTool.moc"
