/*
 * Keeps the agent's skills as Markdown files in one folder, each with a "---" block of "key:
 * value" lines above its body. Loading goes from file text through parseFrontMatter to parseSkill,
 * behind a cache. A change reads the file again, alters one field in the parsed map and writes the
 * whole text back, so parser and serializer must agree on the format. Built-in skills are copied
 * from the application's resources into the folder, where a "system" field marks them.
 */
#include "automation/SkillLoader.h"

#include "core/ParsedFileCache.h"
#include "core/TextFile.h"
#include "core/CharacterClass.h"
#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"
#include "core/TextBreaks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <algorithm>

namespace kestrune::SkillLoader {

namespace {

const QString kCategory = QStringLiteral("SkillLoader");
const QString kMarker = QStringLiteral("---");
const QString kDefaultBody = QStringLiteral("Describe how the agent should behave when using this skill.");

// The catalogue, in the order the Skills pane lists it; each text says whether it ships on.
const char *const kCatalogue[] = {
    "git-workflow.md",
    "code-review.md",
    "deep-research.md",
    "shell-power-user.md",
    "writing-assistant.md",
    "desktop-automation.md",
    "swift-developer.md",
    "python-developer.md",
    "docker-manager.md",
    "github-cli.md",
    "email-assistant.md",
    "calendar-assistant.md",
    "data-analysis.md",
    "web-scraping.md",
    "obsidian-notes.md",
    "notion-integration.md",
    "home-assistant.md",
    "morning-briefing.md",
    "security-audit.md",
    "slack-notifications.md",
};

bool isTrimmable(QChar c)
{
    return c.isSpace() || isLineBreak(c);
}

QStringView trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmable(text[begin]))
        ++begin;
    while (end > begin && isTrimmable(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// Every line of `text`, each line break ending one line.
QList<QStringView> splitLines(QStringView text)
{
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text[i])) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    // The rest after the last break is a line too, even when empty, so the result has at least one
    // element, and text ending in a break ends in an empty line.
    lines.append(text.mid(start));
    return lines;
}

// A value stays on its one line: each line break becomes a blank, CR LF one blank.
QString oneLine(const QString &value)
{
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // Skips the CR so that the LF after it yields the single blank: "a", CR, LF, "b" becomes
        // "a b". A break left inside a value would split the field, and a second line reading
        // "---" would close the block early.
        if (c == u'\r' && i + 1 < value.size() && value[i + 1] == u'\n')
            continue;
        result.append(isLineBreak(c) ? QChar(u' ') : c);
    }
    return result;
}

bool isSlugCharacter(char32_t codePoint)
{
    return codePoint == U'-' || isAlphanumeric(codePoint);
}

void logWriteFailure(const QString &path, const QString &why)
{
    DiagnosticLogger::error(
        kCategory, QStringLiteral("Failed to write skill file at ") + path + QStringLiteral(": ") + why);
}

bool writeSkillFile(const QString &path, const QString &text)
{
    QString why;
    if (TextFile::writeUtf8(path, text, &why))
        return true;
    logWriteFailure(path, why);
    return false;
}

// The body a rewrite keeps: the parsed body without the empty line that follows the block, which
// the writer adds again, so rewriting a file the writer made gives the same bytes.
QString bodyForRewrite(const FrontMatter &parsed)
{
    // A written file with the body "Hi" is read back as a break and "Hi". Only that one break is
    // removed, so blank lines that belong to the body survive.
    if (parsed.hasBlock && parsed.body.startsWith(u'\n'))
        return parsed.body.mid(1);
    return parsed.body;
}

// Every prompt loads the skills: a file that cannot be read is logged when it is first met and
// when its reason changes, not at every prompt.
void logUnread(const QString &folder, const QList<UnreadFile> &unread)
{
    static QMutex mutex;
    static QHash<QString, QString> logged; // file name → the reason logged
    QMutexLocker lock(&mutex);
    QHash<QString, QString> now;
    for (const UnreadFile &file : unread) {
        now.insert(file.name, file.why);
        if (logged.value(file.name) != file.why)
            DiagnosticLogger::warn(kCategory,
                QStringLiteral("Skill file %1/%2 was not loaded: %3").arg(folder, file.name, file.why));
    }
    // Replacing the whole map drops files that loaded this time, so one that fails again later is
    // logged again.
    logged = std::move(now);
}

bool isTrue(const QString &value)
{
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

} // namespace

// Works on views into `text` and copies fields and body out before returning. Text without a
// complete block comes back whole and untrimmed as the body, with no fields.
FrontMatter parseFrontMatter(const QString &text)
{
    const QStringView content = trimmed(text);
    if (!content.startsWith(kMarker))
        return FrontMatter {{}, text, false};
    const QList<QStringView> lines = splitLines(content);
    if (lines.size() < 2)
        return FrontMatter {{}, text, false};

    FrontMatter result;
    qsizetype bodyStart = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringView line = lines[i].trimmed();
        if (line == kMarker) {
            bodyStart = i + 1;
            break;
        }
        // The first colon splits, so "description: a: b" gives the value "a: b". A line without
        // one is passed over, and a repeated key keeps its last value.
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        result.fields.insert(line.left(colon).trimmed().toString(), line.mid(colon + 1).trimmed().toString());
    }
    // A block that never closes is no block: the whole text is the body, so a rewrite keeps it all.
    if (bodyStart < 0)
        return FrontMatter {{}, text, false};
    result.hasBlock = true;
    QStringList bodyLines;
    for (qsizetype i = bodyStart; i < lines.size(); ++i)
        bodyLines.append(lines[i].toString());
    result.body = bodyLines.join(u'\n');
    return result;
}

QString serializeFrontMatter(const QMap<QString, QString> &fields, const QString &body)
{
    static const QStringList known {
        QStringLiteral("name"), QStringLiteral("description"), QStringLiteral("enabled"), QStringLiteral("system")};
    QString text = kMarker + u'\n';
    auto addLine = [&text](const QString &key, const QString &value) {
        text += oneLine(key) + QStringLiteral(": ") + oneLine(value) + u'\n';
    };
    // Known fields come first in this fixed order and the others follow by key: author, enabled
    // and name are written as name, enabled, author. An absent field is left out, not written
    // empty.
    for (const QString &key : known) {
        const auto it = fields.constFind(key);
        if (it != fields.cend())
            addLine(key, *it);
    }
    // QMap orders its keys by UTF-16 code unit, which is code-point order outside surrogates.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        if (!known.contains(it.key()))
            addLine(it.key(), it.value());
    }
    return text + kMarker + QStringLiteral("\n\n") + body;
}

SkillDefinition parseSkill(const QString &text, const QString &filePath)
{
    const FrontMatter parsed = parseFrontMatter(text);
    SkillDefinition skill;
    const QString fileName = QFileInfo(filePath).fileName();
    skill.id = fileName.endsWith(QLatin1String(".md")) ? fileName.chopped(3) : QFileInfo(filePath).completeBaseName();
    skill.name = parsed.fields.value(QStringLiteral("name"), skill.id);
    skill.description = parsed.fields.value(QStringLiteral("description"));
    // The two flags default in opposite ways: a skill is on unless the field says false, but a
    // system skill only if its field says true. A plain Markdown file without a block thus loads
    // as an enabled user skill.
    skill.enabled
        = parsed.fields.value(QStringLiteral("enabled")).compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
    skill.isSystem = isTrue(parsed.fields.value(QStringLiteral("system")));
    skill.body = trimmed(parsed.body).toString();
    skill.filePath = filePath;
    return skill;
}

QString directory()
{
    return AppConstants::appSupportDirectory() + QStringLiteral("/skills");
}

QList<SkillDefinition> loadAll(QList<Unloaded> *unloaded)
{
    // Every prompt reads every skill: unchanged files are not read and parsed anew.
    static ParsedFileCache<SkillDefinition> cache;
    const QString folder = directory();
    // A folder or device named *.md fails to read and is left out, as is a file not in UTF-8.
    QList<UnreadFile> unread;
    // The ending test is case-sensitive, so "A.MD" is not taken as a skill. The parser accepts any
    // text, with or without a block.
    QList<SkillDefinition> skills = cache.loadFolder(
        folder, [](const QString &name) { return name.endsWith(QLatin1String(".md")); }, std::less<QString>(),
        [&folder](const QString &text, const QString &name) {
            return std::optional<SkillDefinition>(parseSkill(text, folder + u'/' + name));
        },
        &unread);
    logUnread(folder, unread);
    if (unloaded) {
        for (const UnreadFile &file : std::as_const(unread))
            unloaded->append(Unloaded {file.name, file.why});
    }
    return skills;
}

// Works on the file as it is now, not on the given skill, whose body is trimmed and which lacks
// any extra fields. A file that cannot be read is left as it is; one without a block gets a new
// block above its whole text.
void setEnabled(bool enabled, const SkillDefinition &skill)
{
    const std::optional<QString> text = TextFile::readUtf8(skill.filePath);
    if (!text)
        return;
    FrontMatter parsed = parseFrontMatter(*text);
    parsed.fields.insert(QStringLiteral("enabled"), enabled ? QStringLiteral("true") : QStringLiteral("false"));
    writeSkillFile(skill.filePath, serializeFrontMatter(parsed.fields, bodyForRewrite(parsed)));
}

void deleteSkill(const SkillDefinition &skill)
{
    // Removing a built-in file would not last either: the next installBuiltInSkills writes a
    // missing one again.
    if (skill.isSystem)
        return;
    QFile::remove(skill.filePath);
}

// "Code Review!" becomes "code-review.md": lower case, blanks to hyphens, and whatever is neither
// alphanumeric nor a hyphen dropped, which also keeps dots and slashes out of the slug. Runs are
// not merged, so two blanks give two hyphens.
QString fileNameFor(const QString &name)
{
    QString joined = name.toLower();
    for (QChar &c : joined) {
        if (c == u' ' || c == u'\t' || isLineBreak(c))
            c = u'-';
    }
    QString slug;
    slug.reserve(joined.size());
    for (qsizetype i = 0; i < joined.size();) {
        char32_t codePoint = joined[i].unicode();
        qsizetype width = 1;
        // A character outside the basic plane takes two QChars; they are judged as one code point
        // and kept or dropped together.
        if (joined[i].isHighSurrogate() && i + 1 < joined.size() && joined[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(joined[i], joined[i + 1]);
            width = 2;
        }
        if (isSlugCharacter(codePoint))
            slug.append(QStringView(joined).mid(i, width));
        i += width;
    }
    return slug + QStringLiteral(".md");
}

bool createSkill(const QString &name, const QString &description, const QString &body)
{
    const QString path = directory() + u'/' + fileNameFor(name);
    // exists() follows links and is false for a dangling one, so the link itself is tested too.
    // Names with the same slug, such as "Code Review" and "code-review", collide here and the
    // second is refused.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return false;
    QMap<QString, QString> fields;
    fields.insert(QStringLiteral("name"), name);
    fields.insert(QStringLiteral("description"), description);
    fields.insert(QStringLiteral("enabled"), QStringLiteral("true"));
    return writeSkillFile(path, serializeFrontMatter(fields, body.isEmpty() ? kDefaultBody : body));
}

const QList<BuiltInSkill> &builtInSkills()
{
    // Read once, on first use, and kept for the life of the process, so the returned reference
    // stays valid. A catalogue entry without its resource ends the program.
    static const QList<BuiltInSkill> skills = [] {
        QList<BuiltInSkill> list;
        for (const char *fileName : kCatalogue) {
            const QString name = QString::fromLatin1(fileName);
            QFile resource(QStringLiteral(":/skills/") + name);
            if (!resource.open(QIODevice::ReadOnly))
                qFatal("The built-in skill %s is missing from the application's resources", fileName);
            list.append(BuiltInSkill {name, QString::fromUtf8(resource.readAll())});
        }
        return list;
    }();
    return skills;
}

// Two passes. The first adds missing files and does not touch one that exists, so the user's edits
// stay. The second sets the system field where it is not yet true, on files just written as well
// as old ones; those already marked are skipped, so a repeated call does not rewrite them.
void installBuiltInSkills()
{
    const QString folder = directory();
    QDir().mkpath(folder);
    for (const BuiltInSkill &skill : builtInSkills()) {
        const QString path = folder + u'/' + skill.fileName;
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            writeSkillFile(path, skill.text);
    }
    for (const BuiltInSkill &skill : builtInSkills()) {
        const QString path = folder + u'/' + skill.fileName;
        const std::optional<QString> text = TextFile::readUtf8(path);
        if (!text)
            continue;
        FrontMatter parsed = parseFrontMatter(*text);
        if (isTrue(parsed.fields.value(QStringLiteral("system")).toLower()))
            continue;
        parsed.fields.insert(QStringLiteral("system"), QStringLiteral("true"));
        writeSkillFile(path, serializeFrontMatter(parsed.fields, bodyForRewrite(parsed)));
    }
}

void resetToDefault(const SkillDefinition &skill)
{
    if (!skill.isSystem)
        return;
    const QString fileName = QFileInfo(skill.filePath).fileName();
    // The match is by file name, and a system skill that matches no built-in is left alone. A
    // match overwrites the whole file, edits and enabled state included; if the shipped text lacks
    // the system field, the next installBuiltInSkills adds it.
    for (const BuiltInSkill &builtIn : builtInSkills()) {
        if (builtIn.fileName == fileName) {
            writeSkillFile(skill.filePath, builtIn.text);
            return;
        }
    }
}

} // namespace kestrune::SkillLoader
