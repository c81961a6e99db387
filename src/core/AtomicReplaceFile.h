#pragma once

#include "core/TemporaryFileNotes.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace kestrune {

// The one way a file is written whole: the bytes go to a new hidden file beside the name, are
// synced, and commit() renames that file over the name and syncs the folder, so after a crash
// the name holds the old file or the new one, never a part, and the new name itself survives.
//
// Temporary files are named ".<name>.kestrune-tmp-<6 characters>"; the first write of a process
// into a folder removes those of ours there older than a day (left by a crash), never following
// a link. Each is noted while it exists (TemporaryFileNotes), so that the launch after a kill
// removes it wherever it was.
//
// A link at the name is replaced by the file itself unless followLinkAtName() is set (then the
// file it points to is replaced, as an editor saving through the link would). Not for a name
// that is a folder (the rename fails).
class AtomicReplaceFile {
public:
    explicit AtomicReplaceFile(QString path);
    // `name` (one component) inside a folder the caller has open and keeps open until commit():
    // nothing on the folder's path is looked up again. `path` only names the file in errors.
    AtomicReplaceFile(int folderFd, QString name, QString path);
    ~AtomicReplaceFile();
    AtomicReplaceFile(const AtomicReplaceFile &) = delete;
    AtomicReplaceFile &operator=(const AtomicReplaceFile &) = delete;

    // Before open(): write to the file a link at the name points to (path-based only).
    void setFollowLinkAtName(bool follow) { m_followLink = follow; }
    // Before commit(): never replace a file that appeared at the name; commit() then fails and
    // alreadyExists() says so.
    void setNoReplace(bool noReplace) { m_noReplace = noReplace; }

    // The file gets the mode of the file it replaces, or, when there is none, 0666 less the umask.
    bool open();
    // The file gets exactly `permissions` (umask aside); it is 0600 until then.
    bool open(QFileDevice::Permissions permissions);
    // The file gets exactly `mode`, set-ID bits included; it is 0600 until then.
    bool openWithExactMode(mode_t mode);
    [[nodiscard]] bool write(const char *data, qint64 size);
    [[nodiscard]] bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    // Syncs, renames over the name and syncs the folder. Fails (and removes the new file) only
    // while the name still holds the old file: once the rename is done the file is written, and
    // a folder that cannot be synced afterwards is told by syncWarning().
    [[nodiscard]] bool commit();
    // Drops what was written; the name is left as it was. Also done on destruction.
    void cancel();

    QString fileName() const { return m_path; }
    QString errorString() const { return m_error; }
    bool alreadyExists() const { return m_alreadyExists; }
    // After a successful commit(): why the folder could not be synced, so that the new name may
    // not survive a crash; empty when it was.
    QString syncWarning() const { return m_syncWarning; }
    // The new file while it is open, for the caller to give it what it must carry over.
    int handle() const { return m_fd; }

    // The mode new content gets from the file it replaces: the set-user-ID bit, and the
    // set-group-ID bit of an executable, are cleared, as the kernel clears them on a write.
    static mode_t modeForNewContent(mode_t mode);

    // Tests only: stands in for fsync() of the folder after the rename; nullptr restores it.
    static void setFolderSyncForTesting(int (*sync)(int fd));

    // Writes `bytes` as the whole file in one go, through a link at the name (as an editor
    // would); the reason in `errorText` when it fails.
    [[nodiscard]] static bool writeWhole(const QString &path, const QByteArray &bytes, QString *errorText = nullptr,
        std::optional<QFileDevice::Permissions> permissions = std::nullopt);

private:
    bool openWithMode(mode_t createMode, std::optional<mode_t> finalMode);
    bool fail(const QString &why);
    bool failErrno(int error);

    QString m_path;
    QByteArray m_name; // inside the folder
    QByteArray m_tempName;
    TemporaryFileNotes::Note m_note;
    int m_folderFd = -1;
    bool m_ownsFolder = false;
    int m_fd = -1;
    std::optional<mode_t> m_finalMode;
    bool m_followLink = false;
    bool m_noReplace = false;
    bool m_alreadyExists = false;
    QString m_error;
    QString m_syncWarning;
};

} // namespace kestrune
