// Every quoted-printable decoder over arbitrary text agrees with the string
// form: the buffer forms give a prefix of it within their room, in place
// gives it whole, and the decoded length is exact.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "mime/Quoted.h"

using lumvo::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned long room = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string decoded;
    lumvo::utils::decodeQuoted(text, decoded);
    unsigned long length = 0;
    lumvo::utils::quotedDecodedDataLength(text, length);
    require(length == decoded.size());

    // The C-string forms read up to the first NUL, as the string form does.
    std::string terminated = text.substr(0, text.find('\0'));
    std::unique_ptr<char[]> input(new char[terminated.size() + 1]);
    std::memcpy(input.get(), terminated.c_str(), terminated.size() + 1);
    require(lumvo::utils::quotedDecodedDataLength(input.get(), length) && length == decoded.size());

    std::unique_ptr<char[]> out(new char[room == 0 ? 1 : room]);
    unsigned long consumed = 0;
    const unsigned long written =
        lumvo::utils::decodeQuotedX64(input.get(), out.get(), room, &consumed);
    if (room > 0) {
        require(written < room && out[written] == '\0' && consumed <= terminated.size());
        require(decoded.compare(0, written, out.get(), written) == 0);
    } else {
        require(written == 0);
    }
    int taken = 0;
    const int inPlace = lumvo::utils::decodeQuoted(input.get(), nullptr, 0, &taken);
    require(static_cast<unsigned long>(inPlace) == decoded.size());
    require(std::memcmp(input.get(), decoded.data(), decoded.size()) == 0);
    return 0;
}
