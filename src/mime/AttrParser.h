// The parameter list of a MIME header value ("; name=value; ..." as in
// Content-Type and Content-Disposition): RFC 2045 parameters and the RFC
// 2231 forms: continuations ("name*0", "name*1"...), extended values
// ("name*=charset'language'%XX...") and both together.
//
// AttrParser(input) reads a NUL-terminated text that it does not own (it
// must outlive the parser); where blanks follow an encoded word in a value
// it works on a repaired copy without them. attrParse appends one mail_attr
// per parameter: sections joined in section order (a plain value and a
// sectioned one of the same name stay two entries, the plain one first),
// the bytes of consecutive extended sections decoded and recoded once from
// their charset to UTF-8 (a sequence the charset rejects records its
// message and is left out, the rest kept), and a value that is not plain ASCII written as one
// RFC 2047 word ("boundary" values stay as they are; a value holding "=?"
// loses only its CR and LF). namedAttrParse copies the joined value of the
// named parameter into out (at most outSize - 1 characters and a NUL; out
// null or outSize 0 write nothing) and restores the reading position; only
// occurrences of the name outside quoted strings and not inside a longer
// word are tried. Both are true when no error was recorded (and the value
// fitted); a malformed parameter records its message, is dropped and reading
// goes on at the next ";" (always moving forward). getErrorMsgList holds the
// messages of the last run. Tokens and values keep at most 1023 characters.
#pragma once

#include <cstdint>
#include <exception>
#include <list>
#include <string>
#include <vector>

#include "mime/MailAttr.h"

namespace lumvo::mime::impl {

class AttrParser {
public:
    static constexpr std::size_t kTextSize = 1024;

    struct AttrPart {
        char name[kTextSize];
        char value[kTextSize];
        int32_t section;   // -1 without a section number
        int32_t extended;  // the section is in the extended (charset'language') form
        void clear();
        void setName(const char* text);
        void setValue(const char* text);
        bool operator<(const AttrPart& other) const;
        bool operator==(const AttrPart& other) const;
    };

    enum Tokens { kEnd = 0, kEmptyString = 1, kEquals = 2, kStar = 3, kString = 4, kSemicolon = 5 };

    class Ape : public std::exception {
    public:
        explicit Ape(std::string text) : message(std::move(text)) {}
        std::string message;
    };

    explicit AttrParser(const char* input);
    ~AttrParser();
    AttrParser(const AttrParser&) = delete;
    AttrParser& operator=(const AttrParser&) = delete;

    bool attrParse(std::vector<mail_attr>& out);
    bool namedAttrParse(const char* name, char* out, unsigned long outSize);
    void getNamedAttrList(std::list<AttrPart>& list, const char* name);
    void getRejoinedValue(std::list<AttrPart>::iterator& first,
                          const std::list<AttrPart>::iterator& end, std::string& out);
    int getCharset(const char* value, std::string& charset);
    void decodeHvalue(const char* text, std::string& out);

    void setInput(const char* input);
    const char* getInput() const;
    const std::list<std::string>& getErrorMsgList() const { return errors; }

    Tokens getNextToken();
    void fetchNextToken();
    void readToken(Tokens expected);
    Tokens readString();
    void readAnyString(bool boundary, AttrPart& part);

    int GRuleP(AttrPart& part);
    void GRuleA(AttrPart& part);
    void GRuleB(AttrPart& part);
    void GRuleC(AttrPart& part);
    void GRuleE(AttrPart& part);
    void GRuleF(AttrPart& part);

    static bool isCrLf(char c) { return c == '\r' || c == '\n'; }

private:
    void fixBug20265();
    Tokens readNextToken();
    void skipWhitespace();
    [[noreturn]] void refuse(Tokens token, const char* message);
    // Stores one more character of a token or value of `stored` so far.
    void store(char* target, std::size_t& stored, char c);

    char token[kTextSize];
    const char* tokenStart;
    const char* position;
    char* text = nullptr;    // the repaired copy, when one was made
    const char* inputStart;  // the text being parsed (input or the copy)
    bool fetched = false;
    Tokens fetchedToken = kEnd;
    std::list<std::string> errors;
};

}  // namespace lumvo::mime::impl
