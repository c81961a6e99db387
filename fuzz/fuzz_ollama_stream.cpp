/*
 * Holds OllamaStreamReader to the same items and error text wherever up to two cuts fall.
 */
#include "StreamReaderFuzz.h"
#include "providers/OllamaStreamReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return kestrune::fuzz::fuzzStreamReader<kestrune::OllamaStreamReader>(data, size);
}
