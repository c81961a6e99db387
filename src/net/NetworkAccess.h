#pragma once

class QNetworkAccessManager;

namespace kestrune::NetworkAccess {

// The process-wide HTTP client of the main thread, shared by every provider request so that
// connections are reused. Created on first use, owned by the application object.
QNetworkAccessManager *shared();

} // namespace kestrune::NetworkAccess
