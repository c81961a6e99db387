#pragma once

#include <QString>
#include <optional>

namespace kestrune::LocalImage {

inline constexpr qint64 maximumBytes = 20LL * 1024 * 1024;

// The local file an image block may show: a file: address naming a regular file of at most
// 20 MiB in a format we decode. Remote addresses, plain paths, FIFOs, devices, folders and
// HEIC give nothing, and the view shows its fallback row.
std::optional<QString> pathFor(const QString &address);

} // namespace kestrune::LocalImage
