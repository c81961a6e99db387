#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <sys/stat.h>

// What makes a file the same file to its user beyond its bytes: owner, group, extended
// attributes (ACLs among them) and the other names it has. Replacing a file by a new one loses
// these unless they are carried over, which only some processes may do.
namespace kestrune::FileIdentity {

// Gives the new file `to` (open for writing) the owner, group and extended attributes of the
// file `from` (any descriptor of it, O_PATH too) whose status is `st`. Returns what could not be
// given, in words ("its owner alice", "its extended attribute user.tag"); empty when all was.
// File capabilities (security.capability) are not carried: they do not pass to new content.
QStringList carryOver(int from, const struct stat &st, int to);

// The names of the extended attributes of the file `fd` refers to (O_PATH too).
QStringList attributeNames(int fd);

// "alice" or "uid 1234"; "staff" or "gid 1234".
QString userName(uid_t uid);
QString groupName(gid_t gid);

// The kernel file system `fd` lies on when it is one that holds no user's files (/proc, /sys
// and the like): "/proc", "/sys"... Nothing for an ordinary file system.
std::optional<QString> kernelFileSystem(int fd);

} // namespace kestrune::FileIdentity
