#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace kestrune {

// Where Kestrune's hidden temporary files are while they exist, wherever it writes them (a
// user's ~/Documents as much as its own folders), so that a launch after a kill removes what the
// killed process left, and nothing else.
//
// Each temporary gets a note, a small file in a folder of Kestrune's data, written before the
// temporary is made: its folder (path and device+inode) and its name, then the temporary's own
// device+inode (and birth time, where the file system keeps one) once made. The note goes once the temporary is renamed
// into place or removed. A note is locked for as long as its process lives: the sweep passes over the notes of a
// process still running, and a kill lets go of the lock.
//
// Notes are kept only once setFolder() was called (the application does at launch); before
// that, and in a program that never calls it, temporaries are made as ever, without one.
namespace TemporaryFileNotes {

// The folder notes go into, made private (0700) when missing. Returns whether it can be used.
bool setFolder(const QString &path);
// Tests only: no notes from here on.
void clearFolderForTesting();

// The note of one temporary: made by begin(), gone with the object.
class Note {
public:
    Note() = default;
    ~Note();
    Note(Note &&other) noexcept;
    Note &operator=(Note &&other) noexcept;
    Note(const Note &) = delete;
    Note &operator=(const Note &) = delete;

    // Notes that `name` is about to be made in the folder `folderFd` holds. No note (and the write
    // goes on all the same) when notes are not kept or this one cannot be written.
    static Note begin(int folderFd, const QByteArray &name);
    // The temporary was made and is open as `fileFd`: its identity joins the note.
    void made(int fileFd);
    bool isKept() const { return m_fd >= 0; }

private:
    void write();
    void drop();

    int m_fd = -1;
    QByteArray m_noteName;
    QByteArray m_text;
};

struct Sweep {
    int removed = 0; // temporaries a killed process left, removed
    int leftAlone = 0; // named by a note, but not (or no longer) the file it made
};

// Removes the temporaries that the notes of processes no longer running name, each only while
// it is still the very file its process made (same device, inode and birth time, a regular file,
// its folder the same folder), never through a link; then those notes. A note whose folder is not
// there now (a disk not mounted) is kept for a later launch, for a while. Blocking: may meet slow
// folders.
Sweep sweep();

} // namespace TemporaryFileNotes

} // namespace kestrune
