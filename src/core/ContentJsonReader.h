#pragma once

#include "core/Message.h"

#include <QByteArrayView>
#include <optional>

namespace kestrune::ContentJsonReader {

// Reads a stored content list in the exact compact form that encodeContent writes (keys in
// sorted order, no blanks) without building a JSON document: a long conversation is read back
// at every send. Gives nothing for any other form (a row written by another encoder, an
// unusual escape), and the caller then uses the full parser, so the result never differs.
std::optional<QList<ContentBlock>> read(QByteArrayView json);

} // namespace kestrune::ContentJsonReader
