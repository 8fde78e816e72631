// Address lists over arbitrary text, printed into buffers of every size
// from 0 to 64 (each gets exactly its room and stays terminated), and the
// same text as a subject.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "mime/MailAddress.h"
#include "mime/Subject.h"

using lumvo::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumvo::fuzz::loadIconvOnce();
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    lumvo::mime::mail_addr* list = lumvo::mime::mail_addr_parse(text.c_str(), nullptr);
    for (const lumvo::mime::mail_addr* a = list; a != nullptr; a = a->next) {
        require(a->host != nullptr);
        lumvo::mime::getStrAddress(a, 7);
    }
    for (unsigned long room = 0; room <= 64; ++room) {
        std::unique_ptr<char[]> dst(new char[room == 0 ? 1 : room]);
        dst[0] = '\0';
        lumvo::mime::mail_addr_string(list, dst.get(), room, (room & 1) != 0);
        if (room > 0) require(std::strlen(dst.get()) < room);
    }
    lumvo::mime::mail_addr_free(list);
    int count = 0;
    lumvo::mime::normalizeSubject(text.c_str(), &count);
    require(count >= 0);
    return 0;
}
