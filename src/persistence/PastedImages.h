#pragma once

#include <QList>
#include <QString>
#include <QUuid>

// The files of images pasted into a chat. One waits unsent in directory() while its chip is
// shown; once its message is sent it moves into the folder of that message's session, and goes
// when that session is deleted. Main thread.
namespace kestrune::PastedImages {

// "<data folder>/Pasted Images", created on use.
QString directory();
// A new file name in directory() for an image pasted now.
QString newPath();

// `path` belongs to an attachment being composed: deleting every session leaves it alone.
void hold(const QString &path);
// The pasted image at `path` was not sent (its chip was removed or its window closed): the file
// is removed. Only a file directly in directory() is ever removed.
void discard(const QString &path);
// The pasted image at `path` went with a message of `sessionId`: it moves into that session's
// folder. Returns where it is now.
QString keepWithSession(const QString &path, const QUuid &sessionId);

// The sessions `sessionIds` are gone: their images go too, and so does every loose image that
// no attachment holds (one kept before images moved with their session, or left unsent by a
// process that ended abruptly). Only Kestrune's own images go, known by the names newPath()
// gives: a session's folder goes once they are out of it and nothing else is left, a link in a
// session folder's place goes as a link, and no link is followed inside directory().
void removeForDeletedSessions(const QList<QUuid> &sessionIds);

} // namespace kestrune::PastedImages
