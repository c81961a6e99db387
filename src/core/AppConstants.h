#pragma once

#include <QString>

namespace kestrune::AppConstants {

// Folders are worked out and created at every access, so a folder deleted while the
// application runs comes back at its next use. Failures are reported on the console only.
QString appSupportDirectory(); // $XDG_DATA_HOME/Kestrune (~/.local/share/Kestrune)
QString memoryDirectory();
QString playbooksDirectory();
QString dotDirectory(); // ~/.kestrune
QString ensureDirectory(const QString &name);

QString daemonHealthURL();  // http://127.0.0.1:8766/health
QString quilletHealthURL(); // http://127.0.0.1:8765/health
QString websiteURL();
// The one address that receives bug reports.
inline constexpr char supportEmail[] = "support@kestrune.app";
QString updateFeedURL();

// The `browserProjectDir` setting when it holds a text (also an empty one), else ~/apps/Browser.
QString browserProjectDir();

} // namespace kestrune::AppConstants
