#pragma once

#include "app/AppState.h"
#include "app/FolderAccessStore.h"
#include "chat/ChatServices.h"
#include "chat/ChatViewModel.h"
#include "chat/ChatWindowObjects.h"
#include "persistence/AppDatabase.h"
#include "support/ScriptedProvider.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <functional>

namespace kestrune::test {

// A stand-in for the dictation engine with its four observable values, driven by the test;
// the two operations are counted and move the flags as the real engine does.
class FakeVoiceInput : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording MEMBER m_isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isFinalizing MEMBER m_isFinalizing NOTIFY isFinalizingChanged)
    Q_PROPERTY(QString transcript MEMBER m_transcript NOTIFY transcriptChanged)
    Q_PROPERTY(QString error MEMBER m_error NOTIFY errorChanged)
public:
    int toggles = 0;
    int stops = 0;

    void set(bool recording, bool finalizing)
    {
        setProperty("isRecording", recording);
        setProperty("isFinalizing", finalizing);
    }
    void say(const QString &text) { setProperty("transcript", text); }
    void fail(const QString &text) { setProperty("error", text); }
    // What toggleRecording does when it starts: both cleared, then recording.
    void start()
    {
        say(QString());
        fail(QString());
        set(true, false);
    }

    Q_INVOKABLE void toggleRecording()
    {
        ++toggles;
        if (m_isRecording)
            stopRecording();
        else if (m_isFinalizing)
            set(false, false);
        else
            start();
    }
    Q_INVOKABLE void stopRecording()
    {
        ++stops;
        if (m_isRecording)
            set(false, true);
    }

Q_SIGNALS:
    void isRecordingChanged();
    void isFinalizingChanged();
    void transcriptChanged();
    void errorChanged();

private:
    bool m_isRecording = false;
    bool m_isFinalizing = false;
    QString m_transcript;
    QString m_error;
};

// A chat window's objects over a real SQLite file, a state of its own and a scripted model.
struct ChatWindowFixture {
    // Makes the database file the chat opens (full, damaged, on a file system of the test's) in
    // the fixture's environment; returns its path.
    using DatabaseMaker = std::function<QString(const QString &root)>;

    ChatWindowFixture() = default;
    explicit ChatWindowFixture(const DatabaseMaker &makeDatabase)
        : db(std::make_shared<AppDatabase>(makeDatabase(env.root())))
    {
    }

    TestEnvironment env;
    std::shared_ptr<AppDatabase> db = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
    AppState appState {db};
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    ModelProviderPtr served; // in place of the scripted model when set

    ChatServices services()
    {
        ChatServices services;
        services.database = db;
        services.appState = &appState;
        services.providerFor = [this](const QString &, QString *reason) -> ModelProviderPtr {
            if (reason)
                reason->clear();
            return served ? served : ModelProviderPtr(provider);
        };
        services.mcpTools = []() -> QCoro::Task<QList<ToolPtr>> { co_return QList<ToolPtr> {}; };
        services.announceTitle = [](const QUuid &, const QString &) {};
        return services;
    }

    // Owned by the caller; the voice input is a FakeVoiceInput.
    std::unique_ptr<ChatWindowObjects> makeObjects(std::optional<ConversationSession> session = std::nullopt)
    {
        return std::make_unique<ChatWindowObjects>(
            ChatViewModel::create(std::move(session), services()), new FolderAccessStore, new FakeVoiceInput);
    }
    static FakeVoiceInput *voiceOf(ChatWindowObjects &objects)
    {
        return static_cast<FakeVoiceInput *>(objects.voiceInput());
    }

    QString folder(const QString &name)
    {
        const QString path = env.root() + u'/' + name;
        QDir().mkpath(path);
        return path;
    }
    QString file(const QString &name, const QByteArray &bytes = "hello")
    {
        const QString path = env.root() + u'/' + name;
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            qFatal("cannot write fixture");
        return path;
    }
};

} // namespace kestrune::test
