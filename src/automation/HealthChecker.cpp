/*
 * Collects facts about the application's surroundings and turns them into a report of findings
 * with suggested fixes. Work is split in two: the probes touch disk, keyring and network on
 * threads of their own, and the check functions judge the collected facts without waiting for
 * anything. HealthChecker::run joins them: it reads the inputs, starts the probes, awaits their
 * results, builds the checks in a fixed order and passes them to the finding log. What it touches
 * comes in through Environment, whose functions can be replaced or left empty. The browser status
 * source is shared by the whole process and guarded by a mutex.
 */
#include "automation/HealthChecker.h"

#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"
#include "core/Graphemes.h"
#include "core/KeychainHelper.h"
#include "core/SettingsKeys.h"
#include "core/ThreadPoolTask.h"
#include "core/Timeout.h"
#include "core/UserSettings.h"
#include "persistence/MemoryStore.h"
#include "platform/PermissionProbes.h"
#include "providers/ProviderRegistry.h"
#include "tools/HostResolver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMutex>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QThreadPool>
#include <vector>

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("HealthCheck");
constexpr qint64 kMegabyte = 1048576;

// The mutex guards the function object itself, not the call to it: readInputs copies the function
// under the lock and calls the copy afterwards.
struct BrowserSource {
    QMutex mutex;
    std::function<HealthChecker::BrowserStatus()> source;
};

BrowserSource &browserSource()
{
    static BrowserSource instance;
    return instance;
}

// The probes may each block (a keyring waiting for D-Bus, a stalled disk); threads of their own
// keep them from queueing behind each other or behind the application's other pool work.
QThreadPool *probePool()
{
    // The pool is never deleted. A QThreadPool waits for its running work when destroyed, so a
    // stalled probe could otherwise hold up the end of the process. Probes beyond the thread limit
    // wait in its queue.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(16);
        return p;
    }();
    return pool;
}

HealthChecker::Check ok(const QString &area, const QString &detail)
{
    return {area, HealthChecker::Status::Ok, detail, std::nullopt};
}

// Always carries a fix, while ok never does; summary prints the fix line by that difference.
HealthChecker::Check finding(
    const QString &area, HealthChecker::Status status, const QString &detail, const QString &fix)
{
    return {area, status, detail, fix};
}

// The path as one shell word, so that a fix the user pastes acts on that file only.
QString shellQuoted(const QString &path)
{
    QString quoted = path;
    // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
    // quote added and the word opened again: it's becomes 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString megabytes(qint64 bytes)
{
    // Rounds down, so a figure just below a limit does not read as the limit: 104857599 bytes show
    // as 99, not 100.
    return QString::number(bytes / kMegabyte);
}

HealthChecker::FileFacts probeFile(const QString &path, const std::function<bool(const QString &)> &isReadable)
{
    HealthChecker::FileFacts facts;
    const QFileInfo info(path);
    // QFileInfo follows symbolic links, so a link whose target is gone counts as a missing file.
    facts.exists = info.exists();
    if (!facts.exists)
        return facts;
    // An injected test replaces the real one; without it the file's own permissions decide.
    facts.readable = isReadable ? isReadable(path) : info.isReadable();
    if (info.size() >= 0)
        facts.size = quint64(info.size());
    return facts;
}

HealthChecker::MemoryFacts probeMemory(const QString &path, const std::function<bool(const QString &)> &isReadable)
{
    HealthChecker::MemoryFacts facts;
    facts.exists = QFileInfo::exists(path);
    // The injected test comes before the file is opened. When it refuses, the facts say that the
    // file exists but carry no reason, and checkMemoryFile then advises a look at the permissions.
    if (!facts.exists || (isReadable && !isReadable(path)))
        return facts;
    const MemoryStore::LegacyFile file = MemoryStore::readLegacyFile(path);
    // Taken again from the reader, because the file may have gone since the first look.
    facts.exists = file.exists;
    if (!file.text) {
        // Only a refusal has a reason worth showing. Any other failure leaves notRead empty, which
        // selects the permissions advice.
        if (file.refused)
            facts.notRead = file.why;
        return facts;
    }
    facts.readable = true;
    facts.characters = Graphemes::count(*file.text);
    return facts;
}

// Work for the probe threads: an injected probe that throws counts as "could not tell".
template <typename Result, typename Work> QCoro::Task<Result> probe(Work work, Result fallback)
{
    // The caller picks the fallback, and with it what a failed probe means in the report. The
    // exception stops here and does not reach the await in run.
    return runOnThreadPool(
        [work = std::move(work), fallback]() -> Result {
            try {
                return work();
            } catch (...) {
                return fallback;
            }
        },
        probePool());
}

// The arguments are taken by value so that the coroutine's frame owns them while the lookup is
// suspended. A lookup that throws gives the same answer as one that finds no address.
QCoro::Task<bool> resolves(std::shared_ptr<HostResolver> resolver, QString host, CancellationToken cancel)
{
    try {
        // Calls are made outside co_await: g++ 12 destroys temporaries made inside it twice.
        QCoro::Task<QList<QHostAddress>> lookup = resolver->resolve(host, cancel);
        const QList<QHostAddress> addresses = co_await std::move(lookup);
        co_return !addresses.isEmpty();
    } catch (...) {
        co_return false;
    }
}

// Gives a ready value the type of a probe, so that run can choose between this, a connection and a
// lookup in one expression.
QCoro::Task<bool> answered(bool value)
{
    co_return value;
}

QString hostOf(const QUrl &url)
{
    const QString host = url.host();
    // A URL without a host part is passed on as its whole text instead of an empty name.
    return host.isEmpty() ? url.toString() : host;
}

} // namespace

std::optional<HealthChecker::Check> HealthChecker::HealthReport::check(const QString &area) const
{
    for (const Check &c : checks) {
        if (c.area == area)
            return c;
    }
    return std::nullopt;
}

void HealthChecker::setBrowserStatusSource(std::function<BrowserStatus()> source)
{
    BrowserSource &b = browserSource();
    QMutexLocker lock(&b.mutex);
    b.source = std::move(source);
}

HealthChecker::Inputs HealthChecker::readInputs()
{
    Inputs inputs;
    const UserSettings &settings = UserSettings::instance();
    const std::optional<QString> selected = settings.optionalString(QString(SettingsKeys::selectedProvider));
    inputs.selectedProvider = selected.value_or(inputs.selectedProvider);
    // Before onboarding, the default provider is nobody's choice: its address is not looked up.
    inputs.providerChosen
        = selected.has_value() || settings.boolean(QString(SettingsKeys::onboardingComplete), false);
    const QString addressSetting = ProviderRegistry::addressSetting(inputs.selectedProvider);
    // No setting name means the provider's address cannot be changed by the user; serverAddress
    // then stays unset.
    if (!addressSetting.isEmpty())
        inputs.serverAddress = settings.optionalString(addressSetting);
    std::function<BrowserStatus()> source;
    {
        // The lock is released before the source is called, so a slow source does not block
        // setBrowserStatusSource, and a source that calls it does not deadlock. In return, a
        // source just replaced may still be running, so what it captures must outlive that call.
        BrowserSource &b = browserSource();
        QMutexLocker lock(&b.mutex);
        source = b.source;
    }
    if (source)
        inputs.browser = source();
    return inputs;
}

HealthChecker::Environment HealthChecker::defaultEnvironment()
{
    Environment environment;
    environment.folder = AppConstants::appSupportDirectory();
    environment.inputs = &HealthChecker::readInputs;
    environment.loadKey = [](const QString &account) { return KeychainHelper::load(account); };
    environment.availableBytes = []() -> std::optional<qint64> {
        const QStorageInfo volume(QDir::homePath());
        // An invalid volume or a negative figure becomes "could not tell", which checkDiskSpace
        // reports as Ok rather than as a full disk.
        if (!volume.isValid() || volume.bytesAvailable() < 0)
            return std::nullopt;
        return volume.bytesAvailable();
    };
    environment.isReadable = [](const QString &path) { return QFileInfo(path).isReadable(); };
    environment.fullDiskAccess = &PermissionProbes::hasFullDiskAccess;
    environment.resolver = HostResolver::current();
    environment.now = [] { return QDateTime::currentDateTime(); };
    // One log for all environments made here, so that a finding already written by one run is not
    // written again by the next.
    static const auto findingLog = std::make_shared<FindingLog>();
    environment.findingLog = findingLog;
    return environment;
}

QStringList HealthChecker::keyAccountsToCheck(const QString &provider)
{
    const QList<ProviderRegistry::ProviderInfo> providers = ProviderRegistry::catalogue();
    const auto selected = std::find_if(providers.cbegin(), providers.cend(),
        [&](const ProviderRegistry::ProviderInfo &info) { return info.id == provider; });
    // A provider that needs no key gives an empty list, and run then leaves the keyring alone.
    if (selected == providers.cend() || !selected->needsKey)
        return {};
    QStringList accounts;
    // Accounts of the other providers are listed too, because checkAPIKeys rates a missing key by
    // whether some other provider has one.
    for (const ProviderRegistry::ProviderInfo &info : providers) {
        if (info.needsKey)
            accounts.append(KeychainHelper::providerAccount(info.id));
    }
    return accounts;
}

// The environment is taken by value, so it lives in the coroutine's frame across the awaits. The
// order inside matters: inputs first, since the accounts and the endpoint depend on them, then the
// start of the probes, then the awaits.
QCoro::Task<HealthChecker::HealthReport> HealthChecker::run(Environment environment)
{
    const Inputs inputs = environment.inputs ? environment.inputs() : Inputs();
    const QString databasePath = environment.folder + QStringLiteral("/kestrune.db");
    const QString memoryPath = environment.folder + QStringLiteral("/memory.md");
    const QString logPath = environment.folder + QStringLiteral("/diagnostics.log");
    // Copied into a local so that the probe lambdas capture the function itself and do not reach
    // into the environment from another thread.
    const auto isReadable = environment.isReadable;

    // Every probe starts now and they run side by side; the awaits below only collect them.
    QCoro::Task<FileFacts> database = probe([=] { return probeFile(databasePath, isReadable); }, FileFacts());
    QCoro::Task<MemoryFacts> memory = probe([=] { return probeMemory(memoryPath, isReadable); }, MemoryFacts());
    QCoro::Task<FileFacts> log = probe([=] { return probeFile(logPath, isReadable); }, FileFacts());
    const auto availableBytes = environment.availableBytes;
    QCoro::Task<std::optional<qint64>> disk
        = probe([=] { return availableBytes ? availableBytes() : std::optional<qint64>(); }, std::optional<qint64>());
    const auto fullDiskAccess = environment.fullDiskAccess;
    // A missing function counts as granted, but one that throws counts as not granted and leads to
    // a warning.
    QCoro::Task<bool> diskAccess = probe([=] { return fullDiskAccess ? fullDiskAccess() : true; }, false);

    const QStringList accounts = keyAccountsToCheck(inputs.selectedProvider);
    std::vector<QCoro::Task<bool>> keys;
    const auto loadKey = environment.loadKey;
    for (const QString &account : accounts) {
        keys.push_back(probe(
            [=] {
                const std::optional<QString> key = loadKey ? loadKey(account) : std::nullopt;
                // Only the fact that a key is there leaves the probe; the key's text is dropped on
                // the worker thread. A stored but empty key counts as none.
                return key.has_value() && !key->isEmpty();
            },
            false));
    }

    const std::optional<QUrl> endpoint = providerEndpoint(inputs);
    // What `resolved` means depends on the address. A local server must accept a TCP connection,
    // since its name says nothing about whether it runs. For a remote one a successful name lookup
    // is enough, and no connection is opened to it. Without an endpoint the answer is false at
    // once, and checkLLMProvider does not read it as unreachable.
    QCoro::Task<bool> resolved = !endpoint ? answered(false)
        : isLocalHost(hostOf(*endpoint))
        ? canConnect(*endpoint, environment.connectTimeout)
        : canResolveHost(hostOf(*endpoint), environment.resolver, environment.resolveTimeout, environment.cancel);

    const FileFacts databaseFacts = co_await std::move(database);
    const MemoryFacts memoryFacts = co_await std::move(memory);
    const FileFacts logFacts = co_await std::move(log);
    const std::optional<qint64> available = co_await std::move(disk);
    const bool granted = co_await std::move(diskAccess);
    QHash<QString, bool> haveKey;
    // The probes were added in the order of `accounts`, so the same index joins a result to its
    // account.
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const bool present = co_await std::move(keys[size_t(i)]);
        haveKey.insert(accounts.at(i), present);
    }
    const bool resolvable = co_await std::move(resolved);
    // Checked after the awaits, because the token goes to the name lookup alone and the pool
    // probes run to their end. A cancelled run logs nothing and returns a report without checks.
    // Such a report has no issues and summary would call it healthy, so callers need to tell it
    // apart.
    if (environment.cancel.isCancelled())
        co_return HealthReport();

    HealthReport report;
    // This order is also the order of the lines in summary and in the log.
    report.checks = {
        checkDatabase(databasePath, databaseFacts),
        checkAPIKeys(inputs.selectedProvider, haveKey),
        checkAccessibility(),
        checkFullDiskAccess(granted),
        checkDiskSpace(available),
        checkMemoryFile(memoryPath, memoryFacts),
        checkDiagnosticLog(logFacts),
        checkLLMProvider(inputs, endpoint, resolvable),
        checkBrowserServices(inputs.browser),
    };
    report.timestamp = environment.now ? environment.now() : QDateTime::currentDateTime();

    // An environment without a log gets a new one that remembers nothing, so that run writes all
    // its findings.
    const std::shared_ptr<FindingLog> findingLog
        = environment.findingLog ? environment.findingLog : std::make_shared<FindingLog>();
    findingLog->write(report.checks);
    co_return report;
}

// Remembers the last finding written for each area. A first warning is written, an equal one stays
// quiet, a changed one is written and takes its place, and an Ok writes "cleared" once and removes
// the entry. Further Ok results then write nothing.
void HealthChecker::FindingLog::write(const QList<Check> &checks)
{
    for (const Check &c : checks) {
        const auto written = m_written.constFind(c.area);
        if (c.status == Status::Ok) {
            // A finding that cleared is said once, so the log does not read as if it lasted.
            if (written != m_written.cend()) {
                DiagnosticLogger::info(kCategory, c.area + QStringLiteral(": cleared — ") + c.detail);
                m_written.erase(written);
            }
            continue;
        }
        if (written != m_written.cend() && *written == c)
            continue;
        DiagnosticLogger::log(
            c.status == Status::Critical ? DiagnosticLogger::Level::Error : DiagnosticLogger::Level::Warn, kCategory,
            c.area + QStringLiteral(": ") + c.detail);
        m_written.insert(c.area, c);
    }
}

bool HealthChecker::hasIssues(const HealthReport &report)
{
    return std::any_of(
        report.checks.cbegin(), report.checks.cend(), [](const Check &c) { return c.status != Status::Ok; });
}

bool HealthChecker::hasCritical(const HealthReport &report)
{
    return std::any_of(
        report.checks.cbegin(), report.checks.cend(), [](const Check &c) { return c.status == Status::Critical; });
}

// Gives one line per finding plus an indented line for its fix, in report order; Ok checks are
// left out. Any status other than Ok and Warning gets the cross.
QString HealthChecker::summary(const HealthReport &report)
{
    if (!hasIssues(report))
        return QStringLiteral("All systems healthy.");
    QStringList lines;
    for (const Check &c : report.checks) {
        if (c.status == Status::Ok)
            continue;
        const QString icon = c.status == Status::Warning ? QStringLiteral("\u26A0\uFE0F") : QStringLiteral("\u274C");
        lines.append(icon + u' ' + c.area + QStringLiteral(": ") + c.detail);
        if (c.suggestedFix)
            lines.append(QStringLiteral("   \u2192 Fix: ") + *c.suggestedFix);
    }
    return lines.join(u'\n');
}

HealthChecker::Check HealthChecker::checkDatabase(const QString &path, const FileFacts &facts)
{
    const QString area = QStringLiteral("Database");
    if (!facts.exists) {
        return finding(area, Status::Critical, QStringLiteral("Database file not found at ") + path,
            QStringLiteral("The app will create a new database on next launch. If data was lost, check for backups."));
    }
    if (!facts.readable) {
        // Owner-only: the database holds the user's conversations.
        return finding(area, Status::Critical, QStringLiteral("Database file is not readable (permissions issue)"),
            QStringLiteral("Run: chmod 600 ") + shellQuoted(path));
    }
    // An unknown size is not taken for an empty file and falls through to OK.
    if (facts.size && *facts.size == 0) {
        // An open database file is never unlinked under the running application: the next start
        // sets the empty file aside and makes a new one.
        return finding(area, Status::Critical, QStringLiteral("Database file is 0 bytes (corrupted)"),
            QStringLiteral("Restart Kestrune — the empty file will be set aside and a new database created."));
    }
    return ok(area, QStringLiteral("OK"));
}

HealthChecker::Check HealthChecker::checkAPIKeys(const QString &provider, const QHash<QString, bool> &haveKey)
{
    const QString area = QStringLiteral("API Keys");
    const QList<ProviderRegistry::ProviderInfo> providers = ProviderRegistry::catalogue();
    const auto selected = std::find_if(providers.cbegin(), providers.cend(),
        [&](const ProviderRegistry::ProviderInfo &info) { return info.id == provider; });
    // Local servers need no key; an id no provider has is the LLM Provider check's concern.
    if (selected == providers.cend() || !selected->needsKey)
        return ok(area, QStringLiteral("OK"));
    // An account missing from the map reads as false, so the map must be filled from
    // keyAccountsToCheck for the same provider.
    if (haveKey.value(KeychainHelper::providerAccount(provider)))
        return ok(area, QStringLiteral("OK"));
    const bool anyKey = std::any_of(haveKey.cbegin(), haveKey.cend(), [](bool present) { return present; });
    // No key anywhere is critical, since switching providers would not help. If another provider
    // has a key, the user can switch, so it is a warning.
    if (!anyKey) {
        return finding(area, Status::Critical,
            QStringLiteral("No API key configured — the agent cannot communicate with any LLM"),
            QStringLiteral("Open Settings and enter an Anthropic or OpenAI API key."));
    }
    return finding(area, Status::Warning, selected->displayName + QStringLiteral(" is selected but no API key is set"),
        QStringLiteral("Open Settings and enter your ") + selected->displayName
            + QStringLiteral(" API key, or switch to a provider with a key."));
}

HealthChecker::Check HealthChecker::checkAccessibility()
{
    // Linux desktops have no per-application Accessibility grant.
    return ok(QStringLiteral("Accessibility"), QStringLiteral("Not required on Linux"));
}

HealthChecker::Check HealthChecker::checkFullDiskAccess(bool granted)
{
    const QString area = QStringLiteral("Full Disk Access");
    if (granted)
        return ok(area, QStringLiteral("Not required on Linux"));
    return finding(area, Status::Warning,
        QStringLiteral("Full Disk Access not granted — file operations may be limited"),
        QStringLiteral("Check that Kestrune may read your home folder (ls -ld ~)."));
}

HealthChecker::Check HealthChecker::checkDiskSpace(std::optional<qint64> availableBytes)
{
    const QString area = QStringLiteral("Disk Space");
    if (!availableBytes || *availableBytes < 0)
        return ok(area, QStringLiteral("Unable to determine"));
    const qint64 bytes = *availableBytes;
    // Both limits are exclusive: exactly 100 MB (104857600 bytes) is already the milder warning,
    // and exactly 500 MB is Ok.
    if (bytes < 100 * kMegabyte) {
        return finding(area, Status::Critical,
            QStringLiteral("Only ") + megabytes(bytes) + QStringLiteral(" MB remaining — app may fail to write data"),
            QStringLiteral(
                "Free up disk space. The agent can help: shell_command 'du -sh ~/.cache/* | sort -rh | head -20'"));
    }
    if (bytes < 500 * kMegabyte) {
        return finding(area, Status::Warning, megabytes(bytes) + QStringLiteral(" MB remaining — getting low"),
            QStringLiteral("Consider clearing caches and temporary files."));
    }
    return ok(area, megabytes(bytes) + QStringLiteral(" MB available"));
}

HealthChecker::Check HealthChecker::checkMemoryFile(const QString &path, const MemoryFacts &facts)
{
    const QString area = QStringLiteral("Memory");
    if (!facts.exists)
        return ok(area, QStringLiteral("Not yet created (normal for fresh install)"));
    if (!facts.readable) {
        // Permissions do not help a FIFO or a huge file in its place: the fix says what it is.
        return finding(area, Status::Warning, QStringLiteral("Memory file exists but cannot be read"),
            facts.notRead.isEmpty() ? QStringLiteral("Check file permissions on ") + path
                                    : path + QStringLiteral(" was not read: ") + facts.notRead
                    + QStringLiteral(". Move it aside; Kestrune makes a new one."));
    }
    // Reached only for a file that was read, so zero means empty text and not a failed read.
    if (facts.characters == 0) {
        return finding(area, Status::Warning, QStringLiteral("Memory file is empty — may have been corrupted"),
            QStringLiteral("The agent can re-bootstrap it with memory_write."));
    }
    return ok(area, QStringLiteral("OK (%1 chars)").arg(facts.characters));
}

HealthChecker::Check HealthChecker::checkDiagnosticLog(const FileFacts &facts)
{
    const QString area = QStringLiteral("Diagnostic Log");
    if (!facts.exists || !facts.size)
        return ok(area, QStringLiteral("No log file yet"));
    // Whole kilobytes, rounded down: 205823 bytes count as 200 and pass, 205824 count as 201 and
    // warn.
    const quint64 kilobytes = *facts.size / 1024;
    if (kilobytes <= 200)
        return ok(area, QString::number(kilobytes) + QStringLiteral(" KB"));
    return finding(area, Status::Warning,
        QStringLiteral("Log file is ") + QString::number(kilobytes)
            + QStringLiteral(" KB — nearing rotation threshold"),
        QStringLiteral("Log will auto-rotate at 256 KB. Can also clear from Settings."));
}

std::optional<QUrl> HealthChecker::providerEndpoint(const Inputs &inputs)
{
    // Nothing here also keeps run from any lookup or connection before a provider is chosen.
    if (!inputs.providerChosen)
        return std::nullopt;
    // An empty address stands for the default, as it does for the client itself.
    return ProviderRegistry::endpoint(inputs.selectedProvider, inputs.serverAddress);
}

HealthChecker::Check HealthChecker::checkLLMProvider(
    const Inputs &inputs, const std::optional<QUrl> &endpoint, bool resolvable)
{
    const QString area = QStringLiteral("LLM Provider");
    const QString &provider = inputs.selectedProvider;
    // This case and the unknown provider must come before the endpoint test. Both can arrive
    // without an endpoint, and would otherwise be reported as a malformed address.
    if (!inputs.providerChosen)
        return ok(area, QStringLiteral("No provider chosen yet — skipped"));
    const QList<ProviderRegistry::ProviderInfo> providers = ProviderRegistry::catalogue();
    const auto known = std::find_if(providers.cbegin(), providers.cend(),
        [&](const ProviderRegistry::ProviderInfo &info) { return info.id == provider; });
    if (known == providers.cend())
        return ok(area, QStringLiteral("Unknown provider — skipped"));
    // Needing no key is what marks a provider as local here. It decides the rating: an unreachable
    // local server is a warning, an unreachable remote one is critical.
    const bool local = !known->needsKey;
    if (!endpoint) {
        // Only a local server's address can fail to give an endpoint: the chat refuses it too.
        return finding(area, Status::Warning,
            provider + QStringLiteral(" address is not a valid http:// or https:// URL: ")
                + inputs.serverAddress.value_or(QString()),
            QStringLiteral("Correct the server address in Settings > Model."));
    }
    if (resolvable)
        return ok(area, provider + QStringLiteral(" reachable"));
    const QString detail = provider + QStringLiteral(" endpoint unreachable at ") + endpoint->toString();
    if (provider == QStringLiteral("ollama"))
        return finding(
            area, Status::Warning, detail, QStringLiteral("Ensure Ollama is running: shell_command 'ollama serve'"));
    if (local) {
        return finding(area, Status::Warning, detail,
            QStringLiteral("Ensure the ") + known->displayName + QStringLiteral(" is running at ")
                + endpoint->toString() + QStringLiteral(", or correct its address in Settings > Model."));
    }
    return finding(area, Status::Critical, detail, QStringLiteral("Check your internet connection."));
}

HealthChecker::Check HealthChecker::checkBrowserServices(const BrowserStatus &status)
{
    const QString area = QStringLiteral("Browser Services");
    // Looked at first, so the daemon's state does not matter when this is set.
    if (status.quilletDetected)
        return ok(area, QStringLiteral("Quillet connected on :8765 — full capabilities active"));
    if (status.daemonRunning)
        return ok(area, QStringLiteral("Built-in headless daemon running on :8766"));
    // A daemon that is not installed cannot be started: the advice is to install it.
    return finding(area, Status::Warning, QStringLiteral("No browser daemon running — browser tool unavailable"),
        status.daemonInstalled
            ? QStringLiteral("Open Settings > Browser and start the daemon, or launch Quillet.")
            : QStringLiteral("Open Settings > Browser and install the browser engine, or launch Quillet."));
}

// Judges the text of the host alone and makes no lookup. A name other than localhost is therefore
// not local, even if it would resolve to a private address, and run only looks it up.
bool HealthChecker::isLocalHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return true;
    // QHostAddress does not take the brackets that URLs put around IPv6 literals.
    QString literal = host;
    if (literal.startsWith(u'[') && literal.endsWith(u']'))
        literal = literal.mid(1, literal.size() - 2);
    QHostAddress address;
    if (!address.setAddress(literal))
        return false;
    if (address.isLoopback() || address.isLinkLocal() || address.isUniqueLocalUnicast() || address.isSiteLocal())
        return true;
    // The middle network spans second octets 16 to 31, so 172.31 is inside it and 172.32 is not.
    static const QList<QPair<QHostAddress, int>> privateNetworks = {
        QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
        QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
    };
    // An IPv4 address written in its IPv6-mapped form is unwrapped first, otherwise it would match
    // none of the IPv4 networks. When there is no IPv4 form, `isV4` stays false and `v4` is not
    // used.
    bool isV4 = false;
    const QHostAddress v4(address.toIPv4Address(&isV4));
    const QHostAddress &plain = isV4 ? v4 : address;
    if (plain.isLoopback())
        return true;
    return std::any_of(privateNetworks.cbegin(), privateNetworks.cend(),
        [&](const QPair<QHostAddress, int> &net) { return plain.isInSubnet(net); });
}

QCoro::Task<bool> HealthChecker::canConnect(QUrl endpoint, std::chrono::milliseconds timeout)
{
    const QString host = hostOf(endpoint);
    const int port = endpoint.port(endpoint.scheme() == QLatin1String("https") ? 443 : 80);
    // At least 1 ms, because waitForConnected takes -1 as no time limit.
    const int waitMs = int(std::max<qint64>(1, Delay::scaled(timeout).count()));
    return probe(
        [host, port, waitMs] {
            // Created on the probe thread, since a socket belongs to the thread that makes it. The
            // blocking wait needs no event loop there, and abort drops the connection without
            // waiting for it to close.
            QTcpSocket socket;
            socket.connectToHost(host, quint16(port));
            const bool connected = socket.waitForConnected(waitMs);
            socket.abort();
            return connected;
        },
        false);
}

QCoro::Task<bool> HealthChecker::canResolveHost(
    QString host, std::shared_ptr<HostResolver> resolver, std::chrono::milliseconds timeout, CancellationToken cancel)
{
    if (!resolver)
        resolver = HostResolver::current();
    // The lambda is not a coroutine itself: it hands copies to `resolves`, whose own frame keeps
    // them, so the lookup does not depend on the lambda's captures staying alive.
    const std::function<QCoro::Task<bool>(CancellationToken)> work
        = [resolver, host](CancellationToken cancel) { return resolves(resolver, host, std::move(cancel)); };
    QCoro::Task<std::optional<bool>> race = raceTimeout<bool>(work, timeout, std::move(cancel));
    const std::optional<bool> answer = co_await std::move(race);
    // No answer within the time limit counts as unreachable, the same as a failed lookup.
    co_return answer.value_or(false);
}

} // namespace kestrune
