/*
 * Builds an ordered folder list from PATH, fixed folders and nvm's alias, then takes the first
 * match, reading environment and disk afresh on each call.
 */
#include "process/NodeTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kestrune::NodeTools {

QString nvmDefaultVersion()
{
    QFile file(QDir::homePath() + QStringLiteral("/.nvm/alias/default"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // An untrimmed line end would become part of the folder name built from it.
    return QString::fromUtf8(file.read(4096)).trimmed();
}

QStringList searchFolders()
{
    QStringList folders;
    const QString path = qEnvironmentVariable("PATH");
    for (const QString &folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // A relative entry would depend on the working folder of the moment.
        if (QDir::isAbsolutePath(folder))
            folders.append(folder);
    }
    folders.append(QStringLiteral("/usr/bin"));
    folders.append(QStringLiteral("/usr/local/bin"));
    const QString alias = nvmDefaultVersion();
    // An alias such as "lts/iron" names another alias, not a version folder.
    if (!alias.isEmpty() && !alias.contains(QLatin1Char('/')))
        folders.append(QDir::homePath() + QStringLiteral("/.nvm/versions/node/") + alias + QStringLiteral("/bin"));
    // The first occurrence stays, so a PATH of "/usr/local/bin:/usr/bin" keeps that order.
    folders.removeDuplicates();
    return folders;
}

std::optional<QString> find(const QString &name, const QStringList &folders)
{
    for (const QString &folder : folders) {
        const QFileInfo candidate(folder + QLatin1Char('/') + name);
        // Directories usually have the execute bit too, hence isFile().
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.absoluteFilePath();
    }
    return std::nullopt;
}

} // namespace kestrune::NodeTools
