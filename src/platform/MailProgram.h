#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>

namespace kestrune::MailProgram {

// Hands a mailto link to the desktop's mail program through xdg-open. True when a program took
// it: xdg-open ended well, or still runs after `bound` (it runs some mail programs in its own
// place until they close). False when xdg-open is missing or fails, as it does where nothing
// handles mailto links.
QCoro::Task<bool> open(QUrl link, std::chrono::milliseconds bound = std::chrono::seconds(5));

// How many xdg-open runs went on past their bound and have not ended yet; each is kept until it
// ends by itself, never ended with Kestrune.
int stillRunning();

} // namespace kestrune::MailProgram
