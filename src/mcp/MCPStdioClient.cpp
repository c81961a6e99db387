#include "mcp/MCPStdioClient.h"

#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/Graphemes.h"
#include "core/ThreadPoolTask.h"
#include "mcp/MCPClientError.h"
#include "process/ProcessRunner.h"
#include "process/ProcessSupervisor.h"
#include "process/ProcessTree.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <climits>
#include <cmath>

namespace kestrune {

namespace {

const QString logCategory = QStringLiteral("MCPClient");
const QString initializeMethod = QStringLiteral("initialize");
// Enough bytes for the characters a warning shows of a line, however they are encoded.
constexpr qsizetype notJsonRpcHeadBytes = 4096;

int timerInterval(std::chrono::milliseconds duration)
{
    return int(std::clamp<qint64>(Delay::scaled(duration).count(), 0, INT_MAX));
}

// The request id as an integer; ids given as text or fractions belong to nobody.
std::optional<qint64> integerId(const QJsonValue &id)
{
    if (!id.isDouble())
        return std::nullopt;
    const double value = id.toDouble();
    if (value != std::floor(value) || std::fabs(value) > 9007199254740992.0)
        return std::nullopt;
    return id.toInteger();
}

// Servers whose client has let them go, until each one's tree has ended and it is reaped.
ProcessTree::StoppingTrees &stoppingServers()
{
    // Never destroyed: it is finished at the application's exit, while Qt is still there.
    static auto *servers = [] {
        // Without it, a server told to stop just before the application ends would keep
        // running past the exit and its QProcess would never be freed.
        qAddPostRoutine(&MCPStdioClient::finishStoppingNow);
        return new ProcessTree::StoppingTrees;
    }();
    return *servers;
}

} // namespace

void MCPStdioClient::finishStoppingNow()
{
    stoppingServers().finishNow();
}

MCPStdioClient::MCPStdioClient(QString serverName, QString command, QStringList args,
    std::optional<QMap<QString, QString>> env, std::chrono::milliseconds requestTimeout, QObject *parent)
    : QObject(parent)
    , m_serverName(std::move(serverName))
    , m_command(std::move(command))
    , m_args(std::move(args))
    , m_env(std::move(env))
    , m_requestTimeout(requestTimeout)
{
}

MCPStdioClient::~MCPStdioClient()
{
    disconnect();
}

const QStringList &MCPStdioClient::environmentAllowList()
{
    // The Part's eight names, plus what a server needs to reach the user's desktop session.
    static const QStringList names {QStringLiteral("PATH"), QStringLiteral("HOME"), QStringLiteral("USER"),
        QStringLiteral("LOGNAME"), QStringLiteral("LANG"), QStringLiteral("TMPDIR"), QStringLiteral("TERM"),
        QStringLiteral("SHELL"), QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"),
        QStringLiteral("XAUTHORITY"), QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS")};
    return names;
}

QProcessEnvironment MCPStdioClient::serverEnvironment(
    const QProcessEnvironment &own, const std::optional<QMap<QString, QString>> &configured)
{
    QProcessEnvironment environment;
    for (const QString &name : environmentAllowList()) {
        if (own.contains(name))
            environment.insert(name, own.value(name));
    }
    for (const QString &name : own.keys()) {
        if (name.startsWith(QLatin1String("LC_")))
            environment.insert(name, own.value(name));
    }
    if (configured) {
        for (auto it = configured->begin(); it != configured->end(); ++it)
            environment.insert(it.key(), it.value());
    }
    return environment;
}

QString MCPStdioClient::stderrTail() const
{
    return QString::fromUtf8(m_stderrTail);
}

// --- launch and connect ---

void MCPStdioClient::startProcess()
{
    m_process = new QProcess(this);
    m_process->setProgram(QStringLiteral("/usr/bin/env"));
    QStringList arguments {QStringLiteral("--"), m_command};
    arguments += m_args;
    m_process->setArguments(arguments);
    m_process->setProcessEnvironment(serverEnvironment(QProcessEnvironment::systemEnvironment(), m_env));
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    ProcessTree::startInOwnGroup(*m_process);
    // Servers are mostly started through `npx` or a shell: the real server is a grandchild,
    // which only the supervisor ends when the application is killed.
    ProcessSupervisor::wrap(*m_process, {Delay::scaled(killGrace)});
    QObject::connect(m_process, &QProcess::readyReadStandardOutput, this, &MCPStdioClient::readStandardOutput);
    QObject::connect(m_process, &QProcess::readyReadStandardError, this, &MCPStdioClient::readStandardError);
    // Either ends the output: the server closing it, or exiting (a grandchild may hold it).
    QObject::connect(m_process, &QProcess::readChannelFinished, this, &MCPStdioClient::handleEndOfOutput);
    QObject::connect(m_process, &QProcess::finished, this, &MCPStdioClient::handleEndOfOutput);
    m_process->start(QIODevice::ReadWrite);
}

QCoro::Task<void> MCPStdioClient::connect()
{
    QPointer<MCPStdioClient> self(this);
    startProcess();
    // The outcome of the start arrives through the event loop, never inside a QProcess signal.
    // A disconnect meanwhile ends the wait at once.
    AsyncStream<bool> started;
    m_launch = started;
    const QPointer<QProcess> process(m_process);
    QObject::connect(
        process, &QProcess::started, this, [started] { started.push(true); }, Qt::QueuedConnection);
    QObject::connect(
        process, &QProcess::errorOccurred, this,
        [started](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                started.push(false);
        },
        Qt::QueuedConnection);
    const std::optional<bool> launched = co_await started.next();
    // A disconnect meanwhile gave the process to the stopping ones, which may have freed it
    // already: it is no longer this call's to touch.
    if (!self || !process || process != m_process)
        throw MCPClientError::disconnected();
    m_launch.reset();
    if (!launched.value_or(false)) {
        const QString why = process->errorString();
        process->disconnect(this);
        process->deleteLater();
        m_process = nullptr;
        throw ProcessLaunchError(
            QStringLiteral("Failed to launch /usr/bin/env for ") + m_command + QStringLiteral(": ") + why);
    }
    m_processGroup = process->processId();
    m_connected = !m_outputEnded;

    QJsonObject clientInfo {
        {QStringLiteral("name"), QStringLiteral("Kestrune")}, {QStringLiteral("version"), QStringLiteral("1.1.0")}};
    QJsonObject params {{QStringLiteral("protocolVersion"), protocolVersion},
        {QStringLiteral("capabilities"), QJsonObject()}, {QStringLiteral("clientInfo"), clientInfo}};
    const QJsonValue initialized = co_await sendRequest(initializeMethod, params);
    if (!self)
        throw MCPClientError::disconnected();
    const QJsonValue version = initialized.toObject().value(QLatin1String("protocolVersion"));
    if (version.isString() && version.toString() != protocolVersion)
        DiagnosticLogger::warn(logCategory,
            QStringLiteral("Server '%1' returned protocol version '%2' — expected '%3'")
                .arg(m_serverName, version.toString(), protocolVersion));
    sendNotification(QStringLiteral("notifications/initialized"));
    co_await readToolList();
    if (!self)
        throw MCPClientError::disconnected();
    DiagnosticLogger::info(
        logCategory, QStringLiteral("Connected to '%1' — %2 tools").arg(m_serverName).arg(m_tools.size()));
}

QCoro::Task<void> MCPStdioClient::readToolList()
{
    QPointer<MCPStdioClient> self(this);
    QList<MCPToolInfo> tools;
    QJsonObject params;
    // A server that pages its tools offers all of them, up to a bound against endless paging.
    for (int page = 0; page < maxToolPages; ++page) {
        const QString method = QStringLiteral("tools/list");
        const QJsonValue result = co_await sendRequest(method, params);
        if (!self)
            co_return;
        if (!result.isObject())
            break;
        const QJsonObject object = result.toObject();
        tools += MCPToolInfo::listFromResult(object);
        const QJsonValue cursor = object.value(QLatin1String("nextCursor"));
        if (!cursor.isString() || cursor.toString().isEmpty())
            break;
        params = QJsonObject {{QStringLiteral("cursor"), cursor}};
    }
    m_tools = tools;
}

void MCPStdioClient::disconnect(std::chrono::milliseconds grace)
{
    m_connected = false;
    m_tools.clear();
    stopProcess(grace);
    m_inbound.clear();
    QPointer<MCPStdioClient> self(this);
    failAll(std::make_exception_ptr(MCPClientError::disconnected()));
    // Last: a connect() still waiting for the launch resumes inside this call.
    if (self) {
        if (const std::optional<AsyncStream<bool>> launch = std::exchange(m_launch, std::nullopt))
            launch->finish();
    }
}

void MCPStdioClient::stopProcess(std::chrono::milliseconds grace)
{
    QProcess *process = std::exchange(m_process, nullptr);
    if (!process)
        return;
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning)
        process->closeWriteChannel();
    // Kept until its supervisor has ended the tree and exited, outside this client's lifetime;
    // one that has exited already may have been killed and left its tree to end here.
    stoppingServers().add(process, Delay::scaled(grace), m_processGroup);
}

// --- requests ---

bool MCPStdioClient::writeMessage(const QJsonObject &message)
{
    if (!m_process || m_outputEnded || m_process->state() != QProcess::Running)
        return false;
    QByteArray line = QJsonDocument(message).toJson(QJsonDocument::Compact);
    line.append('\n');
    return m_process->write(line) == line.size();
}

QCoro::Task<QJsonValue> MCPStdioClient::sendRequest(QString method, QJsonObject params, CancellationToken cancel)
{
    Reply reply = co_await exchange(std::move(method), std::move(params), std::move(cancel));
    co_return std::move(reply.result);
}

QCoro::Task<MCPStdioClient::Reply> MCPStdioClient::exchange(
    QString method, QJsonObject params, CancellationToken cancel)
{
    const qint64 id = ++m_requestId;
    if (cancel.isCancelled())
        throw MCPClientError::cancelled(method);
    QJsonObject request {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), id},
        {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    if (!writeMessage(request))
        throw MCPClientError::disconnected();

    Pending pending;
    pending.method = method;
    pending.timer = new QTimer(this);
    pending.timer->setSingleShot(true);
    QObject::connect(pending.timer, &QTimer::timeout, this,
        [this, id, method] { giveUp(id, std::make_exception_ptr(MCPClientError::timeout(method, m_requestTimeout))); });
    pending.timer->start(timerInterval(m_requestTimeout));
    AsyncStream<Reply> reply = pending.reply;
    m_pending.insert(id, pending);

    QPointer<MCPStdioClient> self(this);
    CancellationRegistration registration(cancel, [self, id, method] {
        if (self)
            self->giveUp(id, std::make_exception_ptr(MCPClientError::cancelled(method)));
    });
    std::optional<Reply> result = co_await reply.next();
    if (!result)
        throw MCPClientError::disconnected();
    co_return std::move(*result);
}

void MCPStdioClient::sendNotification(const QString &method, const QJsonObject &params)
{
    QJsonObject notification {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("method"), method}};
    if (!params.isEmpty())
        notification.insert(QStringLiteral("params"), params);
    writeMessage(notification);
}

void MCPStdioClient::resolve(qint64 id, Reply result)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    Pending pending = it.value();
    m_pending.erase(it);
    pending.timer->stop();
    pending.timer->deleteLater();
    pending.reply.push(std::move(result));
}

void MCPStdioClient::fail(qint64 id, const std::exception_ptr &error)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    Pending pending = it.value();
    m_pending.erase(it);
    pending.timer->stop();
    pending.timer->deleteLater();
    pending.reply.fail(error);
}

void MCPStdioClient::giveUp(qint64 id, const std::exception_ptr &error)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    // The server may still be working on it: tell it to stop. Never for "initialize", which
    // a server must not be asked to cancel.
    if (it->method != initializeMethod)
        sendNotification(QStringLiteral("notifications/cancelled"),
            QJsonObject {
                {QStringLiteral("requestId"), id}, {QStringLiteral("reason"), QStringLiteral("Request given up")}});
    fail(id, error);
}

void MCPStdioClient::failAll(const std::exception_ptr &error)
{
    const QList<qint64> ids = m_pending.keys();
    QPointer<MCPStdioClient> self(this);
    for (qint64 id : ids) {
        if (!self)
            return;
        fail(id, error);
    }
}

// --- the server's output ---

void MCPStdioClient::readStandardOutput()
{
    if (m_process)
        receive(m_process->readAllStandardOutput());
}

void MCPStdioClient::readStandardError()
{
    if (!m_process)
        return;
    m_stderrTail += m_process->readAllStandardError();
    if (m_stderrTail.size() > stderrTailBytes)
        m_stderrTail.remove(0, m_stderrTail.size() - stderrTailBytes);
}

void MCPStdioClient::handleEndOfOutput()
{
    readStandardError(); // its last words, for whoever logs why the server ended
    if (!m_process || m_outputEnded)
        return;
    // What the server wrote before its end comes first.
    receive(m_process->readAllStandardOutput(), true);
}

void MCPStdioClient::receive(QByteArrayView bytes, bool end)
{
    const QList<MCPLineFramer::Piece> pieces = m_framer.feed(bytes);
    for (const MCPLineFramer::Piece &piece : pieces) {
        Inbound inbound;
        if (const auto *line = std::get_if<MCPLineFramer::Line>(&piece)) {
            if (line->size > backgroundDecodeBytes) {
                const QByteArrayList parts = line->parts;
                for (const QByteArray &part : parts) {
                    inbound.head += part.left(notJsonRpcHeadBytes - inbound.head.size());
                    if (inbound.head.size() >= notJsonRpcHeadBytes)
                        break;
                }
                inbound.decoding = QtConcurrent::run([parts] { return QJsonDocument::fromJson(parts.join()); });
                inbound.decoding.then(this, [this](const QJsonDocument &) { drainInbound(); });
            } else {
                const QByteArray bytes = line->joined();
                inbound.document = QJsonDocument::fromJson(bytes);
                if (!inbound.document.isObject())
                    warnNotJsonRpc(bytes);
            }
        } else {
            const auto &oversized = std::get<MCPLineFramer::Oversized>(piece);
            DiagnosticLogger::warn(logCategory,
                QStringLiteral("Server '%1' sent a line of %2 bytes, over the 16 MiB limit; dropped")
                    .arg(m_serverName)
                    .arg(oversized.size));
            inbound.kind = Inbound::Kind::Oversized;
            inbound.oversizedId = MCPLineFramer::readableId(oversized);
        }
        m_inbound.push_back(std::move(inbound));
    }
    if (end) {
        m_outputEnded = true;
        Inbound inbound;
        inbound.kind = Inbound::Kind::End;
        m_inbound.push_back(std::move(inbound));
    }
    drainInbound();
}

void MCPStdioClient::drainInbound()
{
    if (m_draining)
        return;
    m_draining = true;
    QPointer<MCPStdioClient> self(this);
    while (self && !m_inbound.empty()) {
        Inbound &front = m_inbound.front();
        if (front.decoding.isValid() && !front.decoding.isFinished())
            break; // its continuation drains again
        Inbound inbound = std::move(front);
        m_inbound.pop_front();
        switch (inbound.kind) {
        case Inbound::Kind::Message:
            if (inbound.decoding.isValid()) {
                const QJsonDocument document = inbound.decoding.result();
                if (!document.isObject())
                    warnNotJsonRpc(inbound.head);
                handleMessage(document, true);
            } else {
                handleMessage(inbound.document, false);
            }
            break;
        case Inbound::Kind::Oversized:
            if (inbound.oversizedId)
                fail(*inbound.oversizedId, std::make_exception_ptr(MCPClientError::responseTooLarge()));
            break;
        case Inbound::Kind::End:
            handleStreamEnd();
            break;
        }
    }
    if (self)
        m_draining = false;
}

void MCPStdioClient::handleMessage(const QJsonDocument &document, bool large)
{
    if (!document.isObject())
        return;
    const QJsonObject message = document.object();
    // A message naming a method is the server's own request or notification, never a response.
    if (message.contains(QLatin1String("method"))) {
        if (message.contains(QLatin1String("id")))
            answerServerRequest(message);
        return;
    }
    const std::optional<qint64> id = integerId(message.value(QLatin1String("id")));
    if (!id)
        return;
    const QJsonValue error = message.value(QLatin1String("error"));
    if (error.isObject()) {
        const QJsonObject object = error.toObject();
        const QJsonValue code = object.value(QLatin1String("code"));
        const QJsonValue text = object.value(QLatin1String("message"));
        fail(*id,
            std::make_exception_ptr(MCPClientError::serverError(integerId(code).value_or(-1),
                text.isString() ? text.toString() : QStringLiteral("Unknown MCP error"))));
        return;
    }
    const QJsonValue result = message.value(QLatin1String("result"));
    resolve(*id, Reply {result.isUndefined() ? QJsonValue(QJsonObject()) : result, large});
}

// A banner or a log line on the output is passed over; but an answer written on the same line
// is lost with it, and the request then waits for its time-out: the log says why, once.
void MCPStdioClient::warnNotJsonRpc(const QByteArray &line)
{
    if (m_warnedNotJsonRpc)
        return;
    m_warnedNotJsonRpc = true;
    QString shown = Graphemes::prefix(QString::fromUtf8(line.left(notJsonRpcHeadBytes)), shownLineCharacters);
    for (QChar &character : shown) {
        if (character.category() == QChar::Other_Control)
            character = QChar::ReplacementCharacter; // one line in the log, whatever the server wrote
    }
    DiagnosticLogger::warn(logCategory,
        QStringLiteral("Server '%1' wrote a line that is not JSON-RPC, passed over with anything else on it: %2")
            .arg(m_serverName, shown));
}

void MCPStdioClient::answerServerRequest(const QJsonObject &request)
{
    QJsonObject reply {
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), request.value(QLatin1String("id"))}};
    if (request.value(QLatin1String("method")).toString() == QLatin1String("ping")) {
        reply.insert(QStringLiteral("result"), QJsonObject());
    } else {
        reply.insert(QStringLiteral("error"),
            QJsonObject {
                {QStringLiteral("code"), -32601}, {QStringLiteral("message"), QStringLiteral("Method not found")}});
    }
    writeMessage(reply);
}

void MCPStdioClient::handleStreamEnd()
{
    if (!m_connected)
        return;
    DiagnosticLogger::info(logCategory, QStringLiteral("Server '%1' stdout closed").arg(m_serverName));
    m_connected = false;
    // A server that died or closed its output answers nothing more: what it started (or it,
    // still running) must not live on until the application quits.
    stopProcess(killGrace);
    QPointer<MCPStdioClient> self(this);
    failAll(std::make_exception_ptr(MCPClientError::disconnected()));
    if (self)
        Q_EMIT streamEnded();
}

// --- tool calls ---

MCPStdioClient::ResultText MCPStdioClient::resultText(const QJsonObject &result)
{
    ResultText out;
    QStringList texts;
    const QJsonValue content = result.value(QLatin1String("content"));
    if (content.isArray()) {
        for (const QJsonValue &item : content.toArray()) {
            const QJsonValue text = item.toObject().value(QLatin1String("text"));
            if (text.isString())
                texts.append(text.toString());
        }
    }
    out.text = texts.join(QLatin1Char('\n'));
    const QJsonValue isError = result.value(QLatin1String("isError"));
    out.isError = isError.isBool() && isError.toBool();
    // A cluster is at least one UTF-16 unit: only a longer text needs counting. An error's text
    // goes to the model as well, so it is cut alike.
    if (out.text.size() > resultCharacterLimit && Graphemes::count(out.text) > resultCharacterLimit) {
        out.text = Graphemes::prefix(out.text, resultCharacterLimit)
            + QStringLiteral("\n[MCP result truncated: exceeded 200000 character limit]");
        out.truncated = true;
    }
    return out;
}

QCoro::Task<QString> MCPStdioClient::callTool(QString name, QJsonObject arguments, CancellationToken cancel)
{
    const QString serverName = m_serverName;
    QJsonObject params {{QStringLiteral("name"), name}, {QStringLiteral("arguments"), arguments}};
    const QString method = QStringLiteral("tools/call");
    const Reply reply = co_await exchange(method, params, cancel);
    if (!reply.result.isObject()) {
        DiagnosticLogger::warn(
            logCategory, QStringLiteral("Unexpected result format for tool '%1' on server '%2'").arg(name, serverName));
        co_return QString();
    }
    // Texts of megabytes are converted, counted and cut off the main thread, so a large
    // result never holds up the event loop.
    ResultText out;
    const QJsonObject result = reply.result.toObject();
    if (reply.large) {
        auto convert = [result] { return resultText(result); };
        out = co_await runOnThreadPool(std::move(convert));
    } else {
        out = resultText(result);
    }
    if (out.truncated)
        DiagnosticLogger::warn(logCategory,
            QStringLiteral("Tool '%1' on server '%2' result truncated (200000 char limit)").arg(name, serverName));
    if (out.isError)
        throw MCPClientError::toolError(out.text);
    co_return out.text;
}

} // namespace kestrune
