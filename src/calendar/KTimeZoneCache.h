// The process-wide cache of zone changes, and the shortcut for the common
// yearly rules ("the last Sunday of March").
//
// getOffset answers for zones of exactly two parts that both have a rule:
// it keeps, per zone rules (the zone's md5Hash) and UTC year, the year's two
// moments of change and the offsets between them and outside them, and gives
// the offset of the moment, or null when it cannot answer (other zones, or
// rules that do not reach the year), which it never caches. Rows are
// computed outside the lock, so threads wait only for the map; when the
// cache is full the row inserted first goes, however recently it was read.
// A row is never changed: a zone whose rules change has a new hash.
//
// isSimple: a yearly rule of the form "n-th (or n-th last, n up to 4)
// weekday of one month", which getSimpleDate computes for the UTC year of
// utcSeconds with the given time of day (which may fall outside the day).
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "calendar/KTimeSpan.h"
#include "core/KMutex.h"

namespace lumvo::mail {

class KTimeZone;
class RRule;

class KTimeZoneCache {
public:
    // Zone-years: a few dozen zones over the years a calendar looks at.
    static constexpr unsigned kDefaultCapacity = 512;

    struct CacheRow {
        KTimeSpan offsetInside;   // from firstChange to before secondChange
        KTimeSpan offsetOutside;  // the rest of the year
        std::int64_t firstChange = 0;
        std::int64_t secondChange = 0;
    };

    explicit KTimeZoneCache(unsigned capacity);

    KTimeSpan getOffset(std::int64_t utcSeconds, const boost::shared_ptr<KTimeZone>& zone);
    static std::string getCacheKey(int year, const std::string& md5);

    std::size_t rowCount() const;
    bool hasRow(const std::string& key) const;

private:
    static bool computeRow(const KTimeZone& zone, int year, std::int64_t utcSeconds, CacheRow& row);

    unsigned capacity;
    std::map<std::string, CacheRow> rows;
    std::list<std::string> order;
    mutable tiny::KMutex mutex;
};

extern KTimeZoneCache timezoneCache;

bool isSimple(const RRule& rule);
std::int64_t getSimpleDate(const RRule& rule, std::int64_t utcSeconds, const KTimeSpan& timeOfDay);

}  // namespace lumvo::mail
