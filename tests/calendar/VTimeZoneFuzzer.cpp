// VTIMEZONE texts: reading never crashes; a valid zone answers at 20
// moments with one of its parts' offsets, the same when asked again, and
// what it writes reads back to as many parts. Zones with rules finer than
// daily are only read and written: their offset search may walk eight
// years of hours per change, a tenth of a second, but minutes under the
// sanitizers.
#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "calendar/KTimeZone.h"

using namespace lumvo::mail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    KTimeZone zone = KTimeZone::fromString(text);
    if (!zone.isValid()) return 0;
    bool hourly = false;
    for (const TZProp& part : zone.getTZProps()) {
        hourly = hourly || (part.rrule.valid && part.rrule.freq > TmDay);
    }
    auto shared = boost::make_shared<KTimeZone>(zone);
    const long long kFirst = -2208988800LL;  // 1900
    const long long kStep = 315569520LL;     // a twentieth of 1900..2100
    for (int i = 0; i < 20 && !hourly; ++i) {
        long long t = kFirst + i * kStep + i * 7919;
        KTimeSpan offset = KDateTime::from64(t).overwriteTimeZone(shared).gmtOffset();
        KTimeSpan again = KDateTime::from64(t).overwriteTimeZone(shared).gmtOffset();
        if (offset.isNull() != again.isNull()) std::abort();
        if (offset.isNull()) continue;
        if (offset.toSecondCount64() != again.toSecondCount64()) std::abort();
        bool known = false;
        for (const TZProp& part : zone.getTZProps()) {
            for (const KTimeSpan* o : {&part.tzOffsetFrom, &part.tzOffsetTo}) {
                known = known || (!o->isNull() && o->toSecondCount64() == offset.toSecondCount64());
            }
        }
        if (!known) std::abort();
    }
    KTimeZone copy = zone;
    KTimeZone reread = KTimeZone::fromString(copy.toString());
    if (reread.getTZProps().size() != zone.getTZProps().size()) std::abort();
    return 0;
}
