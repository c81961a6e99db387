#pragma once

#include <QString>
#include <optional>

namespace kestrune::FileLockProbe {

// Why the filesystem that holds the existing file `path` refuses file locks (some network
// filesystems answer every lock with "No locks available"), in the system's words; nothing when
// it gives them or the file cannot be opened to ask. SQLite reads such a refusal as a lock held
// by another program and waits for it in vain. The probe's lock, a shared one on a byte no
// database lock uses, is let go of at once.
std::optional<QString> refusal(const QString &path);

} // namespace kestrune::FileLockProbe
