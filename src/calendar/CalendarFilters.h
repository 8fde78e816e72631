// Filters that choose which components and properties of a content-line
// tree the writer writes (ContentLineTree.h); without a filter it writes
// everything.
//
// match(name) is doMatch(name), inverted when `negate` is set (nothing sets
// it). A default-built filter matches every name; one built from a name, or
// given names, matches exactly those, compared case-sensitively. A component
// filter carries a property filter for its properties and child filters for
// its sub-components: with child filters, each sub-component is written once
// per child filter, through it; without any, every sub-component is written
// unfiltered, unless the filter has a property filter, which then keeps
// sub-components out. A data filter holds the filter of the top component.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

namespace lumvo::mail {

class NameMatcher {
public:
    explicit NameMatcher(bool matchesAll);
    virtual ~NameMatcher();

    bool match(const std::string& name) const { return doMatch(name) != negate; }

protected:
    virtual bool doMatch(const std::string& name) const = 0;

    bool all;
    bool negate;
};

class CalendarPropertyFilter : public NameMatcher {
public:
    CalendarPropertyFilter();
    explicit CalendarPropertyFilter(const std::string& name);

    void addPropertyName(const std::string& name);

protected:
    bool doMatch(const std::string& name) const override;

private:
    std::vector<std::string> names;
};

class CalendarComponentFilter : public NameMatcher {
public:
    using Children = std::vector<boost::shared_ptr<CalendarComponentFilter>>;

    CalendarComponentFilter();
    explicit CalendarComponentFilter(const std::string& name);

    void setPropertyFilter(const boost::shared_ptr<CalendarPropertyFilter>& filter);
    boost::shared_ptr<CalendarPropertyFilter> getPropertyFilter() const;
    // An empty pointer is ignored.
    void addComponentFilter(const boost::shared_ptr<CalendarComponentFilter>& child);
    Children::const_iterator begin() const { return children.begin(); }
    Children::const_iterator end() const { return children.end(); }

protected:
    bool doMatch(const std::string& name) const override;

private:
    std::string name;
    boost::shared_ptr<CalendarPropertyFilter> propertyFilter;
    Children children;
};

class CalendarDataFilter {
public:
    void setComponentFilter(const boost::shared_ptr<CalendarComponentFilter>& filter);
    boost::shared_ptr<CalendarComponentFilter> getComponentFilter() const;

private:
    boost::shared_ptr<CalendarComponentFilter> componentFilter;
};

}  // namespace lumvo::mail
