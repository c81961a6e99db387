#include "process/ListeningSocketOwner.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace kestrune {

namespace {

constexpr QByteArrayView listenState = "0A";

// The kernel prints each 32-bit word of an address as a native integer in hex; copying the
// parsed words back into memory restores the address bytes in network order on any machine.
template <std::size_t N> std::optional<std::array<uchar, N>> addressBytes(QByteArrayView hex)
{
    if (hex.size() != qsizetype(N) * 2)
        return std::nullopt;
    std::array<uchar, N> bytes {};
    for (std::size_t word = 0; word < N / 4; ++word) {
        bool ok = false;
        // On a little-endian machine "0100007F" parses to 0x0100007F, whose bytes in memory are 7F
        // 00 00 01: 127.0.0.1.
        const quint32 value = hex.sliced(qsizetype(word) * 8, 8).toByteArray().toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        std::memcpy(bytes.data() + word * 4, &value, 4);
    }
    return bytes;
}

bool acceptsLoopbackV4(QByteArrayView hex)
{
    const auto bytes = addressBytes<4>(hex);
    if (!bytes)
        return false;
    constexpr std::array<uchar, 4> loopback {127, 0, 0, 1};
    constexpr std::array<uchar, 4> any {0, 0, 0, 0};
    return *bytes == loopback || *bytes == any;
}

bool acceptsLoopbackV6(QByteArrayView hex)
{
    const auto bytes = addressBytes<16>(hex);
    if (!bytes)
        return false;
    // The address ::1 is left out: a socket bound to it takes no connections to 127.0.0.1.
    constexpr std::array<uchar, 16> any {};
    constexpr std::array<uchar, 16> mappedLoopback {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    return *bytes == any || *bytes == mappedLoopback;
}

QByteArray readTable(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

QList<uint> ListeningSocketOwner::parseTable(const QByteArray &table, quint16 port, bool ipv6)
{
    QList<uint> owners;
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line holds the column names
        // Columns are padded with blanks, so runs of them are collapsed first to keep the field
        // positions fixed.
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid …
        if (fields.size() < 8 || fields.at(3) != listenState)
            continue;
        const QByteArray &local = fields.at(1);
        const qsizetype colon = local.indexOf(':');
        if (colon < 0)
            continue;
        bool portOk = false;
        // The port is in hex: "1F90" is 8080. A failed toUInt() gives 0, which would pass for port
        // 0 without the check of portOk.
        if (local.mid(colon + 1).toUInt(&portOk, 16) != port || !portOk)
            continue;
        const QByteArrayView address = QByteArrayView(local).first(colon);
        if (!(ipv6 ? acceptsLoopbackV6(address) : acceptsLoopbackV4(address)))
            continue;
        bool uidOk = false;
        const uint uid = fields.at(7).toUInt(&uidOk);
        if (uidOk)
            owners.append(uid);
    }
    return owners;
}

QList<uint> ListeningSocketOwner::loopbackListenerOwners(quint16 port, const QString &procNetDir)
{
    return parseTable(readTable(procNetDir + QStringLiteral("/tcp")), port, false)
        + parseTable(readTable(procNetDir + QStringLiteral("/tcp6")), port, true);
}

bool ListeningSocketOwner::ownedByCurrentUser(quint16 port, const QString &procNetDir)
{
    const QList<uint> owners = loopbackListenerOwners(port, procNetDir);
    const uint me = ::getuid();
    // all_of() holds for an empty list, so having no listener at all is ruled out first; a single
    // foreign uid makes the answer false.
    return !owners.isEmpty() && std::all_of(owners.begin(), owners.end(), [me](uint uid) { return uid == me; });
}

} // namespace kestrune
