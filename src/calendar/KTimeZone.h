// One time zone in the shape of an iCalendar VTIMEZONE: its TZID, TZURL and
// LAST-MOD, its observances (TZProp, one STANDARD or DAYLIGHT part each), the
// CDO time-zone numbers it answers to, and an MD5 text of its rules. Zones
// hold no lock: changes are the owner's to serialise.
#pragma once

#include <string>
#include <vector>

#include "calendar/ContentLineTree.h"
#include "calendar/KDateTime.h"
#include "calendar/KTimeSpan.h"
#include "calendar/RRule.h"

namespace lumvo::mail {

enum TZPropKind { TZPropStandard = 1, TZPropDaylight = 2 };

// The display zone the lookups fall back to.
inline constexpr char kUtcZoneName[] = "(UTC) Universal Coordinated Time";

// One observance: the onset as a wall-clock time (a value at offset 0 whose
// fields are the local time of the onset), the offsets before and from it,
// an RDATE, an RRULE and texts; kind is TZPropStandard or TZPropDaylight.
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
    // The STANDARD or DAYLIGHT component as last read or written.
    mutable vcNode node;

    static TZProp fromNode(const vcNode& component);
    vcNode toNode() const;
};

class TimeZone;

// Reads the RFC 5545 utc-offset form by its length (4 or 5 characters hhmm,
// 6 or 7 hhmmss, anything else zero).
KTimeSpan string2Offset(const std::string& text);
// "+hhmm", or "+hhmmss" with seconds ("+0000" for null).
std::string offset2String(const KTimeSpan& offset);
// Reads the looser forms of the built-in tables: a sign and 1 to 7 digits
// (hours, hhmm or hhmmss; one punctuation character after a digit is
// skipped, so "+05:30" reads) or an abbreviation of the abbreviation table
// ("CEST", any case); the null span for anything else.
KTimeSpan offsetFromString(const std::string& text);

class KTimeZone {
public:
    KTimeZone();
    // A copy fills the hash when the original's is empty, so that a zone
    // shared through a pointer, which the offset cache reads, already
    // carries it.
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

    // Changing the parts empties the hash.
    void addTZProp(TZProp prop);
    void addTZProps(std::vector<TZProp> props);
    // Both bits (TZPropStandard | TZPropDaylight) erase every part; the
    // hash is emptied in every case.
    void clearTZProps(unsigned flags);
    void clearMD5Hash() { md5Hash.clear(); }

    // A TZID and at least one part.
    bool isValid() const { return !tzid.empty() && !tzProps.empty(); }
    // A copy of the first valid part of the kind; without one the copy is
    // not valid and holds the last part's fields (the defaults for none).
    TZProp getStdProp() const;
    TZProp getDstProp() const;
    // offset2String of the standard part's offset, or else of the offset the
    // daylight part starts from.
    std::string getStdOffsetString() const;

    // The moment's gmtOffset, as a span and as offset2String writes it.
    static KTimeSpan getTZOffset(const KDateTime& moment);
    static std::string getTZOffsetString(const KDateTime& moment);
    // The free functions of the same names.
    static KTimeSpan string2Offset(const std::string& text);
    static std::string offset2String(const KTimeSpan& offset);

    // VTIMEZONE (VTimeZone.cpp): fromString and fromNode read a zone from
    // text or a content-line tree: TZID, TZURL, LAST-MOD and one part per
    // child component (STANDARD, and any other name as DAYLIGHT), each part
    // valid, with a missing or unreadable DTSTART read as
    // 1970-01-01T00:00:00 and missing offsets as zero. The zone's node keeps
    // the component's own properties; each part's node keeps its component.
    // Text without a VTIMEZONE gives an invalid zone, and so does any text
    // while the iconv library is not loaded (charset/KIconv.h): the lexer
    // recodes every name and value through it.
    static KTimeZone fromString(const std::string& text);
    static KTimeZone fromNode(const vcNode& component);
    // fromNode's reading of the zone's own node when that is a VTIMEZONE
    // (nothing otherwise): its child components are added as parts and
    // leave the node.
    void fromInnerNode();
    // toNode and toString write the zone back through those nodes
    // (properties the zone does not model stay as read).
    vcNode toNode();
    std::string toString();

    // Lookups (ZoneLookup.cpp) build zones from the rows of the built-in
    // tables (TimeZoneKeeper.h), each with its hash filled. fromTZID takes
    // "server" or "" for the local machine's zone, then a display name
    // contained in the TZID (the longest), a Unix TZID (fromUnixTZID), a
    // number of seconds (the first display row at that standard offset, or
    // the local zone when its standard offset is that), else the UTC
    // display zone.
    static KTimeZone fromTZID(const std::string& tzid);
    // The TZID itself ignoring case, or one that ends in "/" and a row's
    // name, as "/mozilla.org/20070129_1/Europe/Berlin" does.
    static KTimeZone fromUnixTZID(const std::string& tzid);
    // Throws utils::Exception for a negative number and for one that no
    // display row lists.
    static KTimeZone fromCdoTimeZoneId(int id);
    // fromUnixTZID of the Unix name the CDO map gives the number.
    static KTimeZone fromCdoIdUnixTimeZone(int id);
    // An index outside the rows gives an invalid zone.
    static KTimeZone fillTZ(int index, const std::vector<TimeZone>& rows);
    // The row with the longest name that the TZID contains, ignoring case;
    // -1 for none.
    static int findTimeZoneIndexByTZID(const std::string& tzid, const std::vector<TimeZone>& rows);
    // The Unix row's name that fits the zone best.
    std::string getUnixTZID() const;
    // The TZID contains the row name's last part ("_" read as a blank),
    // ignoring case.
    bool unixNameMatch(const TimeZone& row) const;
    // The first display zone that has the machine's offset now, on
    // 1 February and on 1 July of this year and around this year's changes
    // of daylight time, else the first that fits the first three, else an
    // invalid zone (LocalMachineZone.cpp); searched once per process.
    static KTimeZone getLocalMachineZone();

    // The hash identifies the rules (onsets, offsets after them, rules; not
    // the names, nor the order of the parts).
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
    vcNode node;
};

}  // namespace lumvo::mail
