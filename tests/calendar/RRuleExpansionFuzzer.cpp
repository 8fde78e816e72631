// A rule (first line) from a start (second line, a date-time text): at most
// 500 occurrences, each later than the one before, and no step that runs
// away. Iteration stops early after a time budget, since valid rules may
// be slow to expand (every second of one hour a day).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "calendar/RRule.h"

using namespace lumvo::mail;

namespace {

constexpr int kMostOccurrences = 500;
constexpr auto kBudget = std::chrono::seconds(2);
// One step is bounded by the pass limit; far more than that is a runaway.
constexpr auto kLongestStep = std::chrono::seconds(6);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t newline = input.find('\n');
    std::string ruleText = input.substr(0, newline);
    std::string startText = newline == std::string::npos ? "" : input.substr(newline + 1);
    RRule rule;
    rule.setRRule(ruleText.c_str());
    KDateTime start = KDateTime::fromIsoString(startText, boost::shared_ptr<KTimeZone>());
    if (start.isNull()) start = KDateTime(1, 1, 2007, 10, 0, 0);
    bool includeStart = !startText.empty() && startText[0] == '2';

    auto began = std::chrono::steady_clock::now();
    KDateTime previous;
    int n = 0;
    for (RRule::iterator it = rule.begin(start, includeStart), end = rule.end();
         it != end && n < kMostOccurrences; ++n) {
        if (it->isNull() || (n > 0 && !(previous < *it))) std::abort();
        previous = *it;
        auto stepStart = std::chrono::steady_clock::now();
        ++it;
        auto now = std::chrono::steady_clock::now();
        if (now - stepStart > kLongestStep) std::abort();
        if (now - began > kBudget) break;
    }
    return 0;
}
