// Rule texts of either grammar: reading never crashes, and what getRRule
// writes reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "calendar/RRule.h"

using namespace lumvo::mail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    RRule rule;
    rule.setRRule(text.c_str());
    std::string written = rule.getRRule();
    rule.getSimpleRRule();
    RRule again;
    again.setRRule(written.c_str());
    if (again.getRRule() != written || again.valid != rule.valid) std::abort();
    return 0;
}
