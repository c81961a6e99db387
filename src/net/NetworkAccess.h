#pragma once

class QNetworkAccessManager;

namespace kestrune::NetworkAccess {

// The process-wide HTTP client of the main thread, shared by every provider request so that
// connections are reused. Created on first use, owned by the application object, and retired
// before the application object goes.
QNetworkAccessManager *shared();

// Deletes `manager` and its replies after its HTTP thread has run what they left queued there.
// Qt stops that thread without running its queue: the abort of a reply deleted just before, or
// a finished request's clean-up, would be lost, and with it that request's objects in the thread.
void retire(QNetworkAccessManager *manager);

} // namespace kestrune::NetworkAccess
