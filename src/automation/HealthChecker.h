#pragma once

#include "core/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class HostResolver;

// Nine checks of the application's own state. They only observe: every failure of the file
// system or the platform becomes a check result, never an exception. The blocking probes run on
// threads of their own, so a slow keyring, disk or resolver never freezes the main thread.
class HealthChecker {
public:
    enum class Status { Ok, Warning, Critical };

    struct Check {
        QString area;
        Status status = Status::Ok;
        QString detail;
        std::optional<QString> suggestedFix; // absent for every ok result

        bool operator==(const Check &) const = default;
    };

    struct HealthReport {
        QDateTime timestamp; // when the last check finished
        QList<Check> checks; // always nine, in the fixed order

        std::optional<Check> check(const QString &area) const;
    };

    // What the checks last wrote to the diagnostic log, one finding per area: a lasting finding
    // is written once, and again only when it changes or clears. Main thread.
    class FindingLog {
    public:
        void write(const QList<Check> &checks);

    private:
        QHash<QString, Check> m_written;
    };

    // The browser services' flags, which live in the application's shared state.
    struct BrowserStatus {
        bool quilletDetected = false;
        bool daemonRunning = false;
        bool daemonInstalled = true; // its project, dependencies, build and browser are there
    };

    // What a run reads on the main thread before it starts probing.
    struct Inputs {
        QString selectedProvider = QStringLiteral("anthropic");
        // False until the user has chosen a provider (or finished onboarding without one):
        // until then no provider's address is looked up.
        bool providerChosen = true;
        std::optional<QString> serverAddress; // the selected local server's address setting
        BrowserStatus browser;
    };

    // Everything a run looks at. Probes marked "any thread" are called off the main thread.
    struct Environment {
        QString folder; // the application-support folder
        std::function<Inputs()> inputs; // main thread
        std::function<std::optional<QString>(const QString &account)> loadKey; // any thread
        std::function<std::optional<qint64>()> availableBytes; // any thread; nothing when unknown
        std::function<bool(const QString &path)> isReadable; // any thread
        std::function<bool()> fullDiskAccess; // any thread
        std::shared_ptr<HostResolver> resolver;
        std::function<QDateTime()> now;
        std::chrono::milliseconds resolveTimeout = std::chrono::seconds(5); // scaled by Delay
        // A server on this machine or the local network answers a connection at once or not at
        // all: a second is ample. Scaled by Delay.
        std::chrono::milliseconds connectTimeout = std::chrono::seconds(1);
        // Ends the waits at once; the run then reports and logs nothing.
        CancellationToken cancel;
        // What earlier runs logged; none: every finding of this run is logged.
        std::shared_ptr<FindingLog> findingLog;
    };

    // The real application: settings, keychain, the home folder's volume, the system resolver,
    // and the process's one finding log.
    static Environment defaultEnvironment();
    // The application installs where the browser flags come from; without it nothing runs.
    static void setBrowserStatusSource(std::function<BrowserStatus()> source);
    static Inputs readInputs();

    // Runs the nine checks and logs one line for every finding that is new, changed or cleared
    // since the finding log last saw its area. Main thread; never throws.
    static QCoro::Task<HealthReport> run(Environment environment);
    static QCoro::Task<HealthReport> run() { return run(defaultEnvironment()); }

    static bool hasIssues(const HealthReport &report);
    static bool hasCritical(const HealthReport &report);
    // "All systems healthy.", or one line per finding with its fix on the line after.
    static QString summary(const HealthReport &report);

    // What the probes found, judged by the checks below.
    struct FileFacts {
        bool exists = false;
        bool readable = false;
        std::optional<quint64> size; // nothing when the attributes could not be read
    };
    struct MemoryFacts {
        bool exists = false;
        bool readable = false; // readable, and valid UTF-8
        qsizetype characters = 0; // user-perceived characters
        QString notRead; // when not read for what it is (not a regular file, too large): why
    };

    static Check checkDatabase(const QString &path, const FileFacts &facts);
    // `haveKey`: for each keyed provider id, whether the keychain holds a non-empty key.
    static Check checkAPIKeys(const QString &provider, const QHash<QString, bool> &haveKey);
    static Check checkAccessibility();
    static Check checkFullDiskAccess(bool granted);
    static Check checkDiskSpace(std::optional<qint64> availableBytes);
    static Check checkMemoryFile(const QString &path, const MemoryFacts &facts);
    static Check checkDiagnosticLog(const FileFacts &facts);
    // The URL whose host is resolved for the selected provider: nothing before a provider is
    // chosen, for an id the registry does not know and for a local address that is not a URL.
    static std::optional<QUrl> providerEndpoint(const Inputs &inputs);
    static Check checkLLMProvider(const Inputs &inputs, const std::optional<QUrl> &endpoint, bool resolvable);
    static Check checkBrowserServices(const BrowserStatus &status);

    // Whether `resolver` answers for `host` with an address before the (Delay-scaled) time-out.
    static QCoro::Task<bool> canResolveHost(QString host, std::shared_ptr<HostResolver> resolver,
        std::chrono::milliseconds timeout, CancellationToken cancel = {});
    // "localhost" or an address literal of this machine or a private network: resolving it says
    // nothing of the server behind it, so the check connects to it instead.
    static bool isLocalHost(const QString &host);
    // Whether a TCP connection to the endpoint's host and port opens before the (Delay-scaled)
    // time-out. Runs on a probe thread.
    static QCoro::Task<bool> canConnect(QUrl endpoint, std::chrono::milliseconds timeout);

    // The keychain accounts the API Keys check asks for when `provider` needs a key.
    static QStringList keyAccountsToCheck(const QString &provider);
};

} // namespace kestrune
