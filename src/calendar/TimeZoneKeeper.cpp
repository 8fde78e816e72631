/*
 * Keeps working copies of the built-in zone tables and lets them be replaced until they are first
 * handed out. The getters that return references freeze the keeper first; after that setTimeArrays
 * refuses to touch the vectors, so callers may read them without a lock. The lookup by CDO number
 * returns a copy of the text and therefore works without freezing. The getDefault functions bypass
 * the working copies and point at the static tables.
 */
#include "calendar/TimeZoneKeeper.h"

#include "core/SingletonFactory.h"

namespace lumvo::mail {

namespace {

const char* const kNoZoneTzid = "Etc/GMT";

template <class T, unsigned long N>
std::vector<T> copyOf(const T (&rows)[N]) {
    return std::vector<T>(rows, rows + N);
}

}  // namespace

TimeAbbr::TimeAbbr() : isDst(false) {}

TimeAbbr::TimeAbbr(const char* abbr_, const char* offset_, bool isDst_)
    : abbr(abbr_), offset(offset_), isDst(isDst_) {}

void TimeAbbr::clear() {
    abbr.clear();
    offset.clear();
    isDst = false;
}

TimeZone::TimeZone() = default;

TimeZone::TimeZone(const char* name_, const char* stdOffset_, const char* dstOffset_,
                   const char* stdStart_, const char* dstStart_, const char* stdRRule_,
                   const char* dstRRule_, int cdo1, int cdo2, int cdo3, int cdo4)
    : name(name_),
      stdOffset(stdOffset_),
      dstOffset(dstOffset_),
      stdStart(stdStart_),
      dstStart(dstStart_),
      stdRRule(stdRRule_),
      dstRRule(dstRRule_),
      cdoIds{cdo1} {
    // The first number is stored as given; the other three count only when not negative, so 4, -1,
    // -1, -1 gives the list {4}.
    for (int id : {cdo2, cdo3, cdo4}) {
        if (id >= 0) cdoIds.push_back(id);
    }
}

void TimeZone::clear() {
    for (std::string* field :
         {&name, &stdOffset, &dstOffset, &stdStart, &dstStart, &stdRRule, &dstRRule}) {
        field->clear();
    }
    cdoIds.clear();
}

TimeZoneKeeper::TimeZoneKeeper()
    : timeAbbrs(copyOf(timeAbbr_default)),
      timeZones(copyOf(timeZones_default)),
      unixZones(copyOf(unixTimeZones_default)),
      cdoToUnix(copyOf(cdoToUnix_default)),
      frozen(false) {}

TimeZoneKeeper* TimeZoneKeeper::getInstance() {
    return utils::SingletonFactory<TimeZoneKeeper, utils::DestroyAtExit>::getInstance();
}

void TimeZoneKeeper::freeze() {
    if (frozen.load(std::memory_order_acquire)) return;
    // The lock lets a setTimeArrays that has already begun finish before the flag is set. Without
    // it a caller could get a reference to a vector that is still being assigned.
    tiny::KMutexGuard guard(&getInstanceMutex);
    frozen.store(true, std::memory_order_release);
}

const std::vector<TimeAbbr>& TimeZoneKeeper::getTimeAbbrs() {
    freeze();
    return timeAbbrs;
}

const std::vector<TimeZone>& TimeZoneKeeper::getTimeZones() {
    freeze();
    return timeZones;
}

const std::vector<TimeZone>& TimeZoneKeeper::getUnixZones() {
    freeze();
    return unixZones;
}

const std::vector<std::string>& TimeZoneKeeper::getCdoToUnix() {
    freeze();
    return cdoToUnix;
}

bool TimeZoneKeeper::setTimeArrays(const std::vector<TimeAbbr>& abbrs,
                                   const std::vector<TimeZone>& zones,
                                   const std::vector<TimeZone>& unix,
                                   const std::vector<std::string>& cdoMap) {
    if (frozen.load(std::memory_order_acquire)) return false;
    tiny::KMutexGuard guard(&getInstanceMutex);
    // Checked again under the lock, because another thread may have frozen the tables after the
    // first check. The mutex gives the ordering here, so a relaxed load is enough.
    if (frozen.load(std::memory_order_relaxed)) return false;
    timeAbbrs = abbrs;
    timeZones = zones;
    unixZones = unix;
    cdoToUnix = cdoMap;
    return true;
}

std::string TimeZoneKeeper::getUnixTzidFromCdoId(int id) const {
    // Without freezing: until frozen the map may be replaced, so it is read
    // under the lock.
    auto lookup = [this, id]() -> std::string {
        // The size is that of the current map, which setTimeArrays may have made shorter than the
        // default one.
        if (id < 0 || id == kUnusedCdoId || static_cast<std::size_t>(id) >= cdoToUnix.size()) {
            return kNoZoneTzid;
        }
        return cdoToUnix[static_cast<std::size_t>(id)];
    };
    if (frozen.load(std::memory_order_acquire)) return lookup();
    tiny::KMutexGuard guard(&getInstanceMutex);
    return lookup();
}

const TimeZone* TimeZoneKeeper::getDefaultTimeZones(unsigned long* count) const {
    *count = kTimeZoneCount;
    // The count belongs to this static array and says nothing about the working copy, which may
    // have been replaced.
    return timeZones_default;
}

const TimeZone* TimeZoneKeeper::getDefaultUnixZones(unsigned long* count) const {
    *count = kUnixZoneCount;
    return unixTimeZones_default;
}

const std::string* TimeZoneKeeper::getDefaultCdoToUnix(unsigned long* count) const {
    *count = kCdoCount;
    return cdoToUnix_default;
}

}  // namespace lumvo::mail
