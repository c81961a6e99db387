// Any text as a schedule: reading it and searching for its next run never crash or hang, and
// a run that is found lies after the start, on a whole minute of the wall clock, within the year.
#include "automation/ScheduledTask.h"

#include <QByteArray>
#include <QTimeZone>
#include <cstdint>
#include <cstdlib>

using namespace kestrune;

namespace {

void require(bool condition)
{
    if (!condition)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first four bytes pick the start, anywhere in about 136 years from 1970.
    quint32 seconds = 0;
    for (size_t i = 0; i < 4 && i < size; ++i)
        seconds = (seconds << 8) | data[i];
    const size_t skip = size < 4 ? size : 4;
    const QString expression = QString::fromUtf8(reinterpret_cast<const char *>(data) + skip, qsizetype(size - skip));
    const QDateTime from = QDateTime::fromSecsSinceEpoch(qint64(seconds), QTimeZone::utc()).addMSecs(seconds % 1000);

    (void)ScheduledTask::scheduleDescription(expression);
    const std::optional<QDateTime> next = ScheduledTask::nextRunDate(from, expression);
    if (!next || expression.trimmed() == QLatin1String("@heartbeat"))
        return 0;
    require(*next > from);
    const qint64 offsetMs = qint64(QTimeZone::systemTimeZone().offsetFromUtc(*next)) * 1000;
    require((next->toMSecsSinceEpoch() + offsetMs) % 60'000 == 0); // a whole minute of the wall clock
    require(from.msecsTo(*next) <= 367LL * 86400 * 1000);
    require(ScheduledTask::nextRunDate(from, expression) == next); // no state between calls
    return 0;
}
