#pragma once

#include "core/AsyncStream.h"
#include "core/CancellationToken.h"
#include "mcp/MCPLineFramer.h"
#include "mcp/MCPToolInfo.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class QProcess;
class QTimer;

namespace kestrune {

// One MCP server, launched as a child process and spoken to in newline-delimited JSON-RPC
// 2.0 over its standard input and output. Lives on the main thread: the child's output
// arrives through QProcess signals and is handled in reading order, large lines being
// decoded on the thread pool. Every request waits under its own time-out and is resolved
// exactly once; a server that ends, hangs or floods costs an error, never a hang.
class MCPStdioClient : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultRequestTimeout {30000};
    // The supervisor's grace between SIGTERM and SIGKILL of the server's tree: at disconnect,
    // at the end of its output, when the application dies or the server does.
    static constexpr std::chrono::milliseconds killGrace {2000};
    static constexpr qsizetype stderrTailBytes = 8192;
    // Lines above this size are decoded off the main thread.
    static constexpr qsizetype backgroundDecodeBytes = 1024 * 1024;
    static constexpr qsizetype resultCharacterLimit = 200000;
    // Of a line that is not JSON-RPC, shown in the log once per server.
    static constexpr qsizetype shownLineCharacters = 200;
    static constexpr int maxToolPages = 20;
    static inline const QString protocolVersion = QStringLiteral("2024-11-05");

    MCPStdioClient(QString serverName, QString command, QStringList args = {},
        std::optional<QMap<QString, QString>> env = std::nullopt,
        std::chrono::milliseconds requestTimeout = defaultRequestTimeout, QObject *parent = nullptr);
    ~MCPStdioClient() override;

    // Applies to requests sent from now on.
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }

    const QString &serverName() const { return m_serverName; }
    bool isConnected() const { return m_connected; }
    const QList<MCPToolInfo> &tools() const { return m_tools; }
    // The last bytes the server wrote to its standard error, for a log line saying why it failed.
    QString stderrTail() const;
    // The server's process group (its supervisor's pid), 0 when none was launched. Only a
    // name: the group may be gone and the id reused.
    qint64 processGroup() const { return m_processGroup; }

    // Launches the server, exchanges "initialize" and reads its tools. Throws MCPClientError
    // (or ProcessLaunchError when the child cannot be started). Call once, from the main thread.
    QCoro::Task<void> connect();
    // Closes the server's input, has its supervisor end its whole tree (what is left is killed
    // after `grace`) and fails every waiting request. Never throws, never waits.
    void disconnect(std::chrono::milliseconds grace = killGrace);
    // Waits in place, without the event loop, until every server let go of has ended with its
    // tree: the quit path, all servers at once.
    static void finishStoppingNow();

    // The response's result. Throws MCPClientError.
    QCoro::Task<QJsonValue> sendRequest(QString method, QJsonObject params, CancellationToken cancel = {});
    void sendNotification(const QString &method, const QJsonObject &params = {});
    // The text of the tool's result. Throws MCPClientError (toolError for a result the server
    // marks as an error).
    QCoro::Task<QString> callTool(QString name, QJsonObject arguments, CancellationToken cancel = {});

    // What the server sees of the application's environment: the allow-list and LC_* from
    // `own`, plus the desktop session's variables, then `configured` (which replaces).
    static QProcessEnvironment serverEnvironment(
        const QProcessEnvironment &own, const std::optional<QMap<QString, QString>> &configured);
    static const QStringList &environmentAllowList();

    // Text of a "tools/call" result: the "text" of every content item, joined by line feeds,
    // and whether the server marked it as an error. The text, an error's too, is cut to
    // resultCharacterLimit characters, with a note saying so.
    struct ResultText {
        QString text;
        bool isError = false;
        bool truncated = false;
    };
    static ResultText resultText(const QJsonObject &result);

    // Feeds the server's output as if read from its pipe; the end of the stream when `bytes`
    // is empty and `end` is set. Public for fuzzing the framing and message handling.
    void receive(QByteArrayView bytes, bool end = false);

Q_SIGNALS:
    // The server's output ended while connected (it exited or closed it).
    void streamEnded();

private:
    struct Reply {
        QJsonValue result;
        bool large = false; // decoded off the main thread; so should its text be
    };
    struct Pending {
        QString method;
        AsyncStream<Reply> reply;
        QTimer *timer = nullptr;
    };
    // One unit of the server's output, handled strictly in reading order.
    struct Inbound {
        enum class Kind { Message, Oversized, End } kind = Kind::Message;
        QFuture<QJsonDocument> decoding; // Message: valid while a large line decodes
        QJsonDocument document; // Message: decoded here when small
        QByteArray head; // Message: the first bytes of a large line, shown should it not decode
        std::optional<qint64> oversizedId;
    };

    void startProcess();
    // Hands the server's process to the stopping ones: its supervisor ends the tree.
    void stopProcess(std::chrono::milliseconds grace);
    bool writeMessage(const QJsonObject &message);
    void readStandardOutput();
    void readStandardError();
    void handleEndOfOutput();
    void enqueue(Inbound inbound);
    void drainInbound();
    void handleMessage(const QJsonDocument &document, bool large);
    void warnNotJsonRpc(const QByteArray &line);
    void answerServerRequest(const QJsonObject &request);
    void handleStreamEnd();
    void resolve(qint64 id, Reply reply);
    QCoro::Task<Reply> exchange(QString method, QJsonObject params, CancellationToken cancel);
    void fail(qint64 id, const std::exception_ptr &error);
    void failAll(const std::exception_ptr &error);
    void giveUp(qint64 id, const std::exception_ptr &error);
    QCoro::Task<void> readToolList();

    QString m_serverName;
    QString m_command;
    QStringList m_args;
    std::optional<QMap<QString, QString>> m_env;
    std::chrono::milliseconds m_requestTimeout;

    QProcess *m_process = nullptr;
    // Whether m_process started, while connect() waits to hear it.
    std::optional<AsyncStream<bool>> m_launch;
    qint64 m_processGroup = 0;
    qint64 m_requestId = 0;
    QHash<qint64, Pending> m_pending;
    QList<MCPToolInfo> m_tools;
    bool m_connected = false;
    bool m_outputEnded = false;

    MCPLineFramer m_framer;
    std::deque<Inbound> m_inbound;
    bool m_draining = false;
    QByteArray m_stderrTail;
    bool m_warnedNotJsonRpc = false;
};

} // namespace kestrune
