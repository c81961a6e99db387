/*
 * Supplies the application's folders and fixed URLs. Most folder functions create their folder on
 * each call if it is missing; a failure is only logged and the path is returned all the same, so a
 * caller must still handle a folder that is not there. Folders made through ensureDirectory lie
 * inside the application support folder, which is created first.
 */
#include "core/AppConstants.h"

#include "core/SettingsKeys.h"
#include "core/UserSettings.h"

#include <QDir>
#include <QStandardPaths>
#include <QtGlobal>
#include <filesystem>
#include <system_error>

namespace kestrune::AppConstants {

namespace {

// Empty when it was created or already exists; the error's description otherwise. A new
// private folder is the user's alone whatever the umask: it holds the files that can launch
// commands, which are refused when others can write their folder.
QString createFolder(const QString &path, bool privateFolder = false)
{
    // The error code overloads report failures here instead of throwing.
    std::error_code error;
    const std::filesystem::path p(path.toStdString());
    // Must be read before the folder is created: afterwards a new folder could not be told from an
    // old one, and the permissions of an existing folder are to stay as they are. An error set
    // here is overwritten by the next call.
    const bool existed = std::filesystem::exists(p, error);
    // Missing parent folders are created too, but the permissions below apply to the last folder
    // alone.
    std::filesystem::create_directories(p, error);
    if (!error && !existed && privateFolder)
        std::filesystem::permissions(
            p, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, error);
    // Catches a path taken by something else, such as a plain file, so that an empty return means
    // a directory is there.
    if (!error && !std::filesystem::is_directory(p, error))
        error = std::make_error_code(std::errc::not_a_directory);
    return error ? QString::fromStdString(error.message()) : QString();
}

} // namespace

QString appSupportDirectory()
{
    // This location is shared by all of the user's applications, hence the folder name added
    // below.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!base.isEmpty()) {
        const QString path = base + QStringLiteral("/Kestrune");
        const QString error = createFolder(path, true);
        if (!error.isEmpty())
            qWarning().noquote() << "[AppConstants] Failed to create Application Support directory at " + path + ": "
                                        + error;
        return path;
    }
    // Reached only when Qt names no writable location; a failure to create the folder above does
    // not lead here.
    const QString path = QDir::homePath() + QStringLiteral("/.local/share/Kestrune");
    const QString error = createFolder(path, true);
    if (!error.isEmpty())
        qWarning().noquote() << "[AppConstants] Failed to create fallback Application Support directory at " + path
                                    + ": " + error;
    return path;
}

QString ensureDirectory(const QString &name)
{
    // Asking for the parent on each call also restores it if it was deleted while the application
    // runs.
    const QString path = appSupportDirectory() + u'/' + name;
    const QString error = createFolder(path);
    if (!error.isEmpty())
        qWarning().noquote() << "[AppConstants] Failed to create directory: " + error;
    return path;
}

QString memoryDirectory()
{
    return ensureDirectory(QStringLiteral("memory"));
}

QString playbooksDirectory()
{
    return ensureDirectory(QStringLiteral("playbooks"));
}

QString dotDirectory()
{
    const QString path = QDir::homePath() + QStringLiteral("/.kestrune");
    const QString error = createFolder(path);
    if (!error.isEmpty())
        qWarning().noquote() << "[AppConstants] Failed to create directory: " + error;
    return path;
}

QString daemonHealthURL()
{
    static const QString url = QStringLiteral("http://127.0.0.1:8766") + QStringLiteral("/health");
    return url;
}

QString quilletHealthURL()
{
    static const QString url = QStringLiteral("http://127.0.0.1:8765") + QStringLiteral("/health");
    return url;
}

QString websiteURL()
{
    static const QString url = QStringLiteral("https://kestrune.app");
    return url;
}

QString updateFeedURL()
{
    // Built from websiteURL(), so a change of site moves the feed with it. The string is made on
    // the first call and kept.
    static const QString url = websiteURL() + QStringLiteral("/updates/latest.json");
    return url;
}

QString browserProjectDir()
{
    // A stored setting wins over the default. Neither path is created or checked here, so the
    // caller must allow for a missing folder.
    if (auto stored = UserSettings::instance().optionalString(QString(SettingsKeys::browserProjectDir)))
        return *stored;
    return QDir::homePath() + QStringLiteral("/apps/Browser");
}

} // namespace kestrune::AppConstants
