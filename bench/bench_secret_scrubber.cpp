// The secret scrubber over a diagnostic log as the bug report and the diagnostic assistant read
// it: records of ordinary lines, crash stacks, Qt warnings and every credential shape of the
// test corpus, with their breaks escaped as the log writes them. Figures: the time for 1 MB
// (target: under 50 ms), and the time for 1 MB over the time for 256 kB, which stays near 4
// while the scrubber is linear and climbs towards 16 on a quadratic path. A second text packs
// 1 MB with the openings the scrubber reads further from (quotes that never close, headers,
// key blocks without an end, commands, URLs) on one line; a third holds one command's name
// repeated over 1 MB of one line, joined by marks that its arguments take in, or long runs of
// words that name a key (target: under 200 ms each). The guard after the readers is on in all.
#include "core/DiagnosticLogSecrets.h"
#include "core/DiagnosticLogger.h"
#include "core/LogEscaping.h"
#include "core/SecretScrubber.h"
#include "support/SecretCorpus.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>

using namespace kestrune;

namespace {

QString logOf(qsizetype bytes)
{
    QStringList messages;
    for (const test::OrdinaryText &text : test::ordinaryTexts())
        messages << text.text;
    for (const test::SecretShape &shape : test::secretShapes())
        messages << shape.text;
    QString log;
    log.reserve(bytes + 4096);
    for (int i = 0; log.size() < bytes; ++i) {
        log += QStringLiteral("[2025-06-01 09:%1:%2] [ERROR] [Diagnostics] ")
                   .arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
                   .arg(i % 60, 2, 10, QLatin1Char('0'));
        log += LogEscaping::escaped(messages[i % messages.size()]);
        log += QStringLiteral("  (Diagnostics.cpp:%1)\n").arg(i % 900);
    }
    log.truncate(bytes);
    return log;
}

QString hostileLineOf(qsizetype bytes)
{
    const QStringList openings {QStringLiteral("\"password\": \"never closed "),
        QStringLiteral("Authorization: Bearer "), QStringLiteral("-----BEGIN RSA PRIVATE KEY----- "),
        QStringLiteral("curl -u a -u b -u "), QStringLiteral("sshpass -p "), QStringLiteral("https://user@"),
        QStringLiteral("<password>"), QStringLiteral("machine host login x password "), QStringLiteral("key "),
        QStringLiteral("sk-aaaaaaaa"), QStringLiteral("\\\"token\\\":\\\""), QStringLiteral("eyJhbGciOi."),
        QStringLiteral("a:1:b:c:")};
    QString line;
    line.reserve(bytes + 64);
    for (int i = 0; line.size() < bytes; ++i)
        line += openings[i % openings.size()];
    line.truncate(bytes);
    return line;
}

double fastestMs(const SecretScrubber &scrubber, const QString &text, int rounds = 5);

// One opening of each format the scrubber reads, without its end: repeated, each makes a line
// that every pass must cross once, not once per opening.
const QStringList &hostileOpenings()
{
    static const QStringList openings {QStringLiteral("(curl) "), QStringLiteral("(mysql) "),
        QStringLiteral("(redis-cli) "), QStringLiteral("(sshpass) "), QStringLiteral("(smbclient) "),
        QStringLiteral("vault login -x "), QStringLiteral("curl -u "), QStringLiteral("sshpass -p "),
        QStringLiteral("smbclient -U "), QStringLiteral("\"password\": \""), QStringLiteral("'name': \""),
        QStringLiteral("\\\"token\\\":\\\""), QStringLiteral("Authorization: Bearer "),
        QStringLiteral("Authorization: AWS4-HMAC-SHA256 a, "), QStringLiteral("Cookie: "),
        QStringLiteral("-----BEGIN RSA PRIVATE KEY----- "), QStringLiteral("https://user@"),
        QStringLiteral("<password>"), QStringLiteral("<password><![CDATA["), QStringLiteral("<key>Token</key><string>"),
        QStringLiteral("machine host login x password "), QStringLiteral("key "), QStringLiteral("Token."),
        QStringLiteral("sk-aaaaaaaa"), QStringLiteral("eyJhbGciOi."), QStringLiteral("a:1:b:c:"),
        QStringLiteral("password: |"), QStringLiteral("db.password "), QStringLiteral("Private-Lines: 9"),
        QStringLiteral("AUTH PLAIN "), QStringLiteral("a1 LOGIN "), QStringLiteral("/bot12345:"),
        QStringLiteral("client.run('"), QStringLiteral("Client(\""), QStringLiteral("\"d\":\""),
        QStringLiteral("name="), QStringLiteral("code="), QStringLiteral("${"), QStringLiteral("token=0x"),
        QStringLiteral("\\u000a"), QStringLiteral("getpass.getpass("), QStringLiteral("Bearer "),
        QStringLiteral("X-Api-Key: a, "), QStringLiteral("(docker) "), QStringLiteral("docker login -p "),
        QStringLiteral("helm registry login -p "), QStringLiteral("mongosh -p "), QStringLiteral("ldapsearch -w "),
        QStringLiteral("htpasswd -b "), QStringLiteral("htpasswd -nb a "), QStringLiteral("sqlcmd -P "),
        QStringLiteral("aws configure set password "), QStringLiteral("sshpass: sshpass "),
        QStringLiteral("admin:$apr1$"), QStringLiteral("root:$6$rounds=5000$"), QStringLiteral("u:{SHA}"),
        QStringLiteral("\"Basic \" + \""), QStringLiteral("'Bearer ' + '"), QStringLiteral("\"Password: \" "),
        QStringLiteral("password = readKey("), QStringLiteral("-----END RSA PRIVATE KEY----- "),
        QStringLiteral("QUFBQUFB | "), QStringLiteral("-----BEGIN RSA PRIVATE KEY----- | QUFB | "),
        QStringLiteral("-----BEGIN RSA PRIVATE KEY----- | -----END RSA PRIVATE KEY----- "),
        QStringLiteral("token = <<EOT\n"), QStringLiteral("secret = <<EOT\nEOT\n"), QStringLiteral("+/"),
        QStringLiteral("Authorization=Bearer a+/"), QStringLiteral("  07:42.12 > b'A1 LOGIN u \""), QStringLiteral("a"),
        QStringLiteral("<"), QStringLiteral("sk-ant-api03-Ab12Cd34\n"),
        // The guard's: random words (each taken out), one random word of the whole line, base64
        // of text (each decoded and read again), armours and colour codes without their ends.
        QStringLiteral("Q7vR2mXk9LpT4wZs8NbY3cHd "), QStringLiteral("Q7vR2mXk9LpT4wZs8NbY3cHd"),
        QStringLiteral("aGVsbG8gd29ybGQsIHRoaXMgaXMgcGxhaW4gdGV4dA== "),
        QStringLiteral("-----BEGIN CERTIFICATE-----\nQ7vR2mXk9LpT4wZs8NbY3cHd\n"), QStringLiteral("\x1b["),
        QStringLiteral("SecretID:                "), QStringLiteral("Public-Lines: 99\n"),
        QStringLiteral("https://h.example/Q7vR2mXk9LpT4wZs8NbY3cHd/")};
    return openings;
}

QString repeatedTo(const QString &unit, qsizetype bytes)
{
    QString line;
    line.reserve(bytes + unit.size());
    while (line.size() < bytes)
        line += unit;
    line.truncate(bytes);
    return line;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Every format's opening repeated over 1 MB of one line, one format after another: the slowest
// format's time for 1 MB, and the steepest format's time for 1 MB over 256 kB. Each format's
// figures are medians over rounds: its texts take a millisecond or two, and the largest of 64
// single ratios is decided by noise.
void hostileFormats(benchmark::State &state)
{
    constexpr int rounds = 9;
    const SecretScrubber scrubber;
    double slowest = 0, steepest = 0;
    QString slowestName, steepestName;
    for (auto _ : state) {
        for (const QString &opening : hostileOpenings()) {
            const QString large = repeatedTo(opening, 1024 * 1024);
            const QString small = repeatedTo(opening, 256 * 1024);
            QList<double> largeMs, ratios;
            for (int round = 0; round < rounds; ++round) {
                largeMs.append(fastestMs(scrubber, large, 1));
                ratios.append(largeMs.last() / fastestMs(scrubber, small, 1));
            }
            if (median(largeMs) > slowest) {
                slowest = median(largeMs);
                slowestName = opening;
            }
            if (median(ratios) > steepest) {
                steepest = median(ratios);
                steepestName = opening;
            }
        }
    }
    state.counters["slowest_ms"] = slowest;
    state.counters["ratio"] = steepest;
    state.SetLabel(QStringLiteral("slowest %1, steepest %2").arg(slowestName, steepestName).toStdString());
}

// A command's name repeated, joined by a mark that its arguments take in: each name starts a
// command whose arguments run on over the names after it. Last, a long run of words that name
// a key, then a few words: each naming word looks at the words after its run.
const QList<std::pair<QString, QString>> &hostileRepeatedUnits()
{
    static const QList<std::pair<QString, QString>> units {{QStringLiteral("curl,"), QStringLiteral("curl,")},
        {QStringLiteral("mysql;"), QStringLiteral("mysql;")},
        {QStringLiteral("redis-cli|"), QStringLiteral("redis-cli|")}, {QStringLiteral("az,"), QStringLiteral("az,")},
        {QStringLiteral("curl -u a:b mysql -pX redis-cli -a "), QStringLiteral("curl -u a:b mysql -pX redis-cli -a ")},
        {QStringLiteral("'TOKEN\", x2000 then a b c"),
            QStringLiteral("'TOKEN\",").repeated(2000) + QStringLiteral(" a b c ")}};
    return units;
}

void hostileRepeatedLine(benchmark::State &state)
{
    const auto &[name, unit] = hostileRepeatedUnits()[state.range(0)];
    const QString line = repeatedTo(unit, 1024 * 1024);
    const SecretScrubber scrubber;
    for (auto _ : state) {
        const QString scrubbed = scrubber.scrub(line);
        benchmark::DoNotOptimize(scrubbed.data());
    }
    state.SetLabel(name.toStdString());
}

// What a record costs the log's writer with its message scrubbed: records of the log above,
// written to a diagnostics.log in a folder of the benchmark's own.
void logRecord(benchmark::State &state)
{
    const QString log = logOf(256 * 1024);
    const QStringList records = log.split(u'\n', Qt::SkipEmptyParts);
    DiagnosticLogger::rememberSecret(QStringLiteral("storedKeyValue0123456789"));
    qsizetype written = 0;
    double microseconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const QString &record : records)
            DiagnosticLogger::error(QStringLiteral("Bench"), record);
        DiagnosticLogger::flush();
        microseconds += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        written += records.size();
    }
    state.counters["per_record_us"] = microseconds / double(written);
}

void scrubLog(benchmark::State &state)
{
    const QString log = logOf(state.range(0) * 1024);
    const SecretScrubber scrubber({QStringLiteral("storedKeyValue0123456789"), QStringLiteral("anotherStoredKey42")});
    qsizetype redactions = 0;
    for (auto _ : state) {
        const QString scrubbed = scrubber.scrub(log);
        redactions = scrubbed.count(QStringLiteral("[redacted]"));
        benchmark::DoNotOptimize(scrubbed.data());
    }
    state.counters["redactions"] = double(redactions);
    state.SetBytesProcessed(state.iterations() * log.size());
}

void scrubHostileLine(benchmark::State &state)
{
    const QString line = hostileLineOf(state.range(0) * 1024);
    const SecretScrubber scrubber;
    for (auto _ : state) {
        const QString scrubbed = scrubber.scrub(line);
        benchmark::DoNotOptimize(scrubbed.data());
    }
    state.SetBytesProcessed(state.iterations() * line.size());
}

double fastestMs(const SecretScrubber &scrubber, const QString &text, int rounds)
{
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const QString scrubbed = scrubber.scrub(text);
        benchmark::DoNotOptimize(scrubbed.data());
        best = std::min(
            best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The time for four times the text over the time for the text, for the log and for the hostile line.
void linearity(benchmark::State &state)
{
    const SecretScrubber scrubber;
    const bool hostile = state.range(0) == 1;
    const QString small = hostile ? hostileLineOf(256 * 1024) : logOf(256 * 1024);
    const QString large = hostile ? hostileLineOf(1024 * 1024) : logOf(1024 * 1024);
    double ratio = 0;
    for (auto _ : state)
        ratio = fastestMs(scrubber, large) / fastestMs(scrubber, small);
    state.counters["ratio"] = ratio;
    state.SetLabel(hostile ? "hostile line" : "log");
}

} // namespace

BENCHMARK(scrubLog)->ArgName("kb")->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(scrubHostileLine)->ArgName("kb")->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(linearity)->ArgName("hostile")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(hostileFormats)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(hostileRepeatedLine)->ArgName("line")->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(logRecord)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    // The log goes to a folder of its own, never to the user's.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
