// Header parameters as plain records: one name and value pair (`mail_attr`)
// and the list of a header's parameters (`mail_attr_list`).
//
// mail_attr: the name is at most 31 characters in a fixed array; the value
// is an owned copy (malloc/free), null when absent. Copies duplicate the
// value; assignment frees the old one first.
// mail_attr_list::parse(text) appends the parameters that follow the first
// ";" of a header value (RFC 2045 and RFC 2231, see AttrParser.h); find
// gives the value of the first parameter of that name (any case) or null.
// mail_attr_get(header, name, out, outSize) copies the value of the named
// parameter of a whole header value into out (at most outSize - 1
// characters and a NUL); true when it was found without a syntax error and
// fitted. A null argument, an empty name or outSize <= 0 give false and
// write nothing.
#pragma once

#include <vector>

namespace lumvo::mime {

struct mail_attr {
    static constexpr unsigned long kNameSize = 32;

    mail_attr();
    mail_attr(const char* name, const char* value);
    mail_attr(const mail_attr& other);
    mail_attr& operator=(const mail_attr& other);
    ~mail_attr();

    char name[kNameSize];
    char* value;
};

class mail_attr_list : public std::vector<mail_attr> {
public:
    void parse(const char* text);
    const char* find(const char* name) const;
    bool has(const char* name) const;
};

bool mail_attr_get(const char* header, const char* name, char* out, int outSize);

}  // namespace lumvo::mime
