// Quoted-printable encoding of arbitrary bytes at any line limit decodes
// back (line ends as CR LF; exactly in the binary form), keeps lines within
// the limit from 16 on, never ends a line in a plain blank, and the buffer
// form writes a terminated prefix of the string form within its room.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "LineEnds.h"
#include "mime/Quoted.h"

using lumvo::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const unsigned long limit = data[0];
    const unsigned long room = data[1] * 4u;
    const char* charset = (data[2] & 1) ? "utf-8" : "iso-8859-1";
    const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);

    std::string encoded, decoded;
    lumvo::utils::encodeQuoted(text, encoded, limit, charset);
    lumvo::utils::decodeQuoted(encoded, decoded);
    require(decoded == lumvo::testsupport::crlfLineEnds(text));
    std::size_t at = 0;
    while (at <= encoded.size()) {
        std::size_t end = encoded.find("\r\n", at);
        if (end == std::string::npos) end = encoded.size();
        std::string line = encoded.substr(at, end - at);
        if (limit >= 16) require(line.size() <= limit);
        if (!line.empty() && line.back() == '=') line.pop_back();
        require(line.empty() || (line.back() != ' ' && line.back() != '\t'));
        at = end + 2;
    }

    std::string binary;
    lumvo::utils::encodeQuotedBinary(text, binary, limit, charset);
    lumvo::utils::decodeQuoted(binary, decoded);
    require(decoded == text);

    std::unique_ptr<char[]> out(new char[room == 0 ? 1 : room]);
    unsigned long consumed = 0;
    const unsigned long written = lumvo::utils::encodeQuotedX64(text.data(), text.size(), out.get(),
                                                                room, limit, &consumed, charset);
    if (room > 0) {
        require(written < room && out[written] == '\0' && consumed <= text.size());
        require(encoded.compare(0, written, out.get(), written) == 0);
    }
    return 0;
}
