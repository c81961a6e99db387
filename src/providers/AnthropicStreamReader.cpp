/*
 * Turns the event lines of one reply into text, tool uses and a final ModelDone. handleLine()
 * passes each line through m_lines, which pairs a payload with its event name, and handleData()
 * acts on the pair. Text is pushed at once, while a tool use is gathered from its start event
 * through its deltas to its stop event. Usage, stop reason and the closing mark build up in
 * members until finish() reads them, so finish() must come after the last line. Nothing resets
 * that state, so a reader serves one reply.
 */
#include "providers/AnthropicStreamReader.h"

#include "providers/AnthropicError.h"
#include "providers/AnthropicWireFormat.h"

namespace kestrune {

// Names must match exactly; one that matches none, an empty name included, gives Unhandled, and
// its payload is ignored without being decoded.
AnthropicStreamReader::Event AnthropicStreamReader::eventKind(QByteArrayView name)
{
    if (name == "content_block_delta")
        return Event::ContentBlockDelta;
    if (name == "content_block_start")
        return Event::ContentBlockStart;
    if (name == "content_block_stop")
        return Event::ContentBlockStop;
    if (name == "message_start")
        return Event::MessageStart;
    if (name == "message_delta")
        return Event::MessageDelta;
    if (name == "message_stop")
        return Event::MessageStop;
    if (name == "error")
        return Event::Error;
    return Event::Unhandled;
}

StreamLineHandler::Next AnthropicStreamReader::handleLine(QByteArrayView line, const ModelResponseStream &out)
{
    parseStreamLine(line, out);
    return Next::Continue; // the reply ends when its body ends
}

void AnthropicStreamReader::parseStreamLine(QByteArrayView line, const ModelResponseStream &out)
{
    // A line that yields no payload, such as an event line, changes only the state inside m_lines.
    if (const auto data = m_lines.read(line))
        handleData(eventKind(data->event), data->payload, out);
}

void AnthropicStreamReader::handleData(Event event, QByteArrayView payload, const ModelResponseStream &out)
{
    switch (event) {
    case Event::ContentBlockDelta:
        if (const auto delta = AnthropicWire::decodeContentBlockDelta(payload)) {
            const AnthropicSSEDelta &d = delta->delta;
            // Type and field are both checked, so a delta of another type, or one lacking its
            // field, is passed over. Tool input arrives as fragments of JSON that need not parse
            // alone, so they are only joined here.
            if (d.type == QLatin1String("text_delta") && d.text)
                out.push(ModelText {*d.text});
            else if (d.type == QLatin1String("input_json_delta") && d.partialJson)
                m_toolInput += *d.partialJson;
        }
        return;
    case Event::MessageStart:
        if (const auto start = AnthropicWire::decode<AnthropicSSEMessageStart>(payload)) {
            // With 25 input and 1 output tokens here, and 15 output tokens in the later
            // message_delta, the final usage is 25 and 15: the output count is replaced, not added
            // up.
            if (const auto &usage = start->message.usage) {
                m_rememberedInputTokens = usage->inputTokens;
                m_usage = TokenUsage {usage->inputTokens, usage->outputTokens};
            }
        }
        return;
    case Event::ContentBlockStart:
        if (const auto start = AnthropicWire::decode<AnthropicSSEContentBlockStart>(payload)) {
            const AnthropicSSEContentBlock &block = start->contentBlock;
            if (block.type == QLatin1String("tool_use")) {
                // Without an id m_toolId stays empty, and the block is then not reported when it
                // closes.
                m_toolId = block.id.value_or(QString());
                m_toolName = block.name.value_or(QString());
                m_toolInput.clear();
            }
        }
        return;
    case Event::ContentBlockStop:
        // A non-empty id also marks an open tool block; the stop event of a text block finds it
        // empty and pushes nothing.
        if (!m_toolId.isEmpty()) {
            // A tool without parameters streams no input pieces; its input is still an object.
            QString input = m_toolInput.isEmpty() ? QStringLiteral("{}") : std::move(m_toolInput);
            // The exchange empties the id, so the stop event of a later text block does not report
            // this tool a second time.
            out.push(ToolUseBlock {
                std::exchange(m_toolId, QString()), std::exchange(m_toolName, QString()), std::move(input)});
            // A moved-from string has no guaranteed content, so it is emptied explicitly before
            // the next tool.
            m_toolInput.clear();
        }
        return;
    case Event::MessageDelta:
        if (const auto delta = AnthropicWire::decode<AnthropicSSEMessageDelta>(payload)) {
            // An absent reason leaves the earlier value in place, which is EndTurn at the start.
            if (delta->delta.stopReason)
                m_stopReason = AnthropicWire::stopReason(*delta->delta.stopReason);
            // The live API counts only output tokens here; input tokens come from the start.
            if (delta->usage)
                m_usage = TokenUsage {m_rememberedInputTokens, delta->usage->outputTokens};
        }
        return;
    case Event::MessageStop:
        m_messageStopped = true;
        return;
    case Event::Error: {
        // Other payloads that do not decode are skipped, but an error must still fail the stream,
        // so its raw text then becomes the message.
        const auto error = AnthropicWire::decode<AnthropicErrorResponse>(payload);
        throw AnthropicError::streamingError(
            error ? error->error.message : QString::fromUtf8(payload.data(), payload.size()));
    }
    case Event::Unhandled:
        return;
    }
}

void AnthropicStreamReader::finish(const ModelResponseStream &out)
{
    // Without its closing event the reply was cut off: its stop reason and usage are unknown,
    // and reporting success would end a turn that never finished.
    if (!m_messageStopped)
        throw AnthropicError::streamingError(cutOffDetail());
    out.push(ModelDone {m_stopReason, m_usage});
}

// Prefers the message inside the API's error object. A body of another shape, such as a proxy's
// HTML page, is shown whole. The error is returned and not thrown, leaving the caller to deliver
// it.
std::exception_ptr AnthropicStreamReader::refusedError(int statusCode, const QByteArray &body) const
{
    if (const auto error = AnthropicWire::decode<AnthropicErrorResponse>(body))
        return std::make_exception_ptr(AnthropicError::httpError(statusCode, error->error.message));
    return std::make_exception_ptr(AnthropicError::httpError(statusCode, QString::fromUtf8(body)));
}

std::exception_ptr AnthropicStreamReader::invalidResponseError() const
{
    return std::make_exception_ptr(AnthropicError::invalidResponse());
}

std::exception_ptr AnthropicStreamReader::streamingError(const QString &detail) const
{
    return std::make_exception_ptr(AnthropicError::streamingError(detail));
}

} // namespace kestrune
