/*
 * Binds the diagnostic centre's outside calls to the application's own singletons and static
 * helpers. The database is fetched at once, while the other members are closures that reach their
 * target at each call, so building the struct starts no health check and reads no key for the
 * scrubber.
 */
#include "windows/DiagnosticServices.h"

#include "automation/SelfHealEngine.h"
#include "core/KeychainHelper.h"
#include "mcp/MCPManager.h"
#include "persistence/AppDatabase.h"
#include "platform/FileReveal.h"
#include "platform/MailProgram.h"
#include "providers/ProviderRegistry.h"
#include "tools/WebSearchTool.h"


namespace kestrune {

DiagnosticServices DiagnosticServices::production()
{
    DiagnosticServices services;
    services.database = AppDatabase::shared();
    services.provider
        = [](const QString &id, QString *reason) { return ProviderRegistry::shared().provider(id, reason); };
    services.checkAndRepair = [] { return SelfHealEngine::checkAndRepair(); };
    services.errorPatterns = [] { return SelfHealEngine::analyzeErrorPatterns(); };
    services.mcpTools = [] { return MCPManager::shared().allTools(); };
    services.scrubber = [] { return SecretScrubber::fromKeychain(scrubbedAccounts()); };
    services.openMailLink = [](QUrl link) { return MailProgram::open(std::move(link)); };
    services.revealFile = [](QString path) { return FileReveal::reveal(std::move(path)); };
    return services;
}

QStringList DiagnosticServices::scrubbedAccounts()
{
    QStringList accounts;
    // The scrubber from production() is built from this list alone, so a new kind of stored key
    // needs its account added here. Providers without a key are skipped.
    for (const ProviderRegistry::ProviderInfo &info : ProviderRegistry::catalogue()) {
        if (info.needsKey)
            accounts.append(KeychainHelper::providerAccount(info.id));
    }
    accounts.append(QString::fromLatin1(WebSearchTool::keyAccount));
    return accounts;
}

} // namespace kestrune
