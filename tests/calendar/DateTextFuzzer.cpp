// Date-time and duration texts come from calendar data of any origin: they
// must read without crashing, and what is written must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "calendar/KDateTime.h"

using namespace lumvo::mail;

// Feeds one input, read as text, to the date-time and duration readers and aborts when a result
// breaks a rule. It first checks the bounds and the offset of the raw parse, then writes the value
// under 32 flag values and reads it back, then reads back a written duration. A return of 0 means
// that no rule broke.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::int64_t earliest;
    std::int64_t latest;
    bool dateOnly;
    KTimeSpan offset;
    if (KDateTime::parseIsoString(text, earliest, latest, dateOnly, &offset)) {
        if (earliest > latest) std::abort();
        if (!offset.isNull() &&
            (offset.toSecondCount64() <= -86400 || offset.toSecondCount64() >= 86400)) {
            std::abort();
        }
    }
    KDateTime value = KDateTime::fromIsoString(text, boost::shared_ptr<KTimeZone>());
    for (unsigned flags = 0; flags < 32; ++flags) {
        std::string written = value.toIsoString(flags);
        // Such texts are not compared: without its offset, or cut to a date, a text no longer
        // fixes the moment.
        if (written.empty() || (flags & KDateTime::IsoNoOffset) || value.isDateOnly()) continue;
        KDateTime again = KDateTime::fromIsoString(written, boost::shared_ptr<KTimeZone>());
        if (again.get64() != value.get64()) std::abort();
    }
    value.toRfc1123String();

    KTimeSpan span = KTimeSpan::fromIsoString(text);
    if (!span.isNull()) {
        std::string written = span.toIsoString();
        KTimeSpan again = KTimeSpan::fromIsoString(written);
        if (again.toSecondCount64() != span.toSecondCount64()) std::abort();
    }
    return 0;
}
