#pragma once

#include "core/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <chrono>

namespace kestrune::Delay {

// Every wait of the agent (back-offs, cooldowns, time-outs) goes through this scale so that
// tests can run a 60-second rule in milliseconds.
void setScale(double scale);
double scale();
std::chrono::milliseconds scaled(std::chrono::milliseconds duration);

// Waits the scaled duration; returns false when the token was cancelled first.
QCoro::Task<bool> sleep(std::chrono::milliseconds duration, CancellationToken token = {});

} // namespace kestrune::Delay
