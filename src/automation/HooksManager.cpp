#include "automation/HooksManager.h"

namespace kestrune {

QCoro::Task<std::optional<QString>> HooksManager::runPreToolHooks(QString toolName, QString inputJson)
{
    co_return std::nullopt;
}

QCoro::Task<QString> HooksManager::runPostToolHooks(
    QString toolName, QString inputJson, QString resultText, bool isError)
{
    co_return resultText;
}

} // namespace kestrune
