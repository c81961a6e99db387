/*
 * Keeps the activity list, the selected run and its steps in line with the stored runs. loadRuns
 * fills m_runs from the store, and regroup filters and groups that copy into the rows of
 * m_runModel; a new filter, a new search text and the day timer go through regroup alone, without
 * another read. m_steps holds what loadSteps last read, and copying and explaining work from it.
 * Selection changes pass through setSelectedRunId, which loads the steps before it signals.
 * Exceptions from the store are caught here and turned into error texts, log lines or a fallback
 * count.
 */
#include "windows/ActivityViewModel.h"

#include "core/Delay.h"
#include "core/DiagnosticLogger.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("ActivityView");

QString upperId(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// QUuid::fromString answers malformed text with a null id; that becomes nullopt here, so callers
// treat unreadable text as "no run".
std::optional<QUuid> parseId(const QString &text)
{
    const QUuid id = QUuid::fromString(text);
    if (id.isNull())
        return std::nullopt;
    return id;
}

} // namespace

// The timers are only wired up here; appeared() starts the polling and the day tick, so a view
// model that was never shown reads nothing by itself.
ActivityViewModel::ActivityViewModel(TaskRunStore store, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    connect(&m_poll, &QTimer::timeout, this, &ActivityViewModel::poll);
    // Day sections move at midnight; relative times keep themselves current in the view.
    connect(&m_dayTick, &QTimer::timeout, this, &ActivityViewModel::regroup);
    m_clearError.setSingleShot(true);
    connect(&m_clearError, &QTimer::timeout, this, [this] { setLoadError(std::nullopt); });
    m_copiedReset.setSingleShot(true);
    connect(&m_copiedReset, &QTimer::timeout, this, [this] {
        m_copiedLog = false;
        Q_EMIT copiedLogChanged();
    });
}

// ---- formatting -------------------------------------------------------------------------

QString ActivityViewModel::formatDuration(double seconds)
{
    // Rounded first, then the unit chosen, so that 59.96 s reads "1m 0s" rather than "60.0s".
    const double ms = seconds * 1000.0;
    // Written as a negated comparison so that NaN, which fails every comparison, ends here too,
    // along with zero and negative durations.
    if (!(ms >= 1.0))
        return QStringLiteral("<1ms");
    // 0.9996 s is 999.6 ms, which rounds to 1000, so it falls through to the next unit and reads
    // "1.0s" instead of "1000ms".
    if (std::round(ms) < 1000.0)
        return QString::asprintf("%.0fms", ms);
    if (std::round(seconds * 10.0) < 600.0)
        return QString::asprintf("%.1fs", seconds);
    // Whole seconds are rounded before the split, so the remainder stays within 0 to 59: 125.4 s
    // gives 125, then "2m 5s".
    const qint64 whole = qint64(std::llround(seconds));
    return QStringLiteral("%1m %2s").arg(whole / 60).arg(whole % 60);
}

// A count below 1 gives an empty text; 999 reads "999 tokens" and 1234 reads "1.2k tokens".
QString ActivityViewModel::tokenText(qint64 count)
{
    if (count < 1)
        return QString();
    if (count > 999)
        return QString::asprintf("%.1fk tokens", double(count) / 1000.0);
    return QStringLiteral("%1 tokens").arg(count);
}

// Both times are converted to local time before their dates are taken, so the sections follow the
// user's midnight, not UTC's. groupRuns compares against the exact words "Today" and "Yesterday"
// when it sorts; change them in both places.
QString ActivityViewModel::dayLabel(const QDateTime &startedAt, const QDateTime &now)
{
    const QDate day = startedAt.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return QStringLiteral("Today");
    if (day == today.addDays(-1))
        return QStringLiteral("Yesterday");
    const QLocale locale;
    return locale.toString(day, dayPattern(locale));
}

namespace {

// A date format as pieces: a field is a run of one unquoted letter ("dddd", "MMMM", "yyyy");
// everything between two fields, quoted text included, is one literal piece.
struct FormatPiece {
    QString text;
    bool field;
};

// Splits "dddd, MMMM d, yyyy" into dddd | ", " | MMMM | " " | d | ", " | yyyy. Quotes stay in the
// literal text, so the pieces can be joined again into a valid format.
QList<FormatPiece> formatPieces(const QString &format)
{
    QList<FormatPiece> pieces;
    // Extends the last piece when it is a literal, so two literals never stand side by side.
    // removeYears depends on this: it looks only one piece to each side of a year.
    const auto addLiteral = [&](QStringView text) {
        if (!pieces.isEmpty() && !pieces.last().field)
            pieces.last().text += text;
        else
            pieces.append({text.toString(), false});
    };
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            // Quoted text runs to the next lone quote; a doubled quote is a quote.
            qsizetype end = i + 1;
            while (end < format.size()) {
                if (format.at(end) == u'\'' && end + 1 < format.size() && format.at(end + 1) == u'\'')
                    end += 2;
                else if (format.at(end) == u'\'')
                    break;
                else
                    ++end;
            }
            // Steps past the closing quote; with an unclosed quote the scan has already reached
            // the end, and the minimum keeps the slice within the string.
            end = std::min(end + 1, format.size());
            addLiteral(QStringView(format).sliced(i, end - i));
            i = end;
        } else if (c.isLetter() && c.unicode() < 128) {
            qsizetype end = i + 1;
            while (end < format.size() && format.at(end) == c)
                ++end;
            pieces.append({format.sliced(i, end - i), true});
            i = end;
        } else {
            addLiteral(QStringView(format).sliced(i, 1));
            ++i;
        }
    }
    return pieces;
}

// Edits the list in place. For dddd | ", " | MMMM | " " | d | ", " | yyyy the year has no field
// after it, so the literal before it goes too, leaving "dddd, MMMM d". For "yyyy年M月d日dddd" it has
// no field before it, so 年 goes with it, leaving "M月d日dddd".
void removeYears(QList<FormatPiece> &pieces)
{
    const auto isField = [&](qsizetype i) { return i >= 0 && i < pieces.size() && pieces.at(i).field; };
    const auto isLiteral = [&](qsizetype i) { return i >= 0 && i < pieces.size() && !pieces.at(i).field; };
    for (qsizetype i = 0; i < pieces.size();) {
        if (!pieces.at(i).field || !pieces.at(i).text.startsWith(u'y')) {
            ++i;
            continue;
        }
        bool fieldBefore = false;
        bool fieldAfter = false;
        for (qsizetype j = 0; j < pieces.size(); ++j)
            if (j != i && isField(j))
                (j < i ? fieldBefore : fieldAfter) = true;
        // The year goes with what binds it to the rest: the words after it where it leads
        // ("yyyy年", "yyyy. "), the separator before it where it ends (", yyyy", " yyyy 'г'.");
        // in the middle, the words after it when they are words ("yyyy. 'gada' "), else the
        // separator before it.
        qsizetype first = i;
        qsizetype last = i;
        const bool wordsAfter = isLiteral(i + 1)
            && std::any_of(pieces.at(i + 1).text.cbegin(), pieces.at(i + 1).text.cend(),
                [](QChar ch) { return ch.isLetter(); });
        // The year is at one end of the fields, so the literals on both sides of it belong to
        // nothing else and are removed together.
        if (!fieldBefore || !fieldAfter) {
            first = isLiteral(i - 1) ? i - 1 : i;
            last = isLiteral(i + 1) ? i + 1 : i;
        } else if (wordsAfter) {
            last = i + 1;
        } else if (isLiteral(i - 1)) {
            first = i - 1;
        }
        pieces.remove(first, last - first + 1);
        // Whatever followed the removed range has slid to this index, so the scan goes on from
        // here without skipping a piece.
        i = first;
    }
}

} // namespace

// Only a full month name is shortened, and only as a field: the same letters inside quoted text
// are part of a literal and stay as they are.
QString ActivityViewModel::dayPattern(const QLocale &locale)
{
    QList<FormatPiece> pieces = formatPieces(locale.dateFormat(QLocale::LongFormat));
    removeYears(pieces);
    QString pattern;
    bool weekday = false;
    for (const FormatPiece &piece : std::as_const(pieces)) {
        if (piece.field && piece.text == QLatin1String("MMMM"))
            pattern += QStringLiteral("MMM");
        else
            pattern += piece.text;
        weekday = weekday || (piece.field && piece.text == QLatin1String("dddd"));
    }
    // Every locale's long date names the weekday; should one not, the heading still does.
    if (!weekday)
        pattern.prepend(QStringLiteral("dddd "));
    // Taking out the year can leave a space at either end.
    return pattern.trimmed();
}

// Filters first, so a group is created only together with its first run and none is ever empty;
// the sort below relies on that when it calls first(). Runs keep their incoming order within a
// group.
QList<RunDayGroup> ActivityViewModel::groupRuns(
    const QList<TaskRun> &runs, const QString &statusFilter, const QString &searchText, const QDateTime &now)
{
    QList<RunDayGroup> groups;
    // Maps a label to an index in groups rather than to a pointer, because appending may move the
    // elements.
    QHash<QString, qsizetype> byLabel;
    for (const TaskRun &run : runs) {
        if (statusFilter != QLatin1String("all") && runStatusText(run.status) != statusFilter)
            continue;
        if (!searchText.isEmpty() && !run.label.contains(searchText, Qt::CaseInsensitive))
            continue;
        const QString label = dayLabel(run.startedAt, now);
        const auto it = byLabel.constFind(label);
        if (it == byLabel.constEnd()) {
            byLabel.insert(label, groups.size());
            groups.append(RunDayGroup {label, {run}});
        } else {
            groups[*it].runs.append(run);
        }
    }
    // Ranks Today before Yesterday before all other days; those share one rank and are ordered by
    // the start of their first run, latest first.
    const auto order = [](const RunDayGroup &group) {
        if (group.label == QLatin1String("Today"))
            return 0;
        if (group.label == QLatin1String("Yesterday"))
            return 1;
        return 999;
    };
    std::stable_sort(groups.begin(), groups.end(), [&](const RunDayGroup &a, const RunDayGroup &b) {
        if (order(a) != order(b))
            return order(a) < order(b);
        return a.runs.first().startedAt > b.runs.first().startedAt;
    });
    return groups;
}

// A step that took 1.5 s gives "[PHASE] (1.5s) summary", with its detail, if there is one, on the
// following line. The start time is converted to UTC first, which is what makes the fixed "+0000"
// true.
QString ActivityViewModel::copyLogText(const TaskRun &run, const QList<TaskStep> &steps)
{
    QStringList lines;
    lines << QStringLiteral("# ") + run.label;
    lines << QStringLiteral("Started: ") + run.startedAt.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            + QStringLiteral(" +0000");
    lines << QString();
    for (const TaskStep &step : steps) {
        QString line = u'[' + stepPhaseText(step.phase).toUpper() + u']';
        if (step.duration)
            line += QStringLiteral(" (") + formatDuration(*step.duration) + u')';
        lines << line + u' ' + step.summary;
        if (step.detail && !step.detail->isEmpty())
            lines << *step.detail;
    }
    return lines.join(u'\n');
}

// ---- state ------------------------------------------------------------------------------

std::optional<TaskRun> ActivityViewModel::runById(const QUuid &id) const
{
    for (const TaskRun &run : m_runs) {
        if (run.id == id)
            return run;
    }
    return std::nullopt;
}

QString ActivityViewModel::selectedRunIdText() const
{
    return m_selectedRunId ? m_selectedRunId->toString(QUuid::WithoutBraces) : QString();
}

QVariantMap ActivityViewModel::selectedRun() const
{
    if (!m_selectedRunId)
        return {};
    const std::optional<TaskRun> run = runById(*m_selectedRunId);
    if (!run)
        return {};
    QString duration;
    // A run without an end time keeps an empty duration text. The difference is in milliseconds,
    // so 1500 becomes 1.5 and reads "1.5s".
    if (run->finishedAt)
        duration = formatDuration(double(run->startedAt.msecsTo(*run->finishedAt)) / 1000.0);
    return {{QStringLiteral("label"), run->label}, {QStringLiteral("status"), runStatusText(run->status)},
        {QStringLiteral("autonomyLevel"), run->autonomyLevel}, {QStringLiteral("durationText"), duration},
        {QStringLiteral("tokenText"), tokenText(run->tokenCount)}};
}

void ActivityViewModel::setStatusFilter(const QString &filter)
{
    if (filter == m_statusFilter)
        return;
    m_statusFilter = filter;
    // The rows are rebuilt before the signal, so its listeners already find the filtered list.
    regroup();
    Q_EMIT statusFilterChanged();
}

void ActivityViewModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    regroup();
    Q_EMIT searchTextChanged();
}

// Reads the clock afresh on each call, which is how a run moves from Today to Yesterday without
// being reloaded. The groups are flattened into rows that each carry their day label.
void ActivityViewModel::regroup()
{
    QList<ActivityRunRow> rows;
    rows.reserve(m_runs.size());
    for (const RunDayGroup &group : groupRuns(m_runs, m_statusFilter, m_searchText, m_clock())) {
        for (const TaskRun &run : group.runs)
            rows.append(ActivityRunRow {run.id, run, group.label});
    }
    m_runModel.setRows(rows);
}

void ActivityViewModel::setLoadingRuns(bool loading)
{
    if (loading == m_isLoadingRuns)
        return;
    m_isLoadingRuns = loading;
    Q_EMIT isLoadingRunsChanged();
}

void ActivityViewModel::setLoadError(std::optional<QString> error)
{
    // An unchanged text keeps its pending clear: a failure that persists blinks every poll
    // instead of staying up for good.
    if (error == m_loadError)
        return;
    // Stops the timer of the previous text, so that it cannot clear the new one early.
    m_clearError.stop();
    m_loadError = std::move(error);
    if (m_loadError)
        m_clearError.start(Delay::scaled(errorLifetime));
    Q_EMIT loadErrorChanged();
}

void ActivityViewModel::setStepsLoadError(std::optional<QString> error)
{
    if (error == m_stepsLoadError)
        return;
    m_stepsLoadError = std::move(error);
    Q_EMIT stepsLoadErrorChanged();
}

void ActivityViewModel::loadRuns()
{
    setLoadingRuns(true);
    try {
        m_runs = m_store.fetchRecentRuns(runLimit);
    } catch (const std::exception &error) {
        // A throwing fetch leaves the old list in place, so it is emptied explicitly to match the
        // error shown.
        m_runs.clear();
        setLoadError(QStringLiteral("Failed to load activity: ") + describe(error));
    }
    setLoadingRuns(false);
    regroup();
    Q_EMIT runsChanged();
    Q_EMIT selectedRunChanged(); // the selected run's status, duration or tokens may have moved
    // With nothing selected, the first loaded run is chosen, and that also loads its steps. An
    // existing selection is left alone, even if its run is no longer in the list.
    if (!m_selectedRunId && !m_runs.isEmpty())
        setSelectedRunId(m_runs.first().id);
}

void ActivityViewModel::loadSteps(const QUuid &runId)
{
    setStepsLoadError(std::nullopt);
    try {
        m_steps = m_store.fetchSteps(runId);
    } catch (const std::exception &error) {
        m_steps.clear();
        // The view gets a short text; the run's id and the exception's message go to the log.
        setStepsLoadError(QStringLiteral("Failed to load steps."));
        DiagnosticLogger::error(kCategory,
            QStringLiteral("Failed to fetch steps for run ") + upperId(runId) + QStringLiteral(": ") + describe(error));
    }
    m_stepModel.setSteps(runId, m_steps);
}

void ActivityViewModel::poll()
{
    loadRuns();
    if (m_selectedRunId)
        loadSteps(*m_selectedRunId);
}

void ActivityViewModel::appeared()
{
    // A repeating QTimer first fires after a full interval, so the list is loaded once right away.
    loadRuns();
    m_poll.start(Delay::scaled(pollInterval));
    m_dayTick.start(Delay::scaled(dayTick));
}

void ActivityViewModel::disappeared()
{
    m_poll.stop();
    m_dayTick.stop();
    m_explanation.stop();
}

// Text that is not a valid id clears the selection.
void ActivityViewModel::selectRun(const QString &runId)
{
    setSelectedRunId(parseId(runId));
}

void ActivityViewModel::selectAdjacent(int offset)
{
    const int count = m_runModel.rowCount();
    if (count == 0)
        return;
    const int row = m_selectedRunId ? m_runModel.indexOf(*m_selectedRunId) : -1;
    // The offset counts in the rows as filtered and grouped. Without a listed selection the first
    // row is taken; at the ends the clamp holds, so +1 on row 4 of 5 rows gives 4 again, and the
    // unchanged id makes setSelectedRunId return at once.
    const int next = row < 0 ? 0 : std::clamp(row + offset, 0, count - 1);
    setSelectedRunId(m_runModel.items().at(next).id);
}

void ActivityViewModel::setSelectedRunId(std::optional<QUuid> id)
{
    if (id == m_selectedRunId)
        return;
    m_selectedRunId = id;
    if (m_selectedRunId)
        loadSteps(*m_selectedRunId);
    // An explanation belongs to the run it was asked for.
    m_explanation.reset();
    Q_EMIT selectedRunChanged();
}

// ---- deletion ---------------------------------------------------------------------------

QString ActivityViewModel::runToDeleteText() const
{
    return m_runToDelete ? m_runToDelete->toString(QUuid::WithoutBraces) : QString();
}

void ActivityViewModel::setRunToDelete(const QString &runId)
{
    const std::optional<QUuid> id = parseId(runId);
    if (id == m_runToDelete)
        return;
    m_runToDelete = id;
    Q_EMIT runToDeleteChanged();
}

QString ActivityViewModel::deleteMessage() const
{
    std::optional<TaskRun> run;
    if (m_runToDelete)
        run = runById(*m_runToDelete);
    return QStringLiteral("This will permanently remove \"") + (run ? run->label : QStringLiteral("this run"))
        + QStringLiteral("\".");
}

void ActivityViewModel::confirmDelete()
{
    // The pending id is taken out before anything is deleted, so a second confirmation finds none
    // and deletes nothing.
    const std::optional<QUuid> id = std::exchange(m_runToDelete, std::nullopt);
    Q_EMIT runToDeleteChanged();
    if (id)
        deleteRun(*id);
}

void ActivityViewModel::deleteRun(const QUuid &runId)
{
    try {
        m_store.deleteRun(runId);
    } catch (const std::exception &error) {
        DiagnosticLogger::error(kCategory,
            QStringLiteral("Failed to delete run ") + upperId(runId) + QStringLiteral(": ") + describe(error));
        setLoadError(QStringLiteral("Failed to delete activity: ") + describe(error));
    }
    // Deselecting loads no steps and does not empty the old ones, so both the list and its model
    // are cleared here. The reload below then selects the first remaining run.
    if (m_selectedRunId == runId) {
        setSelectedRunId(std::nullopt);
        m_steps.clear();
        m_stepModel.clear();
    }
    loadRuns();
}

void ActivityViewModel::setShowClearAllConfirm(bool show)
{
    if (show == m_showClearAllConfirm)
        return;
    if (show) {
        // The message counts every stored run, not only the newest that the list holds.
        try {
            // Counted once, on opening, and before the signal below: clearAllMessage shares that
            // signal and must find the new number.
            m_clearAllCount = m_store.countRuns();
        } catch (const std::exception &) {
            m_clearAllCount = m_runs.size();
        }
    }
    m_showClearAllConfirm = show;
    Q_EMIT showClearAllConfirmChanged();
}

QString ActivityViewModel::clearAllMessage() const
{
    return QStringLiteral("Permanently delete all %1 activity logs? This cannot be undone.").arg(m_clearAllCount);
}

void ActivityViewModel::confirmClearAll()
{
    setShowClearAllConfirm(false);
    clearAll();
}

void ActivityViewModel::clearAll()
{
    bool failed = false;
    try {
        m_store.deleteAllRuns();
    } catch (const std::exception &error) {
        failed = true;
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to delete all runs: ") + describe(error));
        setLoadError(QStringLiteral("Failed to delete activity: ") + describe(error));
    }
    setSelectedRunId(std::nullopt);
    m_steps.clear();
    m_stepModel.clear();
    if (failed) {
        loadRuns(); // show what is still stored rather than an empty list that is not true
        return;
    }
    m_runs.clear();
    regroup();
    Q_EMIT runsChanged();
    Q_EMIT selectedRunChanged();
}

// ---- Copy Log and Why? ------------------------------------------------------------------

void ActivityViewModel::copyLog()
{
    if (!m_selectedRunId)
        return;
    const std::optional<TaskRun> run = runById(*m_selectedRunId);
    if (!run)
        return;
    // Qt may have no clipboard to offer, hence the null check.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(copyLogText(*run, m_steps));
    m_copiedReset.start(Delay::scaled(copiedLifetime)); // 2 s after the latest press
    if (!m_copiedLog) {
        m_copiedLog = true;
        // Signalled only on the change to true; a repeated press merely restarts the timer.
        Q_EMIT copiedLogChanged();
    }
}

void ActivityViewModel::explainSelectedRun()
{
    if (!m_selectedRunId)
        return;
    const std::optional<TaskRun> run = runById(*m_selectedRunId);
    if (!run)
        return;
    m_explanation.explain(*run, m_steps);
}

} // namespace kestrune
