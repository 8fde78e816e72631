// The date parsers read what a source server sends; they must neither crash
// nor throw, and the calendar conversions must stay each other's inverse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/UtcTime.h"
#include "imap/ImapDates.h"

using namespace lumvo::mail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    time_t t = 0;
    struct tm tm;
    parseInternaldate(text.c_str(), &t);
    parseRFC822Date(text.c_str(), &t);
    parseInternaldate_tm(text.c_str(), &tm);
    parseRFC822Date_tm(text.c_str(), &tm);
    parseRFC822Timezone(text.c_str());
    int minutes;
    testForUSZones(text.c_str(), minutes);
    if (fixInternalDate(text).empty()) std::abort();

    if (size >= sizeof(std::int64_t)) {
        std::int64_t moment;
        std::memcpy(&moment, data, sizeof moment);
        struct tm broken = utcGmTime(moment);
        std::int64_t clamped = moment < -11644473600LL   ? -11644473600LL
                               : moment > 884541340800LL ? 884541340800LL
                                                         : moment;
        if (utcMkTime(broken) != clamped) std::abort();
    }
    if (size >= 6 * sizeof(std::int32_t)) {
        std::int32_t fields[6];
        std::memcpy(fields, data, sizeof fields);
        struct tm any = {};
        any.tm_year = fields[0];
        any.tm_mon = fields[1];
        any.tm_mday = fields[2];
        any.tm_hour = fields[3];
        any.tm_min = fields[4];
        any.tm_sec = fields[5];
        utcMkTime(any);
    }
    return 0;
}
