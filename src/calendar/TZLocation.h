// The candidates of the search for the local machine's zone
// (KTimeZone::getLocalMachineZone): one per display zone of the built-in
// tables, in table order, with the parts the zone lookups build from the
// row. getTZLocations builds the list once per process (reading the tables
// freezes them) and hands out the same list to every caller and thread.
// mkTimeZone builds the candidate's zone, an invalid one when its standard
// part is not valid.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "calendar/KTimeZone.h"

namespace lumvo::mail {

struct TZLocation {
    std::string name;
    // The standard offset of a zone without daylight time; null otherwise.
    KTimeSpan fixedOffset;
    TZProp standard;
    TZProp daylight;
    std::vector<int> cdoIds;

    boost::shared_ptr<KTimeZone> mkTimeZone() const;
};

const std::vector<TZLocation>* getTZLocations();

}  // namespace lumvo::mail
