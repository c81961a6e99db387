/*
 * Numbers dictations from 1 upwards, atomically, so threads never share one.
 */
#include "platform/SpeechRecognizer.h"

#include <atomic>

namespace kestrune {

quint64 SpeechRecognizer::nextDictation()
{
    static std::atomic<quint64> counter {0};
    return ++counter;
}

} // namespace kestrune
