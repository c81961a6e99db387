/*
 * Checks how listening sockets are matched to their owners from tables in the format of
 * /proc/net/tcp and /proc/net/tcp6. Small builders assemble table text, which goes straight to the
 * parser in the data-driven test and through files in a temporary folder in the ownership test.
 * The last test opens a real server and relies on the running system's own tables. The builders
 * encode addresses in the byte order of the machine that runs the test, so the expected text is
 * never written out by hand.
 */
#include "process/ListeningSocketOwner.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <cstring>
#include <unistd.h>

using namespace kestrune;

namespace {

const QByteArray tcpHeader
    = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
const QByteArray tcp6Header = "  sl  local_address                         remote_address                        st "
                              "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One row of the kernel's table as it prints it on this machine.
QByteArray row(const QByteArray &local, const QByteArray &state, uint uid)
{
    // Split at blanks, the local address is the second field, the state the fourth and the uid the
    // eighth. The remote address keeps its IPv4 width in IPv6 rows too, so the results must not
    // depend on it.
    return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000 "
        + QByteArray::number(uid) + "        0 1234 1 0000000000000000 100 0 0 10 0\n";
}

// Addresses in the kernel's notation: each 32-bit word printed as a native integer.
QByteArray v4(quint8 a, quint8 b, quint8 c, quint8 d, quint16 port)
{
    const quint8 bytes[4] = {a, b, c, d};
    quint32 word;
    std::memcpy(&word, bytes, 4);
    // Padding matters because number() drops leading zeros: 0x0100007F would come out with seven
    // digits. The port is printed by value, so 8766 is "223E" on either byte order.
    return QByteArray::number(word, 16).rightJustified(8, '0').toUpper() + ':'
        + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

QByteArray v6(const std::array<quint8, 16> &bytes, quint16 port)
{
    QByteArray text;
    for (int i = 0; i < 4; ++i) {
        quint32 word;
        std::memcpy(&word, bytes.data() + i * 4, 4);
        text += QByteArray::number(word, 16).rightJustified(8, '0').toUpper();
    }
    return text + ':' + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

} // namespace

class TestListeningSocketOwner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An owner is expected for a row only if its state is "0A" (listening), its port is 8766 and
    // its address accepts connections to 127.0.0.1. The rejected rows mostly break one of these
    // conditions at a time, so a failure points at the condition that was lost.
    void parsesTheListenersThatTakeLoopbackConnections_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<bool>("ipv6");
        QTest::addColumn<QList<uint>>("owners");
        const std::array<quint8, 16> any {};
        const std::array<quint8, 16> mapped {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
        const std::array<quint8, 16> loopback6 {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        QTest::newRow("127.0.0.1") << tcpHeader + row(v4(127, 0, 0, 1, 8766), "0A", 1000) << false
                                   << QList<uint> {1000};
        QTest::newRow("0.0.0.0") << tcpHeader + row(v4(0, 0, 0, 0, 8766), "0A", 0) << false << QList<uint> {0};
        // Port 8765 is "223D" against "223E", so this row differs from the first one in the last
        // digit of the port and in the uid.
        QTest::newRow("other port") << tcpHeader + row(v4(127, 0, 0, 1, 8765), "0A", 7) << false << QList<uint> {};
        QTest::newRow("not listening") << tcpHeader + row(v4(127, 0, 0, 1, 8766), "01", 7) << false << QList<uint> {};
        QTest::newRow("other address") << tcpHeader + row(v4(192, 168, 1, 2, 8766), "0A", 7) << false << QList<uint> {};
        QTest::newRow("127.0.0.2") << tcpHeader + row(v4(127, 0, 0, 2, 8766), "0A", 7) << false << QList<uint> {};
        // Both owners are expected, in the order of the rows; a parser that stopped at the first
        // match would hide the second.
        QTest::newRow("two rows") << tcpHeader + row(v4(127, 0, 0, 1, 8766), "0A", 5)
                + row(v4(0, 0, 0, 0, 8766), "0A", 6)
                                  << false << QList<uint> {5, 6};
        QTest::newRow(":: any") << tcp6Header + row(v6(any, 8766), "0A", 42) << true << QList<uint> {42};
        QTest::newRow("::ffff:127.0.0.1") << tcp6Header + row(v6(mapped, 8766), "0A", 43) << true << QList<uint> {43};
        QTest::newRow("::1 takes no IPv4") << tcp6Header + row(v6(loopback6, 8766), "0A", 44) << true << QList<uint> {};
        // The second line has enough fields to reach the uid, but its address is not hexadecimal.
        // It and the blank line after it must be dropped without an entry.
        QTest::newRow("garbage") << QByteArray("x\n0: zz:zz 0 0A a b c d\n\n") << false << QList<uint> {};
        QTest::newRow("empty") << QByteArray() << false << QList<uint> {};
    }

    void parsesTheListenersThatTakeLoopbackConnections()
    {
        QFETCH(QByteArray, table);
        QFETCH(bool, ipv6);
        QFETCH(QList<uint>, owners);
        QCOMPARE(ListeningSocketOwner::parseTable(table, 8766, ipv6), owners);
    }

    // Writes both tables afresh for each case and asks about the same port. One foreign listener
    // is enough for a "no", even beside one of the current user's.
    void ownedOnlyWhenEveryListenerIsTheCurrentUsers()
    {
        QTemporaryDir dir;
        const uint me = ::getuid();
        const uint other = me + 1;
        // Both files are closed when the lambda returns, so their text is on disk before the next
        // check reads it. Truncation keeps rows of the previous case out.
        const auto write = [&dir](const QByteArray &tcp, const QByteArray &tcp6) {
            QFile f4(dir.filePath(QStringLiteral("tcp")));
            QVERIFY(f4.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f4.write(tcp);
            QFile f6(dir.filePath(QStringLiteral("tcp6")));
            QVERIFY(f6.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f6.write(tcp6);
        };
        write(tcpHeader + row(v4(127, 0, 0, 1, 8766), "0A", me), tcp6Header);
        QVERIFY(ListeningSocketOwner::ownedByCurrentUser(8766, dir.path()));
        // Another user squats the port on every address.
        write(tcpHeader + row(v4(127, 0, 0, 1, 8766), "0A", me), tcp6Header + row(v6({}, 8766), "0A", other));
        QVERIFY(!ListeningSocketOwner::ownedByCurrentUser(8766, dir.path()));
        write(tcpHeader + row(v4(0, 0, 0, 0, 8766), "0A", other), tcp6Header);
        QVERIFY(!ListeningSocketOwner::ownedByCurrentUser(8766, dir.path()));
        // Nobody listens, or the tables cannot be read.
        write(tcpHeader, tcp6Header);
        QVERIFY(!ListeningSocketOwner::ownedByCurrentUser(8766, dir.path()));
        QVERIFY(!ListeningSocketOwner::ownedByCurrentUser(8766, dir.filePath(QStringLiteral("missing"))));
    }

    // Runs against the system's real tables, which shows that the hand-built rows above are not
    // the only form understood.
    void findsARealServerOfThisProcess()
    {
        QTcpServer server;
        // Port 0 lets the system pick a free port, so a fixed port already in use cannot fail the
        // test.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QCOMPARE(ListeningSocketOwner::loopbackListenerOwners(server.serverPort()), QList<uint> {::getuid()});
        QVERIFY(ListeningSocketOwner::ownedByCurrentUser(server.serverPort()));
        // Saved before close(), since serverPort() gives 0 once the server no longer listens.
        const quint16 port = server.serverPort();
        server.close();
        QVERIFY(!ListeningSocketOwner::ownedByCurrentUser(port));
    }
};

QTEST_GUILESS_MAIN(TestListeningSocketOwner)
#include "tst_ListeningSocketOwner.moc"
