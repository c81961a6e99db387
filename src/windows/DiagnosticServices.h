#pragma once

#include "automation/HealthChecker.h"
#include "core/ModelProvider.h"
#include "core/SecretScrubber.h"
#include "core/Tool.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

namespace kestrune {

class AppDatabase;

// What the diagnostic centre reaches outside itself; production() uses the application's own.
struct DiagnosticServices {
    std::shared_ptr<AppDatabase> database;
    // The provider for an id, or none with an optional reason for the user.
    std::function<ModelProviderPtr(const QString &id, QString *reason)> provider;
    std::function<QCoro::Task<HealthChecker::HealthReport>()> checkAndRepair;
    std::function<QStringList()> errorPatterns;
    std::function<QList<ToolPtr>()> mcpTools;
    std::function<SecretScrubber()> scrubber;
    // Opens a link in the user's mail program; false when no program took it.
    std::function<QCoro::Task<bool>(QUrl)> openMailLink;
    // Shows a file in the file manager.
    std::function<QCoro::Task<bool>(QString path)> revealFile;

    static DiagnosticServices production();
    // The keychain accounts whose keys never leave the machine: every provider's and web search's.
    static QStringList scrubbedAccounts();
};

} // namespace kestrune
