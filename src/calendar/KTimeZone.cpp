/*
 * Converts UTC offsets to and from text, and keeps a zone's rules together with an MD5 text that
 * identifies them. The two offset readers differ in what decides the layout: one goes by the
 * length of the text, the other counts digits and also looks up abbreviations. Adding or clearing
 * parts empties the hash, and computeMD5Hash or a copy of the zone fills it again, so a zone
 * should be hashed after its last change. The standard and daylight getters share one search and
 * hand out copies.
 */
#include "calendar/KTimeZone.h"

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "calendar/TimeZoneKeeper.h"
#include "core/StreamDigest.h"
#include "core/StringFunctions.h"

namespace lumvo::mail {

namespace {

// The onset of a part as the basic form without an offset.
constexpr unsigned kOnsetForm = KDateTime::IsoForceOffset | KDateTime::IsoNoOffset;
// hhmmss and its punctuation: "12345678" reads as 123:45:67.
constexpr int kMaxOffsetDigits = 7;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isPunct(char c) {
    return std::ispunct(static_cast<unsigned char>(c)) != 0;
}

bool isAlpha(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

// The sign counts towards the length and carries over to the span. "-0530" has five characters and
// reads as -530, so 530 / 100 gives 5 hours and 530 % 100 gives 30 minutes; "+013015" has seven,
// and 13015 splits into 1, 30 and 15.
KTimeSpan string2Offset(const std::string& text) {
    // Only texts of 4 to 7 characters are split, so their value fits.
    if (text.size() < 4 || text.size() > 7) return KTimeSpan(0, 0, 0, 0, false);
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    bool negative = value < 0;
    long long a = negative ? -value : value;
    bool withSeconds = text.size() >= 6;
    int hours = static_cast<int>(withSeconds ? a / 10000 : a / 100);
    int minutes = static_cast<int>(withSeconds ? a % 10000 / 100 : a % 100);
    int seconds = static_cast<int>(withSeconds ? a % 100 : 0);
    return KTimeSpan(0, hours, minutes, seconds, negative);
}

// The number of digits picks the layout, not the length of the text: "5" is 5 hours, while "530"
// and "5:30" both collect the value 530 from three digits and give 5 hours 30 minutes.
KTimeSpan offsetFromString(const std::string& text) {
    const std::vector<TimeAbbr>& abbrs = TimeZoneKeeper::getInstance()->getTimeAbbrs();
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i++] == '-';
        // A sign must be followed by a digit, so "+CET" is null and is not looked up as an
        // abbreviation.
        if (i >= text.size() || !isDigit(text[i])) return KTimeSpan::null;
    }
    if (i < text.size() && isDigit(text[i])) {
        int value = 0;
        int digits = 0;
        while (i < text.size() && isDigit(text[i]) && digits < kMaxOffsetDigits) {
            value = value * 10 + (text[i++] - '0');
            ++digits;
            if (i < text.size() && isPunct(text[i])) ++i;
        }
        if (digits <= 2) return KTimeSpan(0, value, 0, 0, negative);
        if (digits <= 4) return KTimeSpan(0, value / 100, value % 100, 0, negative);
        return KTimeSpan(0, value / 10000, value % 10000 / 100, value % 100, negative);
    }
    // A text with a sign has returned by now, so the letters are counted from the first character.
    std::size_t letters = 0;
    while (letters < text.size() && isAlpha(text[letters])) ++letters;
    for (const TimeAbbr& row : abbrs) {
        // Equal lengths make this a match of the whole abbreviation; strncasecmp alone would let
        // "CE" match a row "CEST". Whatever follows the letters is ignored.
        if (row.abbr.size() == letters && letters > 0 &&
            strncasecmp(row.abbr.c_str(), text.c_str(), letters) == 0) {
            return KTimeSpan::fromIsoString(row.offset);
        }
    }
    return KTimeSpan::null;
}

std::string offset2String(const KTimeSpan& offset) {
    std::string out;
    // The field getters give absolute values, so the sign is taken separately: minus half an hour
    // becomes "-0030".
    char sign = offset.isNegative() ? '-' : '+';
    if (offset.getSeconds() == 0) {
        utils::sprintf(out, "%c%02d%02d", sign, offset.getHours(), offset.getMinutes());
    } else {
        utils::sprintf(out, "%c%02d%02d%02d", sign, offset.getHours(), offset.getMinutes(),
                       offset.getSeconds());
    }
    return out;
}

KTimeZone::KTimeZone() = default;

KTimeZone::KTimeZone(const KTimeZone& other)
    : tzid(other.tzid),
      tzurl(other.tzurl),
      lastMod(other.lastMod),
      tzProps(other.tzProps),
      cdoTimeZoneIds(other.cdoTimeZoneIds),
      md5Hash(other.md5Hash),
      node(other.node) {
    // A zone without parts stays without a hash here, because rulesHash gives an empty text for
    // it.
    if (md5Hash.empty()) computeMD5Hash();
}

KTimeZone& KTimeZone::operator=(const KTimeZone& other) {
    if (this == &other) return *this;
    tzid = other.tzid;
    tzurl = other.tzurl;
    lastMod = other.lastMod;
    tzProps = other.tzProps;
    cdoTimeZoneIds = other.cdoTimeZoneIds;
    md5Hash = other.md5Hash;
    node = other.node;
    if (md5Hash.empty()) computeMD5Hash();
    return *this;
}

KTimeZone::~KTimeZone() = default;

void KTimeZone::addTZProp(TZProp prop) {
    tzProps.push_back(std::move(prop));
    // A hash left in place would still name the former rules, and the offset cache would answer
    // from their rows.
    md5Hash.clear();
}

void KTimeZone::addTZProps(std::vector<TZProp> props) {
    for (TZProp& prop : props) tzProps.push_back(std::move(prop));
    md5Hash.clear();
}

void KTimeZone::clearTZProps(unsigned flags) {
    if ((flags & TZPropStandard) && (flags & TZPropDaylight)) tzProps.clear();
    md5Hash.clear();
}

TZProp KTimeZone::firstValid(int kind) const {
    for (const TZProp& prop : tzProps) {
        if (prop.kind == kind && prop.valid) return prop;
    }
    // The fields stay readable in the invalid copy; getStdOffsetString uses them when no part of
    // either kind is valid.
    TZProp none = tzProps.empty() ? TZProp() : tzProps.back();
    none.valid = false;
    return none;
}

TZProp KTimeZone::getStdProp() const {
    return firstValid(TZPropStandard);
}

TZProp KTimeZone::getDstProp() const {
    return firstValid(TZPropDaylight);
}

std::string KTimeZone::getStdOffsetString() const {
    TZProp standard = getStdProp();
    if (standard.valid) return lumvo::mail::offset2String(standard.tzOffsetTo);
    // Daylight time starts from standard time, so the offset before its onset is the standard one.
    // A zone without parts has a null span here and gives "+0000".
    return lumvo::mail::offset2String(getDstProp().tzOffsetFrom);
}

KTimeSpan KTimeZone::getTZOffset(const KDateTime& moment) {
    return moment.gmtOffset();
}

std::string KTimeZone::getTZOffsetString(const KDateTime& moment) {
    return lumvo::mail::offset2String(moment.gmtOffset());
}

KTimeSpan KTimeZone::string2Offset(const std::string& text) {
    return lumvo::mail::string2Offset(text);
}

std::string KTimeZone::offset2String(const KTimeSpan& offset) {
    return lumvo::mail::offset2String(offset);
}

std::string KTimeZone::rulesHash() const {
    std::vector<std::string> parts;
    for (const TZProp& prop : tzProps) {
        std::string prefix = prop.kind == TZPropStandard ? "STD:" : "DST:";
        parts.push_back(prefix + prop.dtStart.toIsoString(kOnsetForm));
        parts.push_back(prefix + lumvo::mail::offset2String(prop.tzOffsetTo));
        parts.push_back(prefix + prop.rrule.getRRule());
    }
    if (parts.empty()) return "";
    // Sorting makes the hash independent of the order of the parts. It also pulls the three texts
    // of a part away from each other, which is why each carries its kind, as in "STD:+0100".
    std::sort(parts.begin(), parts.end());
    crypto::StreamDigestMD5 digest;
    for (const std::string& part : parts) digest << part;
    digest.flush();
    return digest.getAsciiDigest();
}

void KTimeZone::computeMD5Hash() {
    md5Hash = rulesHash();
}

}  // namespace lumvo::mail
