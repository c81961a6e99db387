/*
 * Checks what becomes of a link's address: opened at once, held until the user confirms, or
 * dropped. Each test gives LinkOpener a function that only records the URLs it gets, so no real
 * program starts. For a file link, activate() emits confirmationRequested and a later confirm()
 * with the same address opens it. Mail links are opened with some of their fields removed.
 */
#include "app/LinkOpener.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrune;

class tst_LinkOpener : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void activate_data();
    void activate();
    void fileOpensOnlyWhenConfirmed();
    void mailLinksKeepOnlyTheirMessage_data();
    void mailLinksKeepOnlyTheirMessage();

private:
    test::TestEnvironment m_env;
};

void tst_LinkOpener::activate_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("asks");
    QTest::newRow("https") << "https://example.org/a" << true << false;
    // Schemes compare without regard to case, and QUrl lowers them when parsing, so capitals must
    // not get the link refused.
    QTest::newRow("http") << "HTTP://example.org" << true << false;
    QTest::newRow("mailto") << "mailto:someone@example.org" << true << false;
    QTest::newRow("file asks") << "file:///tmp/report.txt" << false << true;
    QTest::newRow("javascript") << "javascript:alert(1)" << false << false;
    QTest::newRow("smb") << "smb://server/share" << false << false;
    QTest::newRow("custom scheme") << "kestrune-x://run?cmd=rm" << false << false;
    QTest::newRow("relative path") << "notes.txt" << false << false;
    // Parses as http with an empty host and the path /etc/passwd, so an accepted scheme alone is
    // not enough.
    QTest::newRow("http without host") << "http:/etc/passwd" << false << false;
}

void tst_LinkOpener::activate()
{
    QFETCH(QString, address);
    QFETCH(bool, opens);
    QFETCH(bool, asks);
    QList<QUrl> opened;
    LinkOpener opener([&](const QUrl &url) { opened.append(url); });
    QSignalSpy asked(&opener, &LinkOpener::confirmationRequested);
    // False covers both a dropped link and one that waits for an answer; the signal count below
    // tells them apart.
    QCOMPARE(opener.activate(address), opens);
    QCOMPARE(opened.size(), opens ? 1 : 0);
    QCOMPARE(asked.size(), asks ? 1 : 0);
}

void tst_LinkOpener::fileOpensOnlyWhenConfirmed()
{
    QList<QUrl> opened;
    LinkOpener opener([&](const QUrl &url) { opened.append(url); });
    QSignalSpy asked(&opener, &LinkOpener::confirmationRequested);
    const QString address = QStringLiteral("file:///home/u/My%20Notes/plan.md");
    opener.confirm(address); // never asked: nothing opens
    QVERIFY(opened.isEmpty());
    QVERIFY(!opener.activate(address));
    QCOMPARE(asked.size(), 1);
    // The signal's second argument is the decoded path: %20 has become a space.
    QCOMPARE(asked.first().at(1).toString(), QStringLiteral("/home/u/My Notes/plan.md"));
    QVERIFY(opened.isEmpty());
    opener.confirm(QStringLiteral("file:///etc/shadow")); // not the file the user saw
    QVERIFY(opened.isEmpty());
    // The refused confirmation above must not use up the pending question, so the right address
    // still opens.
    opener.confirm(address);
    QCOMPARE(opened, QList<QUrl> {QUrl(address)});
    opener.confirm(address); // one confirmation opens once
    QCOMPARE(opened.size(), 1);
}

void tst_LinkOpener::mailLinksKeepOnlyTheirMessage_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("opened");
    QTest::newRow("attachment") << "mailto:x@y?attach=/home/u/.ssh/id_rsa"
                                << "mailto:x@y";
    // Attachment, bcc and the fragment go; the rest keep their order and letter case. The body's
    // %26 and %3D must stay encoded, since a bare & would start a new field.
    QTest::newRow("mixed fields")
        << "mailto:x@y?Subject=Hi%20there&Attachment=%2Fetc%2Fshadow&body=a%26b%3Dc&CC=c@d&bcc=e@f&to=g@h#frag"
        << "mailto:x@y?Subject=Hi%20there&body=a%26b%3Dc&CC=c@d&to=g@h";
    // %61 is "a", so field names have to be decoded before they are compared.
    QTest::newRow("encoded field name") << "mailto:x@y?%61ttach=/etc/passwd&subject=s"
                                        << "mailto:x@y?subject=s";
    QTest::newRow("plain address") << "mailto:x@y"
                                   << "mailto:x@y";
    QTest::newRow("web address unchanged") << "https://example.org/a?attach=1#f"
                                           << "https://example.org/a?attach=1#f";
}

void tst_LinkOpener::mailLinksKeepOnlyTheirMessage()
{
    QFETCH(QString, address);
    QFETCH(QString, opened);
    QList<QUrl> urls;
    LinkOpener opener([&](const QUrl &url) { urls.append(url); });
    QVERIFY(opener.activate(address));
    QCOMPARE(urls.size(), 1);
    // Fully encoded, because the default form would turn %20 into a space and hide a change in the
    // escapes.
    QCOMPARE(urls.first().toString(QUrl::FullyEncoded), opened);
}

QTEST_GUILESS_MAIN(tst_LinkOpener)
#include "tst_LinkOpener.moc"
