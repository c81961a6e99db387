#pragma once

#include "core/FileDescriptor.h"

#include <QString>
#include <optional>

namespace kestrune {

// A folder opened from the root one component at a time without following a link: whatever is
// swapped on the path afterwards, the descriptor stays on the folder that was checked, and a file
// reached through it is the one a user of that path means, never one a link leads to.
struct FolderWalk {
    struct Link {
        QString folder; // the first folder on the path that is a link
        QString destination; // where it points
    };
    FileDescriptor fd; // the folder, open for reading (and syncing); -1 when it was not reached
    std::optional<Link> link;
    QString error; // any other reason it could not be opened

    static FolderWalk open(const QString &folder);
};

} // namespace kestrune
