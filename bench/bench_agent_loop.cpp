// The agent loop's own cost per step: a 1,000-step run against a scripted provider that
// answers at once and a tool that does nothing, so what is measured is the loop itself
// (events, working messages, settings reads, approval rule, executor race, boundary checks).
// Then the same loop carrying a 1,000-message conversation, with every request encoded into
// the body each provider would send, the largest real cost of a step.
#include "agent/AgentRuntime.h"
#include "core/UserSettings.h"
#include "persistence/MemoryStore.h"
#include "providers/AnthropicProvider.h"
#include "providers/GeminiProvider.h"
#include "providers/OllamaProvider.h"
#include "providers/OpenAIProvider.h"
#include "support/ScriptedProvider.h"
#include "support/ScriptedTool.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <functional>
#include <benchmark/benchmark.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Runs the agent loop against scripted replies and divides the time by a fixed number of steps,
// first with a one-line conversation, then with a long one whose requests are also encoded. The
// scripted provider decides the length of a run: its responder asks for the tool until the last
// index, then answers in text, which ends it. The encoders wrap real providers but only build
// request bodies, so nothing is sent. After each run the request count is checked, since the
// per-step figure holds only if every step was made.
constexpr int kSteps = 1000;

// Takes the stream by value, so that the coroutine's frame owns it across every wait. The count it
// returns gives the benchmark a result that depends on the whole run.
QCoro::Task<int> drain(AsyncStream<AgentEvent> events)
{
    int count = 0;
    while (co_await events.next())
        ++count;
    co_return count;
}

void BM_AgentLoopSteps(benchmark::State &state)
{
    TestEnvironment env;
    UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), 3); // no approvals, no step limit
    auto noop = ScriptedTool::returning(QStringLiteral("noop"), QStringLiteral("ok"));
    const QUuid session = QUuid::createUuid();
    const QList<Message> messages {Message::text(session, MessageRole::User, QStringLiteral("Do it"))};

    for (auto _ : state) {
        // A new provider for each iteration, so that the index given to the responder and
        // requestCount() start again from zero.
        auto provider = std::make_shared<ScriptedProvider>();
        provider->setRecordRequests(false);
        provider->setResponder([](const ScriptedRequest &, int index) {
            // Indexes count from 0: 0 to 998 ask for the tool and 999 answers in text, which makes
            // 1,000 requests and 999 tool calls.
            if (index >= kSteps - 1)
                return ScriptedReply::text(QStringLiteral("Done."), {1, 1});
            return ScriptedReply::toolUse(QStringLiteral("noop"), QStringLiteral("{}"), QStringLiteral("t"), {1, 1});
        });
        AgentRuntime runtime {ToolExecutor(ToolRegistry({noop}))};
        const int events = runTask(
            drain(runtime.run(messages, QStringLiteral("system"), provider, QStringLiteral("m"), session, false)),
            600000);
        QCoreApplication::processEvents(); // the reflexion
        benchmark::DoNotOptimize(events);
        if (provider->requestCount() != kSteps)
            state.SkipWithError("the run did not make 1,000 requests");

        // The memory folder is emptied between runs, so that no iteration starts with what an
        // earlier one left there; the clock is stopped because the deletion is no part of a step.
        state.PauseTiming();
        QDir(MemoryStore::directory()).removeRecursively();
        state.ResumeTiming();
    }
    // Inverted, the rate becomes seconds per step: one iteration of 2 s over 1,000 steps gives
    // 0.002 s.
    state.counters["per_step"]
        = benchmark::Counter(kSteps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AgentLoopSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each turn of longConversation adds four messages and the size is checked only between turns, so
// a multiple of four is met exactly: 1,000 takes 250 turns, while 1,001 would give 1,004.
constexpr int kHistory = 1000;
constexpr int kEncodedSteps = 50;

// A long working conversation: requests, answers with a tool call, tool results of a couple
// of kilobytes (a quarter of the messages), and answers.
QList<Message> longConversation(const QUuid &session)
{
    QList<Message> messages;
    for (int i = 0; messages.size() < kHistory; ++i) {
        // The same id goes into the tool call and its result, which ties the pair together; the
        // turn number keeps it unique within the conversation.
        const QString id = QStringLiteral("toolu_%1").arg(i);
        messages.append(Message::text(session, MessageRole::User,
            QStringLiteral("Check why module %1 fails to build and fix its configuration.").arg(i)));
        messages.append(Message::make(session, MessageRole::Assistant,
            {TextBlock {QStringLiteral("Reading the build log first. ").repeated(4)},
                ToolUseBlock {id, QStringLiteral("file_read"),
                    QStringLiteral("{\"path\":\"/home/user/project/build/module%1.log\"}").arg(i)}}));
        // A line of 71 characters, 30 times over, makes 2,130 characters; its dash and line breaks
        // also give the encoders non-ASCII text and escapes to handle.
        messages.append(Message::make(session, MessageRole::Tool,
            {ToolResultBlock {id,
                QStringLiteral("[ 42%] Building CXX object src/module.cpp.o \u2014 warning: unused variable\n")
                    .repeated(30),
                false}}));
        messages.append(Message::text(session, MessageRole::Assistant,
            QStringLiteral("The include path was wrong; fixed and rebuilt. ").repeated(5)));
    }
    return messages;
}

enum class Wire { Anthropic, OpenAI, Gemini, Ollama };

// One provider's request bodies, as a run makes them: the provider is kept for the whole run.
using Encoder = std::function<QByteArray(const ScriptedRequest &)>;

// The lambda holds its own share of the provider, which therefore lives as long as the Encoder or
// a copy of it, and whatever it keeps between requests lasts from one call to the next.
template <typename Provider> Encoder keep(std::shared_ptr<Provider> provider)
{
    return [provider](const ScriptedRequest &request) {
        return provider
            ->prepareRequest(request.messages, request.systemPrompt, request.tools, request.model, request.maxTokens)
            .body;
    };
}

Encoder encoderFor(Wire wire)
{
    // Only a base for the URL: prepareRequest builds the request, and these benchmarks use nothing
    // but its body.
    const QUrl local(QStringLiteral("http://127.0.0.1:9"));
    switch (wire) {
    case Wire::Anthropic:
        return keep(std::make_shared<AnthropicProvider>(
            QStringLiteral("anthropic"), QStringLiteral("Anthropic"), QStringLiteral("sk-bench"), local));
    case Wire::OpenAI:
        return keep(std::make_shared<OpenAIProvider>(
            QStringLiteral("openai"), QStringLiteral("OpenAI"), QStringLiteral("sk-bench"), local));
    case Wire::Gemini:
        return keep(std::make_shared<GeminiProvider>(
            QStringLiteral("gemini"), QStringLiteral("Gemini"), QStringLiteral("AIza-bench"), local));
    case Wire::Ollama:
        return keep(std::make_shared<OllamaProvider>(QStringLiteral("ollama"), QStringLiteral("Ollama"), local));
    }
    // Reached only by a value outside the four wires; the empty function it gives would throw when
    // called.
    return {};
}

// The request body alone, for the 1,000-message conversation, by a new provider each time: the
// encoding's share of a run's first step.
void BM_RequestBody(benchmark::State &state, Wire wire)
{
    // Built once, outside the timed loop, so that only making the provider and encoding are
    // measured. The tools are left unset.
    ScriptedRequest request;
    request.messages = longConversation(QUuid::createUuid());
    request.systemPrompt = QStringLiteral("system");
    request.model = QStringLiteral("m");
    request.maxTokens = 8192;
    for (auto _ : state) {
        const QByteArray body = encoderFor(wire)(request);
        benchmark::DoNotOptimize(body.constData());
    }
}
// The second argument names the case, as in BM_RequestBody/anthropic, so that a filter can run one
// provider alone.
BENCHMARK_CAPTURE(BM_RequestBody, anthropic, Wire::Anthropic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RequestBody, openai, Wire::OpenAI)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RequestBody, gemini, Wire::Gemini)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RequestBody, ollama, Wire::Ollama)->Unit(benchmark::kMillisecond)->UseRealTime();

// Per step: the loop's own work plus the provider's request body for the whole conversation.
void BM_AgentLoopStepsWithRequest(benchmark::State &state, Wire wire)
{
    TestEnvironment env;
    // The same level as in BM_AgentLoopSteps, so that the two per-step figures can be compared.
    UserSettings::instance().setValue(QStringLiteral("autonomyLevel"), 3);
    auto noop = ScriptedTool::returning(QStringLiteral("noop"), QStringLiteral("ok"));
    const QUuid session = QUuid::createUuid();
    const QList<Message> history = longConversation(session);
    qint64 bodyBytes = 0;

    for (auto _ : state) {
        // Made once per iteration: one real provider encodes all 50 requests of a run, as in use,
        // and the next run starts with a new one. It is declared before the scripted provider,
        // whose responder refers to it, and so is destroyed after it.
        const Encoder encode = encoderFor(wire);
        auto provider = std::make_shared<ScriptedProvider>();
        provider->setRecordRequests(false);
        provider->setResponder([&](const ScriptedRequest &request, int index) {
            // Encoded inside the responder, so that its cost falls within the step that made the
            // request. The reply does not depend on the body.
            const QByteArray body = encode(request);
            // Overwritten at every request, so body_kb reports the last one encoded, not a sum or
            // a mean.
            bodyBytes = body.size();
            benchmark::DoNotOptimize(body.constData());
            if (index >= kEncodedSteps - 1)
                return ScriptedReply::text(QStringLiteral("Done."), {1, 1});
            return ScriptedReply::toolUse(QStringLiteral("noop"), QStringLiteral("{}"), QStringLiteral("t"), {1, 1});
        });
        AgentRuntime runtime {ToolExecutor(ToolRegistry({noop}))};
        const int events = runTask(
            drain(runtime.run(history, QStringLiteral("system"), provider, QStringLiteral("m"), session, false)),
            600000);
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(events);
        // Indexes 0 to 48 ask for the tool and 49 ends the run; any other count would make the
        // division by 50 wrong.
        if (provider->requestCount() != kEncodedSteps)
            state.SkipWithError("the run did not make every request");

        state.PauseTiming();
        QDir(MemoryStore::directory()).removeRecursively();
        state.ResumeTiming();
    }
    state.counters["per_step"] = benchmark::Counter(
        kEncodedSteps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // A plain counter, reported as it stands and not divided by time or iterations: 524,288 bytes
    // show as 512.
    state.counters["body_kb"] = double(bodyBytes) / 1024.0;
}
BENCHMARK_CAPTURE(BM_AgentLoopStepsWithRequest, anthropic, Wire::Anthropic)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AgentLoopStepsWithRequest, openai, Wire::OpenAI)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AgentLoopStepsWithRequest, gemini, Wire::Gemini)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AgentLoopStepsWithRequest, ollama, Wire::Ollama)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The application object is made before any benchmark runs, because the runs deliver posted work
// through its processEvents().
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
