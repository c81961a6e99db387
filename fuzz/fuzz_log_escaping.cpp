// Any bytes as a log message: the crash handler's escaping stays inside its buffer and writes
// valid UTF-8 without a control character or line separator, and for valid UTF-8 it writes
// exactly what the ordinary records' escaping does.
#include "core/LogEscaping.h"

#include "FuzzInput.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

using namespace kestrune;

namespace {

bool holdsNoBreak(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The handler takes C strings: the message ends at its first NUL.
    const QByteArray message = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\0').first();

    // Room for every byte's longest escape, guarded on both sides.
    QByteArray buffer(message.size() * 6 + 16, '#');
    char *begin = buffer.data() + 8;
    char *limit = buffer.data() + buffer.size() - 8;
    char *end = LogEscaping::appendEscaped(begin, limit, message.constData());
    fuzz::require(end >= begin && end <= limit);
    fuzz::require(buffer.startsWith("########") && buffer.endsWith("########"));
    const QByteArray written(begin, end - begin);

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(written);
    fuzz::require(!decoder.hasError());
    fuzz::require(holdsNoBreak(text));

    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString original = strict.decode(message);
    if (!strict.hasError())
        fuzz::require(written == LogEscaping::escaped(original).toUtf8());
    fuzz::require(holdsNoBreak(LogEscaping::escaped(QString::fromUtf8(message))));

    // A short buffer: the cut falls between whole escapes and characters.
    if (!written.isEmpty()) {
        const qsizetype room = qsizetype(data[0]) % written.size();
        QByteArray small(room, '#');
        char *cut = LogEscaping::appendEscaped(small.data(), small.data() + room, message.constData());
        fuzz::require(written.startsWith(QByteArray(small.data(), cut - small.data())));
    }
    return 0;
}
