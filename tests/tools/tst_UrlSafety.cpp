/*
 * Feeds URLs to UrlSafety and compares a single string, holding either the vetted address or the
 * text of the exception, so allowed and refused rows share one assertion. Names are answered from
 * a fixed table through a resolver that must be installed before the check runs and stays in force
 * while its guard object lives. Other tests use the literal checks without an installed table, and
 * the system resolver directly for success, failure and cancellation.
 */
#include "core/Tool.h"
#include "support/ScriptedHostResolver.h"
#include "support/TestEnvironment.h"
#include "tools/HostResolver.h"
#include "tools/UrlSafety.h"

#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// "allowed <address>" or the text of what the check threw.
QString verdict(const QString &url)
{
    // Anything derived from std::exception becomes text, so a refusal and a failed look-up can be
    // told apart by their messages alone.
    try {
        return QStringLiteral("allowed ") + runTask(UrlSafety::vetAddress(QUrl(url), {})).toString();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
}

QString hostRefused(const QString &host)
{
    return QStringLiteral("Fetching '") + host + QStringLiteral("' is not allowed (loopback/private address).");
}

QString schemeRefused(const QString &scheme)
{
    return QStringLiteral("URL scheme '") + scheme
        + QStringLiteral("' is not allowed. Only http and https are permitted.");
}

// A name absent from this table, such as nowhere.test, counts as unresolvable. The order of
// addresses matters: example.com lists its IPv4 address first, and that is the one the tests
// expect back.
const ScriptedHostResolver::Table names {
    {QStringLiteral("example.com"), {QStringLiteral("93.184.216.34"), QStringLiteral("2606:2800:220:1::1")}},
    {QStringLiteral("internal.test"), {QStringLiteral("10.0.0.5")}},
    {QStringLiteral("mixed.test"), {QStringLiteral("93.184.216.34"), QStringLiteral("192.168.1.1")}},
    {QStringLiteral("linklocal6.test"), {QStringLiteral("fe80::1")}},
    {QStringLiteral("mapped.test"), {QStringLiteral("::ffff:127.0.0.1")}},
    {QStringLiteral("metadata.test"), {QStringLiteral("169.254.169.254")}},
    {QStringLiteral("site.test"), {QStringLiteral("127.0.0.1")}},
    {QStringLiteral("other.test"), {QStringLiteral("127.0.0.1")}},
};

} // namespace

class TestUrlSafety : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusesNonPublicTargets_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");

        const QString exampleAddress = QStringLiteral("allowed 93.184.216.34");
        QTest::newRow("public name") << "https://example.com/page" << exampleAddress;
        // QUrl lower-cases the scheme and host while parsing, so this row reaches the same table
        // entry as the one above.
        QTest::newRow("upper-case scheme and host") << "HTTPS://EXAMPLE.COM/" << exampleAddress;
        // The table has no entry ending in a dot, so this passes only if the dot is ignored when
        // the name is looked up.
        QTest::newRow("name with trailing dot") << "http://example.com./" << exampleAddress;
        QTest::newRow("ftp") << "ftp://example.com/file" << schemeRefused("ftp");
        // Without a scheme the text parses as a relative path, which leaves the scheme empty and
        // puts '' in the message.
        QTest::newRow("no scheme") << "example.com" << schemeRefused("");
        QTest::newRow("file") << "file:///etc/passwd" << schemeRefused("file");

        QTest::newRow("LOCALHOST") << "http://LOCALHOST/" << hostRefused("localhost");
        // The trailing dot is ignored when matching but kept in the message, which quotes the host
        // as the URL gave it.
        QTest::newRow("localhost.") << "http://localhost./" << hostRefused("localhost.");
        QTest::newRow("ip6-localhost") << "http://ip6-localhost:8080/" << hostRefused("ip6-localhost");
        QTest::newRow("0.0.0.0.") << "http://0.0.0.0./" << hostRefused("0.0.0.0.");
        QTest::newRow("0.1.2.3") << "http://0.1.2.3/" << hostRefused("0.1.2.3");
        QTest::newRow("127.0.0.1") << "http://127.0.0.1:8766/health" << hostRefused("127.0.0.1");
        QTest::newRow("127.1.2.3") << "http://127.1.2.3/" << hostRefused("127.1.2.3");
        // The URL parser writes these loopback forms as 127.0.0.1.
        QTest::newRow("decimal loopback") << "http://2130706433/" << hostRefused("127.0.0.1");
        // In a shortened IPv4 form the last number fills the remaining bytes, so 127.1 means
        // 127.0.0.1. The decimal form above works alike: 127 * 16777216 + 1 = 2130706433.
        QTest::newRow("short loopback") << "http://127.1/" << hostRefused("127.0.0.1");
        QTest::newRow("[::1]") << "http://[::1]/" << hostRefused("::1");
        QTest::newRow("[::]") << "http://[::]/" << hostRefused("::");
        QTest::newRow("mapped loopback") << "http://[::ffff:127.0.0.1]/" << hostRefused("::ffff:127.0.0.1");
        QTest::newRow("mapped private") << "http://[::ffff:10.1.2.3]/" << hostRefused("::ffff:10.1.2.3");
        QTest::newRow("mapped public") << "http://[::ffff:8.8.8.8]/"
                                       << "allowed ::ffff:8.8.8.8";

        QTest::newRow("10.0.0.1") << "http://10.0.0.1/" << hostRefused("10.0.0.1");
        QTest::newRow("10.0.0.1.") << "http://10.0.0.1./" << hostRefused("10.0.0.1.");
        QTest::newRow("172.15.255.255") << "http://172.15.255.255/"
                                        << "allowed 172.15.255.255";
        QTest::newRow("172.16.0.1") << "http://172.16.0.1/" << hostRefused("172.16.0.1");
        QTest::newRow("172.31.255.255") << "http://172.31.255.255/" << hostRefused("172.31.255.255");
        QTest::newRow("172.32.0.1") << "http://172.32.0.1/"
                                    << "allowed 172.32.0.1";
        QTest::newRow("192.168.1.1") << "https://192.168.1.1/" << hostRefused("192.168.1.1");
        QTest::newRow("169.254.169.254") << "http://169.254.169.254/latest" << hostRefused("169.254.169.254");
        QTest::newRow("100.64.0.1") << "http://100.64.0.1/" << hostRefused("100.64.0.1");
        QTest::newRow("100.127.255.255") << "http://100.127.255.255/" << hostRefused("100.127.255.255");
        QTest::newRow("100.128.0.1") << "http://100.128.0.1/"
                                     << "allowed 100.128.0.1";
        QTest::newRow("multicast") << "http://224.0.0.251/" << hostRefused("224.0.0.251");
        QTest::newRow("broadcast") << "http://255.255.255.255/" << hostRefused("255.255.255.255");
        QTest::newRow("public literal") << "http://8.8.8.8/"
                                        << "allowed 8.8.8.8";
        // fc00::/7 includes both the fd and the fc prefixes; this row and the next take one from
        // each half.
        QTest::newRow("unique local") << "http://[fd12:3456::1]/" << hostRefused("fd12:3456::1");
        QTest::newRow("fc00::1") << "http://[fc00::1]/" << hostRefused("fc00::1");
        QTest::newRow("link-local v6") << "http://[fe80::1]/" << hostRefused("fe80::1");
        QTest::newRow("multicast v6") << "http://[ff02::1]/" << hostRefused("ff02::1");
        QTest::newRow("public v6") << "http://[2606:4700::1111]/"
                                   << "allowed 2606:4700::1111";

        // When a name is refused because of what it resolves to, the message quotes the name and
        // not the address.
        QTest::newRow("name resolving to 10.0.0.5") << "https://internal.test/" << hostRefused("internal.test");
        // One private address refuses the whole name, even though the first address listed for it
        // is public. Checking only the address to be used would let this row through.
        QTest::newRow("one private address among public ones") << "http://mixed.test/" << hostRefused("mixed.test");
        QTest::newRow("name resolving to fe80::1") << "http://linklocal6.test/" << hostRefused("linklocal6.test");
        QTest::newRow("name resolving to mapped loopback") << "http://mapped.test/" << hostRefused("mapped.test");
        QTest::newRow("name resolving to metadata") << "http://metadata.test/" << hostRefused("metadata.test");
        QTest::newRow("unknown name") << "http://nowhere.test/"
                                      << "A server with the specified hostname could not be found.";
        // The scheme is accepted but there is no host, and that gives the same sentence as a name
        // that does not resolve.
        QTest::newRow("empty host") << "http:///path"
                                    << "A server with the specified hostname could not be found.";
    }

    void refusesNonPublicTargets()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        // A new resolver is installed for each row and removed when the function returns, also
        // when a comparison fails and returns early.
        ScriptedHostResolver::Installed resolver(names);
        QCOMPARE(verdict(url), expected);
    }

    // The test allowance lets one resolved name reach 127.0.0.1 and nothing else.
    void testAllowanceCoversOneResolvedNameOnly()
    {
        ScriptedHostResolver::Installed resolver(names, QStringLiteral("site.test"));
        QCOMPARE(verdict(QStringLiteral("http://site.test:1234/")), QStringLiteral("allowed 127.0.0.1"));
        // The allowance ignores upper case and a trailing dot, just as the look-up does.
        QCOMPARE(verdict(QStringLiteral("http://SITE.test./")), QStringLiteral("allowed 127.0.0.1"));
        QCOMPARE(verdict(QStringLiteral("http://other.test/")), hostRefused("other.test"));
        QCOMPARE(verdict(QStringLiteral("http://127.0.0.1/")), hostRefused("127.0.0.1"));
        QCOMPARE(verdict(QStringLiteral("http://localhost/")), hostRefused("localhost"));
        // localhost has to be refused from its spelling alone, before the resolver is asked.
        QVERIFY(!resolver.resolver().lookups().contains(QStringLiteral("localhost")));
    }

    void literalChecksNeedNoResolution()
    {
        QVERIFY(UrlSafety::isBlockedHost(QStringLiteral("[::1]")));
        QVERIFY(UrlSafety::isBlockedHost(QStringLiteral("LocalHost.")));
        QVERIFY(!UrlSafety::isBlockedHost(QStringLiteral("example.com")));
        // Only the whole host counts as localhost; the word as a leading label of a longer name
        // does not block it.
        QVERIFY(!UrlSafety::isBlockedHost(QStringLiteral("localhost.example.com")));
        UrlSafety::validateURL(QUrl(QStringLiteral("https://internal.test/"))); // names pass the literal check
        // validateURL applies the scheme rule as well, and reports it as a ToolError, whereas
        // failed look-ups below are NetworkErrors.
        QVERIFY_THROWS_EXCEPTION(ToolError, UrlSafety::validateURL(QUrl(QStringLiteral("gopher://example.com/"))));
    }

    void systemResolverAnswersAndFails()
    {
        const auto resolver = HostResolver::system();
        const QList<QHostAddress> local = runTask(resolver->resolve(QStringLiteral("localhost"), {}));
        QVERIFY(!local.isEmpty());
        QVERIFY(local.first().isLoopback());
        // The .invalid top-level domain is reserved and never resolves, so this failure does not
        // depend on the network's real names.
        QVERIFY_THROWS_EXCEPTION(NetworkError, runTask(resolver->resolve(QStringLiteral("no-such-host.invalid"), {})));

        CancellationToken cancel;
        // The token is cancelled before the call, so even localhost, which resolved a moment ago,
        // must end in an error.
        cancel.cancel();
        QVERIFY_THROWS_EXCEPTION(NetworkError, runTask(resolver->resolve(QStringLiteral("localhost"), cancel)));

        // Cancelled while it waits: the look-up is aborted, and under the leak checker nothing
        // it made may be left behind.
        CancellationToken midway;
        // A QCoro task starts running when it is created, so the look-up is under way before the
        // cancel on the next line. The task can only be moved, hence the std::move when it is
        // awaited.
        QCoro::Task<QList<QHostAddress>> pending = resolver->resolve(QStringLiteral("example.invalid"), midway);
        midway.cancel();
        QVERIFY_THROWS_EXCEPTION(NetworkError, runTask(std::move(pending)));
    }
};

QTEST_GUILESS_MAIN(TestUrlSafety)
#include "tst_UrlSafety.moc"
