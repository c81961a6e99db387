#include "core/AnyCodable.h"
#include "core/KestruneError.h"

#include "FuzzInput.h"

using namespace kestrune;

// After one trip through text, a value stays the same at every further trip.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        const AnyCodable first = AnyCodable::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
        const AnyCodable second = AnyCodable::fromJson(first.toJson());
        fuzz::require(AnyCodable::fromJson(second.toJson()) == second);
    } catch (const KestruneError &) {
    }
    return 0;
}
