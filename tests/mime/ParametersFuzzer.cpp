// The parameter grammar over arbitrary text: whole lists, and named lookups
// with any name into buffers of every size from 0 to 64, which get exactly
// their room and a terminated text.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "mime/AttrParser.h"
#include "mime/MailAttr.h"

using lumvo::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumvo::fuzz::loadIconvOnce();
    if (size < 2) return 0;
    const std::size_t nameLength = data[0] % 16;
    const int outSize = data[1] % 65;
    if (size - 2 < nameLength) return 0;
    const std::string name(reinterpret_cast<const char*>(data) + 2, nameLength);
    std::string text(reinterpret_cast<const char*>(data) + 2 + nameLength, size - 2 - nameLength);
    text = text.substr(0, text.find('\0'));

    lumvo::mime::impl::AttrParser parser(text.c_str());
    std::vector<lumvo::mime::mail_attr> attrs;
    parser.attrParse(attrs);
    for (const auto& attr : attrs) require(std::strlen(attr.name) < sizeof attr.name);

    const std::string cname = name.substr(0, name.find('\0'));
    std::unique_ptr<char[]> out(new char[outSize == 0 ? 1 : outSize]);
    out[0] = '\0';  // a failed lookup may leave it as it was
    if (lumvo::mime::mail_attr_get(text.c_str(), cname.c_str(), out.get(), outSize)) {
        require(std::strlen(out.get()) < static_cast<std::size_t>(outSize));
    }
    lumvo::mime::impl::AttrParser named(text.c_str());
    if (outSize > 0 && !cname.empty()) {
        named.namedAttrParse(cname.c_str(), out.get(), static_cast<unsigned long>(outSize));
        require(std::strlen(out.get()) < static_cast<std::size_t>(outSize));
    }
    lumvo::mime::mail_attr_list list;
    list.parse(text.c_str());
    return 0;
}
