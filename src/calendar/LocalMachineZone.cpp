// Which display zone behaves like the machine's own zone.
#include <atomic>
#include <boost/make_shared.hpp>
#include <ctime>

#include "calendar/TZLocation.h"
#include "calendar/ZoneRows.h"
#include "core/KMutex.h"
#include "core/KTime.h"

namespace lumvo::mail {

namespace {

// Function statics rather than namespace statics, so that they exist
// whenever they are first asked for. Lock order: the local-zone mutex before
// the list's.
tiny::KMutex& lmzMutex() {
    static tiny::KMutex mutex;
    return mutex;
}

tiny::KMutex& locMutex() {
    static tiny::KMutex mutex;
    return mutex;
}

std::vector<TZLocation> buildLocations(const std::vector<TimeZone>& rows) {
    std::vector<TZLocation> locations;
    locations.reserve(rows.size());
    for (const TimeZone& row : rows) {
        TZLocation location;
        location.name = row.name;
        location.cdoIds = row.cdoIds;
        partsOfRow(row, location.standard, location.daylight);
        if (!location.daylight.valid) location.fixedOffset = location.standard.tzOffsetTo;
        locations.push_back(std::move(location));
    }
    return locations;
}

bool sameOffsets(const KDateTime& moment) {
    return !moment.isNull() &&
           moment.gmtOffset().toSecondCount64() == moment.gmLocalOffset(true).toSecondCount64();
}

// The zone agrees with the machine at midnight of the day before and of the
// day after the rule's first change of `year`.
bool agreesAroundChange(const RRule& rule, const boost::shared_ptr<KTimeZone>& zone, int year) {
    if (!rule.valid) return false;
    RRule::iterator first = rule.begin(KDateTime(1, 1, year), false);
    if (first == rule.end()) return false;
    KDateTime day = first->toDate();
    if (day.isNull()) return false;
    const KTimeSpan oneDay(1, 0, 0, 0, false);
    KDateTime before = day - oneDay;
    KDateTime after = day + oneDay;
    before.setTimeZone(zone);
    after.setTimeZone(zone);
    return sameOffsets(before) && sameOffsets(after);
}

}  // namespace

boost::shared_ptr<KTimeZone> TZLocation::mkTimeZone() const {
    auto zone = boost::make_shared<KTimeZone>();
    if (!standard.valid) return zone;
    zone->setTZId(name);
    zone->setCdoTimeZoneIds(cdoIds);
    zone->addTZProp(standard);
    if (daylight.valid) zone->addTZProp(daylight);
    zone->computeMD5Hash();
    return zone;
}

const std::vector<TZLocation>* getTZLocations() {
    const std::vector<TimeZone>& rows = TimeZoneKeeper::getInstance()->getTimeZones();
    static std::vector<TZLocation> locations;
    static std::atomic<bool> locFilled{false};
    if (locFilled.load(std::memory_order_acquire)) return &locations;
    tiny::KMutexGuard guard(&locMutex());
    if (!locFilled.load(std::memory_order_relaxed)) {
        locations = buildLocations(rows);
        locFilled.store(true, std::memory_order_release);
    }
    return &locations;
}

KTimeZone KTimeZone::getLocalMachineZone() {
    // Held for the whole search, so that threads racing on the first call
    // wait for its one answer.
    tiny::KMutexGuard guard(&lmzMutex());
    static KTimeZone localMachineZone;
    static std::atomic<bool> zoneFound{false};
    if (zoneFound.load(std::memory_order_acquire)) return localMachineZone;

    long now = static_cast<long>(time(nullptr));
    struct tm fields = {};
    bool inDaylightTime = tiny::k_localtime_r(&now, &fields) != nullptr && fields.tm_isdst > 0;
    KDateTime current = KDateTime::now();
    long long currentOffset = current.gmLocalOffset(true).toSecondCount64();
    int year = current.getYear();
    const KTimeSpan zero = KTimeSpan::fromSecondCount(0);
    const KDateTime february(1, 2, year, 0, 0, 0, zero);
    const KDateTime july(1, 7, year, 0, 0, 0, zero);

    for (const TZLocation& candidate : *getTZLocations()) {
        const TZProp& part = inDaylightTime ? candidate.daylight : candidate.standard;
        if (!part.valid || part.tzOffsetTo.toSecondCount64() != currentOffset) continue;
        boost::shared_ptr<KTimeZone> zone = candidate.mkTimeZone();
        KDateTime winterProbe = february;
        KDateTime summerProbe = july;
        winterProbe.setTimeZone(zone);
        summerProbe.setTimeZone(zone);
        if (!sameOffsets(winterProbe) || !sameOffsets(summerProbe)) continue;
        // The first zone that fits so far stands when no zone fits fully.
        if (!localMachineZone.isValid()) localMachineZone = *zone;
        if (agreesAroundChange(candidate.daylight.rrule, zone, year) &&
            agreesAroundChange(candidate.standard.rrule, zone, year)) {
            localMachineZone = *zone;
            break;
        }
    }
    zoneFound.store(true, std::memory_order_release);
    return localMachineZone;
}

}  // namespace lumvo::mail
