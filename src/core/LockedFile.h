#pragma once

#include "core/FileDescriptor.h"

#include <QByteArray>

namespace kestrune::LockedFile {

// A new file `name` of the folder `folder` holds (mode 0600, open for reading and writing), held
// by an exclusive flock(2) from before anything can meet it by that name: a sweep that takes
// what an ended process left (a file it can lock) never takes one still being made. Where the
// file system makes no unnamed files, the file is named, locked at once, and kept only while the
// name is still its own. The descriptor, or -1 with errno set (EEXIST where the name is taken).
FileDescriptor create(int folder, const QByteArray &name);

} // namespace kestrune::LockedFile
