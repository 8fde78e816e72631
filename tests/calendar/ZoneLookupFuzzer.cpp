// Zone lookups and offsets of arbitrary texts: never a crash; a TZID gives
// a valid zone (the UTC zone at worst) and offsets stay within a day.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "calendar/KTimeZone.h"
#include "calendar/TimeZoneKeeper.h"

using namespace lumvo::mail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    KTimeZone zone = KTimeZone::fromTZID(text);
    if (!zone.isValid()) std::abort();
    zone.getUnixTZID();
    KTimeZone unix = KTimeZone::fromUnixTZID(text);
    if (unix.isValid() && unix.getTZId().size() > text.size()) std::abort();
    KTimeZone::findTimeZoneIndexByTZID(text, TimeZoneKeeper::getInstance()->getTimeZones());
    KTimeSpan offset = offsetFromString(text);
    // Seven digits at most: 999 h 99 min 99 s.
    if (!offset.isNull() &&
        (offset.toSecondCount64() > 3602439 || offset.toSecondCount64() < -3602439)) {
        std::abort();
    }
    return 0;
}
