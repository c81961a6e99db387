#pragma once

#include <QString>

namespace kestrune::test {

// A history of a chosen size, as a user who has chatted for long has it: 50 conversations and
// as many messages of about 1 KB as make `megabytes`, written in one go into a new database at
// `path` (nothing is done when a file is there).
void makeLargeHistory(const QString &path, int megabytes);

// Puts the database at `path` back to the schema of the build before this one (without its
// two latest migrations), as a user who updates has it. Those migrations add columns to small
// tables, so this is quick whatever the history's size; the check's stamp goes too.
void toPreviousSchema(const QString &path);

} // namespace kestrune::test
