/*
 * Feeds one body to GeminiStreamReader whole and cut, and traps if the results differ.
 */
#include "StreamReaderFuzz.h"
#include "providers/GeminiStreamReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return kestrune::fuzz::fuzzStreamReader<kestrune::GeminiStreamReader>(data, size);
}
