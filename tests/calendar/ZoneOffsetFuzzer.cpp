// Offsets of moments in zones of one to three arbitrary parts: never a crash,
// and every answer is one of the parts' offsets, the same when asked again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <boost/make_shared.hpp>

#include "calendar/KTimeZone.h"

using namespace lumvo::mail;

namespace {

// The rules mix weekday rules, rules by day of the month, a count that ends, and steps finer than
// a year. Two are sparse or empty: with INTERVAL=3, 29 February comes at most every twelve years,
// and 30 February never comes.
const char* const kRules[] = {
    "",
    "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
    "FREQ=YEARLY;BYMONTH=10;BYDAY=5SU",
    "FREQ=YEARLY;BYMONTH=9;BYMONTHDAY=21",
    "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=26,27,28,29,30,31;BYDAY=FR",
    "FREQ=YEARLY;INTERVAL=3;BYMONTH=2;BYMONTHDAY=29",
    "FREQ=MONTHLY;BYDAY=1SU",
    "FREQ=YEARLY;COUNT=3;BYMONTH=4;BYDAY=1SU",
    "FREQ=DAILY;INTERVAL=200",
    "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30",
};

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Takes four bytes, high byte first, with zeros once the data runs out, so that short input
    // still gives a full and repeatable run. For next(1, 3) the value 5 gives 1 + 5 % 3 = 3.
    std::int64_t next(std::int64_t low, std::int64_t high) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | (pos_ < size_ ? data_[pos_++] : 0);
        return low + static_cast<std::int64_t>(v % static_cast<std::uint64_t>(high - low + 1));
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const std::int64_t kFirst = -2208988800LL;  // 1900
    const std::int64_t kLast = 4102444800LL;    // 2100
    const std::int64_t kDayOffset = 86399;
    KTimeZone zone;
    zone.setTZId("fuzzed");
    std::vector<long long> offsets;
    int parts = static_cast<int>(in.next(1, 3));
    for (int i = 0; i < parts; ++i) {
        TZProp part;
        part.valid = true;
        part.kind = static_cast<int>(in.next(1, 2));
        part.dtStart = KDateTime::from64(in.next(kFirst, kLast));
        part.tzOffsetFrom = KTimeSpan::fromSecondCount(in.next(-kDayOffset, kDayOffset));
        part.tzOffsetTo = KTimeSpan::fromSecondCount(in.next(-kDayOffset, kDayOffset));
        // With a null earlier offset the part adds just one entry to the allowed offsets below.
        if (in.next(0, 7) == 0) part.tzOffsetFrom = KTimeSpan::null;
        if (in.next(0, 3) == 0) part.rdate = KDateTime::from64(in.next(kFirst, kLast));
        part.rrule.setRRule(kRules[in.next(0, sizeof kRules / sizeof kRules[0] - 1)]);
        offsets.push_back(part.tzOffsetTo.toSecondCount64());
        if (!part.tzOffsetFrom.isNull()) offsets.push_back(part.tzOffsetFrom.toSecondCount64());
        zone.addTZProp(part);
    }
    auto shared = boost::make_shared<KTimeZone>(zone);
    for (int i = 0; i < 4; ++i) {
        KDateTime moment = KDateTime::from64(in.next(kFirst, kLast)).overwriteTimeZone(shared);
        KTimeSpan offset = moment.gmtOffset();
        // A second object for the same moment, so that its answer cannot rest on anything the
        // first object itself holds.
        KDateTime fresh = KDateTime::from64(moment.get64()).overwriteTimeZone(shared);
        if (offset.isNull() != fresh.gmtOffset().isNull()) std::abort();
        // A null offset is accepted as long as both objects give it; there are no seconds to
        // compare then.
        if (offset.isNull()) continue;
        if (fresh.gmtOffset().toSecondCount64() != offset.toSecondCount64()) std::abort();
        bool known = false;
        for (long long o : offsets) known = known || o == offset.toSecondCount64();
        if (!known) std::abort();
        // No value is expected here: placing a wall clock and moving its hour need only return.
        // The hour is drawn only in rounds that had an offset.
        KDateTime wall = KDateTime::from64(moment.get64());
        wall.setTimeZone(shared);
        wall.setItem(CtHour, static_cast<int>(in.next(0, 23)), KDateTime::Monday);
    }
    return 0;
}
