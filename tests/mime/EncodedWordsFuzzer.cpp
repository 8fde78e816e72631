// Header texts with or without encoded words decode without failing, in
// time linear in their length, and without NUL bytes in the result.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "mime/EncodedWords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumvo::fuzz::loadIconvOnce();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = lumvo::mime::decodeMimeHeader(text);
    lumvo::fuzz::require(decoded.find('\0') == std::string::npos);
    if (size > 2) {
        lumvo::mime::decodeLine(text.substr(2), text.substr(0, 1), text[1]);
    }
    return 0;
}
