// The moments at which a zone's parts take effect, as the zone offset and
// the zone cache search them.
//
// onsetBeforeChange: an onset (a part's DTSTART or RDATE) as its wall-clock
// time at the offset in force before it (the part's TZOFFSETFROM, or the
// local machine's when that is null). A zone-bound onset counts as local
// machine time, so that no zone is asked while its own offset is sought.
//
// ruleChangeInYear: the first occurrence of a part's RRULE whose wall-clock
// year is `year`, the onset counted as the first occurrence; null when the
// rule passes the year or ends first. For a year before the onset the rule
// is taken to have held from the year before it. A yearly rule without COUNT
// starts from the last year of its cycle before `year`, so the walk stays
// short; any other walk gives up after kMaxTransitionWalk occurrences.
#pragma once

#include "calendar/KDateTime.h"
#include "calendar/KTimeZone.h"

namespace lumvo::mail {

// Enough for a monthly rule over half a century.
constexpr int kMaxTransitionWalk = 1000;

KDateTime onsetBeforeChange(const TZProp& part, const KDateTime& onset);
KDateTime ruleChangeInYear(const TZProp& part, int year);

}  // namespace lumvo::mail
