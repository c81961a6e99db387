#pragma once

#include <QString>

namespace kestrune::SoundServer {

// Why the sound server the audio devices are asked through can never be reached, in words; empty
// when it may be (or $PULSE_SERVER names one of the user's choosing). Asked for its devices when
// its socket's path is too long for a socket address (under a deep $XDG_RUNTIME_DIR), the sound
// library waits on the main thread without end, and the application stops answering: its
// windows, and later launches handed over to it. Any thread.
QString unreachable();

} // namespace kestrune::SoundServer
