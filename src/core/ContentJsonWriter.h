#pragma once

#include "core/Message.h"

#include <QByteArray>

namespace kestrune::ContentJsonWriter {

// Writes a content list in the compact form that a JSON document of it would take (keys in
// sorted order, no blanks, the same escapes), which ContentJsonReader reads back directly.
// Written by hand: a megabyte of pasted text went through a whole JSON document in tens of
// milliseconds, on the main thread, at every message stored.
QByteArray write(const QList<ContentBlock> &content);

} // namespace kestrune::ContentJsonWriter
