/*
 * Runs the tool-input readers and text helpers over fuzz bytes, looking for crashes, since no
 * result is checked.
 */
#include "core/Tool.h"
#include "tools/ToolConventions.h"

#include "FuzzInput.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace kestrune;

// Tool inputs are chosen by a model: every reader takes any member of any type.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    // Bytes that do not parse to a JSON object give an empty one, so the loop is skipped and
    // decodeOutput alone runs.
    const QJsonObject input = document.object();
    for (const QString &key : input.keys()) {
        ToolConventions::readString(input, key);
        ToolConventions::readInteger(input, key);
        ToolConventions::readBoolean(input, key);
        // ToolError is an accepted refusal here; an exception of another type escapes and fails
        // the run.
        try {
            const QString text = ToolConventions::requireString(input, key);
            ToolConventions::standardizedPath(ToolConventions::expandTilde(text));
            ToolConventions::markUntrusted(text);
        } catch (const ToolError &) {
        }
    }
    ToolConventions::decodeOutput(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
