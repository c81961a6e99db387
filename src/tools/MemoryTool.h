#pragma once

#include "tools/BuiltinTool.h"

namespace kestrune {

// memory_write: creates, lists, searches and deletes the typed long-term memories of the
// memory store, appends reflexion entries, and (deprecated) replaces the legacy memory.md.
class MemoryTool : public BuiltinTool {
public:
    using BuiltinTool::BuiltinTool;

    static constexpr qsizetype searchPreviewLength = 100;
    static constexpr qsizetype appendedTitleLength = 60;
    static constexpr qsizetype listedIdLength = 8;

    QCoro::Task<QString> execute(QJsonObject input, CancellationToken cancel) override;
    // A memory saved or deleted once the call has begun is reported, whatever comes.
    bool completesOnceStarted() const override { return true; }

    // The whole call, synchronously: reads and writes the memory folder.
    static QString run(const QJsonObject &input);

protected:
    QList<ToolConventions::ToolProperty> inputProperties() const override;
    QStringList requiredProperties() const override;
};

} // namespace kestrune
