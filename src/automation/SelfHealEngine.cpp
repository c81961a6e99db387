#include "automation/SelfHealEngine.h"

#include <QMutex>

namespace kestrune {

namespace {

QMutex g_mutex;
std::optional<QString> g_lastSection;

} // namespace

std::optional<QString> SelfHealEngine::lastHealthPromptSection()
{
    QMutexLocker lock(&g_mutex);
    return g_lastSection;
}

void SelfHealEngine::setLastHealthPromptSection(std::optional<QString> section)
{
    QMutexLocker lock(&g_mutex);
    g_lastSection = std::move(section);
}

} // namespace kestrune
