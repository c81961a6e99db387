/*
 * Holds the one shared set of prompt sources, which is null until installPromptSources stores one.
 */
#include "agent/PromptSources.h"

namespace kestrune {

namespace {
PromptSourcesPtr &installed()
{
    static PromptSourcesPtr sources;
    return sources;
}
} // namespace

void installPromptSources(PromptSourcesPtr sources)
{
    installed() = std::move(sources);
}

PromptSourcesPtr installedPromptSources()
{
    return installed();
}

} // namespace kestrune
