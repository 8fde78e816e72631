// One time zone in the shape of an iCalendar VTIMEZONE: its TZID, TZURL and
// LAST-MOD, its observances (TZProp, one STANDARD or DAYLIGHT part each), the
// CDO time-zone numbers it answers to, and an MD5 text of its rules.
//
// A TZProp holds the onset as a wall-clock time (a value at offset 0 whose
// fields are the local time of the onset), the offsets before and from it,
// an RDATE, an RRULE and texts; kind is TZPropStandard or TZPropDaylight.
//
// A zone is valid when it has a TZID and at least one part. getStdProp and
// getDstProp copy the first valid part of their kind; without one the copy
// is not valid and holds the last part's fields (the defaults for none).
//
// md5Hash identifies the rules (onsets, offsets after them, rules; not the
// names, nor the order of the parts): computeMD5Hash fills it, and a copy of
// a zone fills it when the original's is empty, so that a zone shared through
// a pointer, which the offset cache reads, already carries it. Changing the
// parts empties it. Zones hold no lock: changes are the owner's to serialise.
//
// Offset texts: offset2String writes "+hhmm", or "+hhmmss" with seconds
// ("+0000" for null); string2Offset reads the RFC 5545 utc-offset form by its
// length (4 or 5 characters hhmm, 6 or 7 hhmmss, anything else zero).
#pragma once

#include <string>
#include <vector>

#include "calendar/KDateTime.h"
#include "calendar/KTimeSpan.h"
#include "calendar/RRule.h"

namespace lumvo::mail {

enum TZPropKind { TZPropStandard = 1, TZPropDaylight = 2 };

struct TZProp {
    bool valid = false;
    int kind = TZPropStandard;
    KDateTime dtStart;
    KTimeSpan tzOffsetFrom;
    KTimeSpan tzOffsetTo;
    std::string comment;
    KDateTime rdate;
    RRule rrule;
    std::string tzName;
};

KTimeSpan string2Offset(const std::string& text);
std::string offset2String(const KTimeSpan& offset);

class KTimeZone {
public:
    KTimeZone();
    KTimeZone(const KTimeZone& other);
    KTimeZone& operator=(const KTimeZone& other);
    virtual ~KTimeZone();

    const std::string& getTZId() const { return tzid; }
    const std::string& getTZUrl() const { return tzurl; }
    const KDateTime& getLastMod() const { return lastMod; }
    const std::vector<TZProp>& getTZProps() const { return tzProps; }
    const std::string& getMD5Hash() const { return md5Hash; }
    std::vector<int>& getCdoTimeZoneIds() { return cdoTimeZoneIds; }

    void setTZId(std::string id) { tzid = std::move(id); }
    void setTZUrl(std::string url) { tzurl = std::move(url); }
    void setLastMod(KDateTime moment) { lastMod = std::move(moment); }
    void setCdoTimeZoneIds(std::vector<int> ids) { cdoTimeZoneIds = std::move(ids); }

    void addTZProp(TZProp prop);
    void addTZProps(std::vector<TZProp> props);
    // Both bits (TZPropStandard | TZPropDaylight) erase every part; the
    // hash is emptied in every case.
    void clearTZProps(unsigned flags);
    void clearMD5Hash() { md5Hash.clear(); }

    bool isValid() const { return !tzid.empty() && !tzProps.empty(); }
    TZProp getStdProp() const;
    TZProp getDstProp() const;
    std::string getStdOffsetString() const;

    static KTimeSpan getTZOffset(const KDateTime& moment);
    static std::string getTZOffsetString(const KDateTime& moment);
    static KTimeSpan string2Offset(const std::string& text);
    static std::string offset2String(const KTimeSpan& offset);

    void computeMD5Hash();
    // The text computeMD5Hash stores, computed without changing the zone.
    std::string rulesHash() const;

private:
    TZProp firstValid(int kind) const;

    std::string tzid;
    std::string tzurl;
    KDateTime lastMod;
    std::vector<TZProp> tzProps;
    std::vector<int> cdoTimeZoneIds;
    std::string md5Hash;
};

}  // namespace lumvo::mail
