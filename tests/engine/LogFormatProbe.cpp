// Log lines the build must refuse, one a probe: each "PROBE == n" line
// names words the compiler's messages must hold. Without PROBE only lines it
// must accept are left.
#include <string>

#include "engine/LogFormat.h"

enum Code { Three = 3 };

std::wstring probe([[maybe_unused]] const std::wstring& text, [[maybe_unused]] unsigned number) {
#if PROBE == 1  // refused: differ in number
    return LUMVO_FORMAT(L"Creating folder %s ... %s", text);
#elif PROBE == 2  // refused: differ in number
    return LUMVO_FORMAT(L"Skipping folder \"%s\"", text, number);
#elif PROBE == 3  // refused: does not suit its conversion
    return LUMVO_FORMAT(L"line %d is longer than %d bytes", number, text);
#elif PROBE == 4  // refused: does not suit its conversion
    return LUMVO_FORMAT(L"Domain %s created.", std::string("narrow"));
#elif PROBE == 5  // refused: does not suit its conversion
    return LUMVO_FORMAT(L"Found %d messages", true);
#elif PROBE == 6  // refused: logFormatHasAConversionOtherThanSDUXOrPercent
    return LUMVO_FORMAT(L"Found %5d messages", number);
#elif PROBE == 7  // refused: logFormatHasAConversionOtherThanSDUXOrPercent
    return LUMVO_FORMAT(L"Found %1% messages", number);
#elif PROBE == 8  // refused: logFormatHasAConversionOtherThanSDUXOrPercent
    return LUMVO_FORMAT(L"Found %d messages, 100%", number);
#elif PROBE == 9  // refused: usable in a constant expression
    const wchar_t* format = L"Found %d messages";
    return LUMVO_FORMAT(format, number);
#else
    return LUMVO_FORMAT(L"%s %d %u %x %%", text, Three, number, 255);
#endif
}
