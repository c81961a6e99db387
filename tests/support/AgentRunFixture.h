#pragma once

#include "agent/AgentRuntime.h"
#include "support/EventCollector.h"
#include "support/ScriptedProvider.h"

#include <memory>

namespace kestrune::test {

// An AgentRuntime over the given tools with a ScriptedProvider, and the events of its run.
struct AgentRunFixture {
    explicit AgentRunFixture(QList<ToolPtr> tools = {}, QList<ScriptedReply> replies = {});

    // Starts a run over one user message and collects its events.
    EventCollector &start(const QString &userText = QStringLiteral("Fix the build please"), bool unattended = false,
        std::optional<QString> systemPrompt = QStringLiteral("You are Kestrune."));

    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    std::unique_ptr<AgentRuntime> runtime;
    std::unique_ptr<EventCollector> events;
    QUuid sessionId = QUuid::createUuid();
    QString model = QStringLiteral("test-model");
};

} // namespace kestrune::test
