/*
 * Turns the text of an address header into a linked list of malloc'd mail_addr records, frees such
 * lists and prints them back. One cursor runs through the text: mail_addr_parse reads a phrase,
 * and the stop character that ended it decides whether the phrase was a display name, a mailbox or
 * a group name, and what is read next. The readers hand over malloc'd strings, null when empty,
 * which addr_append takes over and links at the tail. Malformed input still yields records, marked
 * as not valid, so a caller has to look at that flag.
 */
#include "mime/MailAddress.h"

#include <cstdlib>
#include <cstring>

#include "core/CStringFunctions.h"
#include "core/StringFunctions.h"
#include "mime/EncodedWords.h"

namespace lumvo::mime {

namespace {

// Longest phrase, domain, route or comment text kept; the rest is read and
// dropped.
constexpr std::size_t kMaxToken = 4095;
// Room for one printed address.
constexpr std::size_t kPrintBuffer = 1024;

const char* const kUnspecifiedDomain = "unspecified-domain";

// Compared by hand rather than with isspace, so neither the locale nor the sign of a char above
// 127 matters.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// strchr also finds the terminating NUL of its list, so the end of the text has to be ruled out
// first.
bool isStop(char c, const char* stops) {
    return c != '\0' && std::strchr(stops, c) != nullptr;
}

class Collector {
public:
    void add(char c) {
        if (text_.size() < kMaxToken) text_ += c;
    }
    bool empty() const { return text_.empty(); }
    // Like dropBack, needs a collector that is not empty; callers test empty() first.
    char back() const { return text_.back(); }
    void dropBack() { text_.pop_back(); }
    std::string& text() { return text_; }
    // A malloc'd copy, null when empty.
    char* release() const { return text_.empty() ? nullptr : strdup(text_.c_str()); }

private:
    std::string text_;
};

// Passes a comment that starts at *p ("(" with nested parentheses and
// backslash escapes), adding its inner text to `into` when given; stops at
// the end of the text when the comment is not closed.
void skipComment(const char*& p, Collector* into) {
    int depth = 0;
    for (; *p != '\0'; ++p) {
        char c = *p;
        if (c == '\\') {
            // A backslash that ends the text is dropped. Taking the next character here would put
            // p on the NUL, and the loop's own step would then carry it past the end.
            if (p[1] == '\0') continue;
            c = *++p;
        } else if (c == '(') {
            // The outermost parentheses are left out and nested ones kept: "(a (b) c)" adds "a (b)
            // c". Escaped parentheses skip these branches, so they do not change the depth.
            if (depth++ == 0) continue;
        } else if (c == ')') {
            if (--depth == 0) {
                ++p;
                return;
            }
        }
        if (into != nullptr) into->add(c);
    }
}

// Loops because blanks and comments may alternate, as in " (a) (b) x", which leaves p at the "x".
void skipSpaceAndComments(const char*& p) {
    for (;;) {
        if (isSpace(*p)) {
            ++p;
        } else if (*p == '(') {
            skipComment(p, nullptr);
        } else {
            return;
        }
    }
}

// The stop character at p; p moves past it unless it is the end.
char takeStop(const char*& p) {
    const char stop = *p;
    if (stop != '\0') ++p;
    return stop;
}

bool isDomainCharacter(char c) {
    return static_cast<unsigned char>(c) > 32 && std::strchr("()<>@,;:\".", c) == nullptr;
}

// Gives true for NUL, since strchr matches its terminator, so the caller must test for the end of
// the text before asking.
bool isRouteCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("-[],@.", c) != nullptr;
}

// A source route ("@a,@b") from the "@" at p up to the character after it.
char* readRoute(const char*& p) {
    Collector route;
    skipSpaceAndComments(p);
    while (*p != '\0') {
        if (isSpace(*p) || *p == '(') {
            skipSpaceAndComments(p);
        } else if (isRouteCharacter(*p)) {
            // A run of dots shrinks to one, and a dot at the very start is kept here.
            if (*p != '.' || route.empty() || route.back() != '.') route.add(*p);
            ++p;
        } else {
            break;
        }
    }
    while (!route.empty() && std::strchr(",.@", route.back()) != nullptr) route.dropBack();
    return route.release();
}

// Picks up reading again after a malformed "<...": the rest up to the first ">" is passed over,
// quoted or not, and without one the whole remaining text is.
void skipPastAngle(const char*& p) {
    const char* close = std::strchr(p, '>');
    p = close != nullptr ? close + 1 : p + std::strlen(p);
}

}  // namespace

// Reads up to an unquoted character of stops and returns it with the position moved past it, or
// NUL at the end. Quotes are removed and hide stop characters, so "\"Doe, J\" (x) <" with "<"
// among the stops gives "Doe, J" and returns "<". An unclosed quote takes the rest of the text.
// The caller owns *out, which is null for an empty phrase.
char parse_phrase(const char** position, char** out, const char* stops) {
    const char* p = *position;
    Collector phrase;
    skipSpaceAndComments(p);
    while (*p != '\0' && !isStop(*p, stops)) {
        if (*p == '"') {
            for (++p; *p != '\0' && *p != '"'; ++p) {
                if (*p == '\\' && p[1] != '\0') ++p;
                phrase.add(*p);
            }
            if (*p == '"') ++p;
        } else if (isSpace(*p) || *p == '(') {
            skipSpaceAndComments(p);
            // A whole run of blanks and comments counts as one blank, so words stay apart; the one
            // left at the end is removed after the loop.
            phrase.add(' ');
        } else {
            phrase.add(*p++);
        }
    }
    if (!phrase.empty() && phrase.back() == ' ') phrase.dropBack();
    *out = phrase.release();
    const char stop = takeStop(p);
    *position = p;
    return stop;
}

// Reads a domain and returns the character that ended it, like parse_phrase. Blanks and comments
// inside are skipped and surplus dots dropped, so "a . b..c." gives "a.b.c". There is no list of
// stops: the first character that is not a domain character, dot, blank or comment ends it.
char parse_domain(const char** position, char** out, char** comment) {
    const char* p = *position;
    if (comment != nullptr) *comment = nullptr;
    Collector domain;
    Collector comments;
    bool domainAfterComment = false;
    skipSpaceAndComments(p);
    for (;;) {
        const char c = *p;
        if (c == '.') {
            if (!domain.empty() && domain.back() != '.') domain.add(c);
            domainAfterComment = true;
            ++p;
        } else if (isDomainCharacter(c)) {
            domain.add(c);
            domainAfterComment = true;
            ++p;
        } else if (isSpace(c)) {
            ++p;
        } else if (c == '(') {
            skipComment(p, comment != nullptr ? &comments : nullptr);
            domainAfterComment = false;
        } else {
            break;
        }
    }
    if (!domain.empty() && domain.back() == '.') domain.dropBack();
    *out = domain.release();
    // A comment is handed out only if no domain text follows it: "b (Joe)" gives "Joe", while
    // "(Joe) b" gives none. The texts of several comments are joined without a blank.
    if (comment != nullptr && !domainAfterComment) *comment = comments.release();
    const char stop = takeStop(p);
    *position = p;
    return stop;
}

// Takes ownership of name, adl, mailbox and host, which must come from malloc or be null, and
// frees them if no record can be made; the caller must not touch them afterwards. source is merely
// copied, without the separators around it.
void addr_append(mail_addr** head, mail_addr** tail, char* name, char* adl, char* mailbox,
                 char* host, const char* source, unsigned long sourceLength, bool bad,
                 GroupInfo group) {
    auto* record = static_cast<mail_addr*>(std::calloc(1, sizeof(mail_addr)));
    char* text = nullptr;
    if (record != nullptr && source != nullptr) {
        text = strdup(utils::trim(std::string(source, sourceLength), " \t,;").c_str());
    }
    if (record == nullptr || (source != nullptr && text == nullptr)) {
        std::free(record);
        std::free(name);
        std::free(adl);
        std::free(mailbox);
        std::free(host);
        return;
    }
    // Settled before the placeholder host goes in, because afterwards a missing domain could not
    // be told from a given one.
    record->valid =
        !bad && mailbox != nullptr && host != nullptr && source != nullptr && sourceLength > 0;
    if (host == nullptr) host = strdup(kUnspecifiedDomain);
    record->name = name;
    record->adl = adl;
    record->mailbox = mailbox;
    record->host = host;
    record->text = text;
    record->group = group;
    if (*tail != nullptr) {
        (*tail)->next = record;
    } else {
        *head = record;
    }
    *tail = record;
}

// Adds the addresses in text to the list passed in, if there is one, and returns its head. Each
// pass either takes a stop character or reaches the end of the text, so the loop ends on any
// input.
mail_addr* mail_addr_parse(const char* text, mail_addr** list) {
    mail_addr* head = list != nullptr ? *list : nullptr;
    mail_addr* tail = head;
    while (tail != nullptr && tail->next != nullptr) tail = tail->next;
    const char* p = text != nullptr ? text : "";
    const char* start = p;
    int depth = 0;
    while (*p != '\0') {
        // Fixed before this address is read, so the member whose ";" closes the group still counts
        // as a member.
        const GroupInfo group = depth > 0 ? kGroupMember : kNotInGroup;
        // start and p are captured by reference: at the time of the call p is already past the
        // address, so the source text runs from start through its stop character.
        auto append = [&](char* name, char* adl, char* mailbox, char* host, bool bad,
                          GroupInfo as) {
            addr_append(&head, &tail, name, adl, mailbox, host, start,
                        static_cast<unsigned long>(p - start), bad, as);
        };
        char* phrase = nullptr;
        // ":" is a stop only outside a group and ";" only inside one, so groups do not nest and
        // depth stays 0 or 1.
        const char stop = parse_phrase(&p, &phrase, depth > 0 ? ",@<;" : ",@<:");
        if (stop == '<') {
            char* local = nullptr;
            char* route = nullptr;
            char stopLocal = parse_phrase(&p, &local, "@>");
            bool done = false;
            if (stopLocal == '@' && local == nullptr) {
                // Steps back onto the "@" that parse_phrase took, as readRoute keeps it. In
                // "<@r:a@b>" the route is "@r", and after the ":" the mailbox "a" is read anew.
                --p;
                route = readRoute(p);
                if (*p != ':') {
                    skipPastAngle(p);
                    append(phrase, route, nullptr, nullptr, false, group);
                    done = true;
                } else {
                    ++p;
                    stopLocal = parse_phrase(&p, &local, "@>");
                }
            }
            if (!done && stopLocal == '@') {
                char* domain = nullptr;
                const char stopDomain = parse_domain(&p, &domain, nullptr);
                // A missing ">" at the end of the text is tolerated; any other stop, such as the
                // ":" in "<a@b:c>", marks the record bad and drops the rest of the brackets.
                const bool bad = stopDomain != '>' && stopDomain != '\0';
                if (bad) skipPastAngle(p);
                append(phrase, route, local, domain, bad, group);
            } else if (!done) {
                append(phrase, route, local, nullptr, false, group);
            }
        } else if (stop == '@') {
            char* domain = nullptr;
            char* comment = nullptr;
            const char stopDomain = parse_domain(&p, &domain, &comment);
            // The phrase before a bare "@" is the mailbox, and a closing comment serves as the
            // name: "a@b (Joe)" is named "Joe".
            append(comment, nullptr, phrase, domain, false, group);
            if (stopDomain == ';') depth = 0;  // "g: a@b;" ends the group here
        } else if (stop == ':') {
            if (phrase != nullptr) append(nullptr, nullptr, phrase, nullptr, false, kGroupName);
            ++depth;
        } else {
            // A null phrase means a separator with nothing before it, such as the comma after
            // "<a@b>", and makes no record.
            if (phrase != nullptr) append(nullptr, nullptr, phrase, nullptr, false, group);
            if (stop == ';') depth = 0;
        }
        start = p;
    }
    if (list != nullptr) *list = head;
    return head;
}

void mail_addr_free(mail_addr* list) {
    while (list != nullptr) {
        // Read before the record is freed, as the link lies inside it.
        mail_addr* next = list->next;
        std::free(list->name);
        std::free(list->adl);
        std::free(list->mailbox);
        std::free(list->host);
        std::free(list->text);
        std::free(list);
        list = next;
    }
}

// Appends to the string already in dst, so a fresh buffer must start with a NUL; one without a NUL
// within dstSize is left alone.
void mail_addr_string(const mail_addr* list, char* dst, unsigned long dstSize, bool decode) {
    if (dst == nullptr || dstSize == 0) return;
    unsigned long used = strnlen(dst, dstSize);
    if (used == dstSize) return;
    for (const mail_addr* address = list; address != nullptr; address = address->next) {
        char printed[kPrintBuffer];
        const char* host = address->host != nullptr ? address->host : "";
        int length;
        if (address->name == nullptr) {
            length =
                address->mailbox != nullptr
                    ? utils::snprintfx(printed, sizeof printed, "%s@%s", address->mailbox, host)
                    : utils::snprintfx(printed, sizeof printed, "%s", host);
        } else {
            const std::string name = decode ? decodeMimeHeader(address->name) : address->name;
            const bool withMailbox = address->mailbox != nullptr;
            length =
                utils::snprintfx(printed, sizeof printed, "\"%s\" <%s%s%s>", name.c_str(),
                                 withMailbox ? address->mailbox : "", withMailbox ? "@" : "", host);
        }
        const unsigned long separator = used > 0 ? 2 : 0;
        // Counts the separator and the closing NUL: with "a@b" in dst, "c@d" needs 3 + 2 + 3 + 1 =
        // 9 bytes. The first address that does not fit ends the output, so later, shorter ones are
        // not tried.
        if (used + separator + static_cast<unsigned long>(length) + 1 > dstSize) return;
        if (separator != 0) std::memcpy(dst + used, ", ", 2);
        std::memcpy(dst + used + separator, printed, static_cast<std::size_t>(length));
        used += separator + static_cast<unsigned long>(length);
        dst[used] = '\0';
    }
}

// Unlike mail_addr_string, leaves encoded words in the name as they are and puts the address in
// angle brackets even without a name. An unmet requirement in flags gives an empty string.
std::string getStrAddress(const mail_addr* address, int flags) {
    if (address == nullptr || ((flags & kAddressNeedsMailbox) && address->mailbox == nullptr) ||
        ((flags & kAddressNeedsHost) && address->host == nullptr)) {
        return std::string();
    }
    std::string printed;
    if ((flags & kAddressWithName) && address->name != nullptr) {
        printed = std::string("\"") + address->name + "\"";
    }
    if (address->mailbox != nullptr || address->host != nullptr) {
        if (!printed.empty()) printed += ' ';
        printed += '<';
        if (address->mailbox != nullptr) {
            printed += address->mailbox;
            printed += '@';
        }
        if (address->host != nullptr) printed += address->host;
        printed += '>';
    }
    return printed;
}

}  // namespace lumvo::mime
