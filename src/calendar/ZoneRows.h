// The parts of a zone of the built-in tables, shared by the lookups and the
// search for the local machine's zone.
//
// wallClockOnset: the earliest moment an ISO 8601 text names, as a value at
// offset 0 whose fields are the text's own (1970-01-01T00:00:00 for a text
// that does not read), the form of a part's onset.
//
// A row with a daylight offset gives a valid STANDARD and a valid DAYLIGHT
// part (onsets read from the row's DTSTART texts as wall-clock times,
// offsets through offsetFromString, the rows' rules); one without gives a
// valid STANDARD part from 1970-01-01T00:00:01 at its standard offset, with
// no rule, and leaves `daylight` a default, invalid DAYLIGHT part.
#pragma once

#include "calendar/KTimeZone.h"
#include "calendar/TimeZoneKeeper.h"

namespace lumvo::mail {

KDateTime wallClockOnset(const std::string& text);
void partsOfRow(const TimeZone& row, TZProp& standard, TZProp& daylight);

}  // namespace lumvo::mail
