#pragma once

#include "ChatViewModelFixture.h"
#include "support/HeldFolderSync.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace kestrune::test {

// The model's reply that calls file_write ("w1") to write `content` to `path`.
inline ScriptedReply writeCall(const QString &path, const QString &content)
{
    const QString input = QString::fromUtf8(
        QJsonDocument(QJsonObject {{"file_path", path}, {"content", content}}).toJson(QJsonDocument::Compact));
    return ScriptedReply::toolUses(
        {ToolUseBlock {QStringLiteral("w1"), QStringLiteral("file_write"), input}}, QStringLiteral("Writing."));
}

// Asks for the draft and approves the model's write, which is then under way: held by `held` in
// its folder's sync. Fails the case where one of these does not come (see currentTestFailed()).
inline void startAHeldWrite(ChatViewModel &vm, HeldFolderSync &held)
{
    vm.composer()->setInputText(QStringLiteral("Write my draft"));
    vm.send();
    QVERIFY(waitUntil([&] { return vm.runs()->pendingToolUseId() == QLatin1String("w1"); }));
    // The card takes a press only once it has been shown for a moment.
    QVERIFY(waitUntil([&] {
        vm.approve();
        return !vm.runs()->hasPendingConfirmation();
    }));
    // Scaled down, the write's time-out is a few milliseconds: held, it cannot come before the
    // write has started, however loaded the machine.
    QVERIFY(waitHoldingTimers([&] { return held.entered.tryAcquire(); }, 20000));
}

} // namespace kestrune::test
