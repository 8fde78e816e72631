/*
 * Gives each parameter record its own malloc'd value, so that copies of a record, including those
 * a growing vector makes, do not share a text. A list is filled by handing AttrParser the header
 * text from its first ";" on and is later searched front to back. The lookup of a single parameter
 * skips the list and lets AttrParser write into the caller's buffer.
 */
#include "mime/MailAttr.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "core/CStringFunctions.h"
#include "mime/AttrParser.h"

namespace lumvo::mime {

namespace {

char* copyOf(const char* text) {
    return text != nullptr ? strdup(text) : nullptr;
}

}  // namespace

mail_attr::mail_attr() : value(nullptr) {
    name[0] = '\0';
}

mail_attr::mail_attr(const char* attrName, const char* attrValue) : value(copyOf(attrValue)) {
    utils::strncpys(name, attrName != nullptr ? attrName : "", kNameSize);
}

mail_attr::mail_attr(const mail_attr& other) : value(copyOf(other.value)) {
    utils::strncpys(name, other.name, kNameSize);
}

mail_attr& mail_attr::operator=(const mail_attr& other) {
    // Without this test a self-assignment would free the very text it is about to copy.
    if (this == &other) return *this;
    std::free(value);
    value = copyOf(other.value);
    utils::strncpys(name, other.name, kNameSize);
    return *this;
}

mail_attr::~mail_attr() {
    std::free(value);
}

void mail_attr_list::parse(const char* text) {
    if (text == nullptr) return;
    const char* semicolon = std::strchr(text, ';');
    if (semicolon == nullptr) return;
    impl::AttrParser parser(semicolon);
    parser.attrParse(*this);
}

const char* mail_attr_list::find(const char* attrName) const {
    for (const mail_attr& attr : *this) {
        if (strcasecmp(attr.name, attrName) == 0) return attr.value;
    }
    return nullptr;
}

// Unlike find, this tells a parameter with a null value from one that is absent.
bool mail_attr_list::has(const char* attrName) const {
    for (const mail_attr& attr : *this) {
        if (strcasecmp(attr.name, attrName) == 0) return true;
    }
    return false;
}

bool mail_attr_get(const char* header, const char* name, char* out, int outSize) {
    if (header == nullptr || name == nullptr || *name == '\0' || out == nullptr || outSize <= 0) {
        return false;
    }
    impl::AttrParser parser(header);
    return parser.namedAttrParse(name, out, static_cast<unsigned long>(outSize));
}

}  // namespace lumvo::mime
