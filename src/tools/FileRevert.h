#pragma once

#include "core/FolderWalk.h"
#include "persistence/TaskStep.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// Puts back the copy file_write made of a file before overwriting it. Only a step of that tool
// can be reverted, only from a regular file inside the private backup folder, and only over
// the file that the tool recorded as written when it wrote (a step stored before that record
// was kept falls back on its result text only where the text cannot mean two things). As the
// write did, the restore is written aside and moved into place where that keeps what the file
// is (so a failed copy leaves the target as it was), and otherwise written into the file itself,
// so that its other names, owner and attributes stay; "Reverted ✓" says that every name of the
// file holds the backup's bytes again. A folder found at the target is never removed. A link at
// the target is replaced by the restored file itself: the file it points to is never written.
// The target's folder is opened from the root one folder at a time without following a link,
// and the file is written through that open folder: when a folder on the path has become a
// link, nothing is written (it could lead anywhere, such as into ~/.ssh).
namespace kestrune::FileRevert {

struct Plan {
    enum class Kind {
        Restore, // the backup goes over `targetPath` once the user confirms
        BackupOnly, // no safe target: `status` points at the backup, and nothing is written
        Nothing, // the step recorded no backup
    };
    Kind kind = Kind::Nothing;
    QString toolName;
    QString backupPath;
    // What the backup held when it was made (SHA-256, hexadecimal): any other bytes are refused
    // and nothing is written. None for a step recorded before it was kept: put back unchecked.
    std::optional<QString> backupDigest;
    // The file's mode before the edit, set-ID bits included: the backup must still have its
    // permission bits, and the restored file gets all of it. None for an older step.
    std::optional<unsigned> mode;
    QString targetPath;
    // The target exists and was changed after the step wrote it (or is no longer a regular
    // file): a revert then discards those changes.
    bool targetChanged = false;
    // The target is a symbolic link (to this path, possibly dangling): it counts as changed,
    // since the step wrote a regular file there.
    std::optional<QString> linkDestination;
    // A folder on the target's path is a link (BackupOnly): the file is not restored.
    using FolderLink = FolderWalk::Link;
    std::optional<FolderLink> folderLink;
    QString status; // BackupOnly: the text to show instead of restoring

    QString confirmationTitle() const;
    QString confirmationMessage() const;
    // "Revert", "Revert Anyway" when the target changed, or "Show Backup" when nothing will be
    // written (no safe target, or a folder on the path is a link)
    QString confirmButton() const;
};

// The file a revert of `step` would write, from the step alone: its recorded target, or for
// an older step the path its result text names unambiguously. Nothing when the step kept no
// backup or its target cannot be told for certain (the revert then only shows the backup).
std::optional<QString> recordedTarget(const TaskStep &step);

// Reads the step and looks at the target; changes nothing.
Plan plan(const TaskStep &step);

// Copies the backup over the target, checking the backup afresh: a backup whose bytes are not
// those recorded when it was made is refused, and the target left as it is. The status to show:
// "Reverted ✓" (with a warning when the file was put back but could not be synced),
// "Backup at: <path>" or "Failed: <why>". Blocking; see restoreInBackground.
QString restore(const Plan &plan);
// The same on the thread pool, resuming on the caller's thread.
QCoro::Task<QString> restoreInBackground(Plan plan);

// Every file a revert of `step` puts back: its own write's, then each file a sub-agent
// overwrote within the call. A file written more than once gets what it held before the first
// write, and counts as changed after the last.
QList<Plan> plans(const TaskStep &step);
// The confirmation of several files' revert, listing each file and what is known of it.
QString confirmationMessage(const QList<Plan> &plans);
QString confirmButton(const QList<Plan> &plans);
// Puts back each file in turn, going on past one that fails: one file's status as restore()
// gives it, or for several "Reverted ✓ (<n> files)" or "Reverted <k> of <n> files ⚠" followed by
// a line for each file not wholly put back. Every backup stays, so a revert can be made again.
QString restoreAll(const QList<Plan> &plans);
QCoro::Task<QString> restoreAllInBackground(QList<Plan> plans);

} // namespace kestrune::FileRevert
