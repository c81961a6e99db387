#pragma once

#include "persistence/AppDatabase.h"
#include "persistence/TaskRunRecorder.h"
#include "support/TestEnvironment.h"
#include "tools/FileWriteTool.h"

#include <QDir>
#include <QJsonObject>
#include <QTest>

namespace kestrune::test {

// What a revert test works in: a fresh home, a real database of runs and a work folder, made
// anew for each case by setUp() and gone at tearDown(); the steps it reverts are file_write's.
class FileRevertFixture {
protected:
    std::unique_ptr<TestEnvironment> m_env;
    std::shared_ptr<AppDatabase> m_db;
    QString m_dir;
    FileWriteTool m_write {QStringLiteral("file_write"), QStringLiteral("Write"), true};

    void setUp()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_db = std::make_shared<AppDatabase>(m_env->root() + QStringLiteral("/runs.db"));
        m_dir = m_env->root() + QStringLiteral("/work");
        QVERIFY(QDir().mkpath(m_dir));
    }
    void tearDown()
    {
        m_db.reset();
        m_env.reset();
    }

    // The step stored when file_write writes `content` to `path`, recorded as a chat's run
    // records it, and read back from the database.
    TaskStep write(const QString &path, const QString &content)
    {
        const ToolOutput output = runTask(m_write.run(
            {{QStringLiteral("file_path"), path}, {QStringLiteral("content"), content}}, CancellationToken()));
        TaskRunStore store(m_db);
        TaskRunRecorder recorder(store, QStringLiteral("edit"), std::nullopt, std::nullopt);
        recorder.record(AgentEvent::toolResult(
            QStringLiteral("file_write"), QStringLiteral("w1"), output.text, false, output.fileWrite));
        const QList<TaskStep> steps = store.fetchSteps(recorder.run().id);
        return steps.isEmpty() ? TaskStep {} : steps.first();
    }
};

} // namespace kestrune::test
