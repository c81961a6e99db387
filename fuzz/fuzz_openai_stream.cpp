/*
 * Compares OpenAIStreamReader's whole and piecewise readings, with tool call ids cleared before
 * comparing.
 */
#include "StreamReaderFuzz.h"
#include "providers/OpenAIStreamReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return kestrune::fuzz::fuzzStreamReader<kestrune::OpenAIStreamReader>(data, size);
}
