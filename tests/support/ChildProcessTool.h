#pragma once

#include "core/Tool.h"

#include <QList>
#include <QStringList>
#include <memory>

namespace kestrune::test {

// A Tool that runs a real child process in a process group of its own and, when its call is
// cancelled, terminates the whole group (then kills it if it lingers). By default the child is
// a shell that starts `sleep 30` in the background, prints that sleeper's pid and waits.
class ChildProcessTool : public Tool {
public:
    explicit ChildProcessTool(QString name = QStringLiteral("sleeper"), QString program = QStringLiteral("/bin/sh"),
        QStringList arguments = {QStringLiteral("-c"), QStringLiteral("sleep 30 & echo $!; wait")});

    QString name() const override { return m_name; }
    QString description() const override { return QStringLiteral("Runs a child process"); }
    ToolDefinition definition() const override;
    bool requiresConfirmation() const override { return true; }
    QCoro::Task<QString> execute(QJsonObject input, CancellationToken cancel) override;

    // The child's pid and every pid it printed on its standard output.
    QList<qint64> pids() const { return *m_pids; }
    // True once the child and every printed pid exist no more (zombies count as gone).
    bool allGone() const;
    // True once the child has started and printed at least `count` pids.
    bool hasPrinted(int count) const { return m_pids->size() >= count + 1; }


private:
    QString m_name;
    QString m_program;
    QStringList m_arguments;
    std::shared_ptr<QList<qint64>> m_pids = std::make_shared<QList<qint64>>();
};

} // namespace kestrune::test
