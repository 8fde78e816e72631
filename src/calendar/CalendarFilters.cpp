/*
 * Name filters that tell a writer which calendar components and properties to keep.
 * NameMatcher::match calls the doMatch of the derived class, where the flag all short-circuits the
 * name comparison. Filters are linked by shared pointers, so a change to one is seen by each
 * holder.
 */
#include "calendar/CalendarFilters.h"

#include <algorithm>

namespace lumvo::mail {

NameMatcher::NameMatcher(bool matchesAll) : all(matchesAll), negate(false) {}

NameMatcher::~NameMatcher() = default;

CalendarPropertyFilter::CalendarPropertyFilter() : NameMatcher(true) {}

CalendarPropertyFilter::CalendarPropertyFilter(const std::string& name)
    : NameMatcher(false), names{name} {}

void CalendarPropertyFilter::addPropertyName(const std::string& name) {
    names.push_back(name);
    // The first added name turns a match-all filter into one that accepts listed names alone;
    // nothing here sets all back to true.
    all = false;
}

bool CalendarPropertyFilter::doMatch(const std::string& name) const {
    return all || std::find(names.begin(), names.end(), name) != names.end();
}

CalendarComponentFilter::CalendarComponentFilter() : NameMatcher(true) {}

CalendarComponentFilter::CalendarComponentFilter(const std::string& name_)
    : NameMatcher(false), name(name_) {}

void CalendarComponentFilter::setPropertyFilter(
    const boost::shared_ptr<CalendarPropertyFilter>& filter) {
    // An empty pointer is stored as well and removes the earlier property filter.
    propertyFilter = filter;
}

boost::shared_ptr<CalendarPropertyFilter> CalendarComponentFilter::getPropertyFilter() const {
    return propertyFilter;
}

void CalendarComponentFilter::addComponentFilter(
    const boost::shared_ptr<CalendarComponentFilter>& child) {
    // Dropping empty pointers here means code that walks begin() to end() meets no null child.
    if (child) children.push_back(child);
}

bool CalendarComponentFilter::doMatch(const std::string& candidate) const {
    return all || candidate == name;
}

void CalendarDataFilter::setComponentFilter(
    const boost::shared_ptr<CalendarComponentFilter>& filter) {
    componentFilter = filter;
}

boost::shared_ptr<CalendarComponentFilter> CalendarDataFilter::getComponentFilter() const {
    return componentFilter;
}

}  // namespace lumvo::mail
