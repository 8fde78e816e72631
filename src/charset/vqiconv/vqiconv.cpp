// The run-time iconv library over the C library's iconv.
//
// glibc's "//IGNORE" does not behave as the converters expect: it reports
// -1/EILSEQ whenever it skipped anything and may stop early, so a caller
// cannot tell a skipped character from invalid input. Each descriptor
// therefore holds two C-library descriptors, source to UCS-4LE and UCS-4LE to
// target, and converts one source character at a time: invalid or
// incomplete input is reported at the byte where it starts, and a character
// the target cannot hold is left out (and counted) when "//IGNORE" was asked
// for. The first call on a new descriptor first tries its whole input in two
// C-library calls; only when that meets anything but clean input does it
// start over, character by character, on a new pair.
#include "vqiconv.h"

#include <iconv.h>
#include <strings.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#ifdef VQICONV_FAULT_INJECTION
#include <vector>
#endif

#define VQICONV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One source character decodes to one UCS-4 character, rarely two (a few
// East Asian charsets have sequences for a base and a combining mark).
constexpr size_t kUnitBytes = 4;
constexpr size_t kMaxGroupBytes = 4 * kUnitBytes;
// Source bytes offered to the decoder for one character: the C library
// decodes all it is given before it finds that only one character fits.
constexpr size_t kDecodeWindow = 16;
// Room for the target bytes of one group, escape sequences included.
constexpr size_t kMaxEncodedBytes = 256;

const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

thread_local int lastError = 0;

size_t fail(int error) {
    lastError = error;
    errno = error;
    return static_cast<size_t>(-1);
}

struct Descriptor {
    iconv_t decoder = kNoIconv;
    iconv_t encoder = kNoIconv;
    bool ignore = false;
    // A group already decoded and encoded that the caller's output could not
    // take: the encoder's state has moved past it, so its bytes are kept and
    // written first when the caller comes back with the same input.
    bool carry = false;
    size_t carrySource = 0;
    size_t carryIrreversible = 0;
    size_t carryLength = 0;
    char carryBytes[kMaxEncodedBytes];
    // Irreversible conversions of calls that ended in an error, which cannot
    // report them: given with the next call that succeeds, so that the total
    // of a conversion is right.
    size_t deferred = 0;
    // Source bytes consumed since opening (where injected faults are placed).
    size_t consumed = 0;
    // The names the pair was opened with, and whether it is still as opened:
    // the one state a pair can be brought back to, by opening it again (a
    // reset one keeps the byte order it read from a UTF-16 or UTF-32 text's
    // byte-order mark, and reads the next text's mark as a character).
    std::string source;
    std::string target;
    bool untouched = true;

    ~Descriptor() {
        if (decoder != kNoIconv) iconv_close(decoder);
        if (encoder != kNoIconv) iconv_close(encoder);
    }
};

// Splits "name//SUFFIX//..." into the bare name and whether IGNORE was among
// the suffixes; other suffixes (TRANSLIT) stay on the name.
std::string parseName(const char* name, bool* ignore) {
    std::string text(name);
    size_t cut = text.find("//");
    if (cut == std::string::npos) return text;
    std::string base = text.substr(0, cut);
    std::string kept;
    while (cut != std::string::npos) {
        size_t next = text.find("//", cut + 2);
        std::string suffix =
            text.substr(cut + 2, next == std::string::npos ? std::string::npos : next - cut - 2);
        if (strcasecmp(suffix.c_str(), "IGNORE") == 0) {
            if (ignore) *ignore = true;
        } else if (!suffix.empty()) {
            kept += "//" + suffix;
        }
        cut = next;
    }
    return base + kept;
}

#ifdef VQICONV_FAULT_INJECTION
struct Fault {
    size_t offset;
    int error;
};
std::mutex faultLock;
std::vector<Fault> faults;

// The nearest armed fault inside [from, from + length): its distance from
// `from` and its error number (0 when there is none).
size_t nearestFault(size_t from, size_t length, int* error) {
    std::lock_guard<std::mutex> guard(faultLock);
    size_t best = length;
    *error = 0;
    for (const Fault& fault : faults) {
        if (fault.offset >= from && fault.offset - from < best) {
            best = fault.offset - from;
            *error = fault.error;
        }
    }
    return best;
}

void disarm(size_t offset) {
    std::lock_guard<std::mutex> guard(faultLock);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->offset == offset) {
            faults.erase(it);
            return;
        }
    }
}
#endif

// The C library unloads a converter module soon after its last descriptor
// closes (once two other modules have been let go) and loads it again at
// the next open: with the mix of charsets in mail, that is a dlopen and a
// dlclose for nearly every conversion. One idle descriptor per charset name
// keeps its module loaded; every conversion still gets a new pair of its
// own, since a used one cannot be made as good as new (see Descriptor).
class ModuleAnchors {
public:
    ~ModuleAnchors() {
        for (auto& held : held_) iconv_close(held.second);
    }

    // Best effort: a name that cannot be held converts all the same.
    void hold(const std::string& name) noexcept {
        try {
            std::lock_guard<std::mutex> guard(lock_);
            if (held_.size() >= kMaxNames || held_.count(name)) return;
            iconv_t anchor = iconv_open("UCS-4LE", name.c_str());
            if (anchor == kNoIconv) anchor = iconv_open(name.c_str(), "UCS-4LE");
            if (anchor != kNoIconv && !held_.emplace(name, anchor).second) iconv_close(anchor);
        } catch (...) {
        }
    }

private:
    // Enough for every charset a mail store uses; names past it convert as
    // before, only slower.
    static constexpr size_t kMaxNames = 64;
    std::mutex lock_;
    std::map<std::string, iconv_t> held_;
};

ModuleAnchors anchors;

void advance(Descriptor& d, const char** in, size_t* inLeft, size_t count) {
    *in += count;
    *inLeft -= count;
    d.consumed += count;
}

size_t flush(Descriptor& d, char** out, size_t* outLeft) {
    d.untouched = false;
    d.carry = false;
    size_t irreversible = d.deferred;
    d.deferred = 0;
    iconv(d.decoder, nullptr, nullptr, nullptr, nullptr);
    if (out && *out && outLeft) {
        if (iconv(d.encoder, nullptr, nullptr, out, outLeft) == static_cast<size_t>(-1)) {
            int error = errno;
            d.deferred = irreversible;
            return fail(error);
        }
    } else {
        iconv(d.encoder, nullptr, nullptr, nullptr, nullptr);
    }
    return irreversible;
}

// The C library reads UTF-8 and UCS-4 up to 0x7FFFFFFF; what is not a
// Unicode character is invalid input.
bool validUnits(const char* units, size_t length) {
    for (size_t at = 0; at + kUnitBytes <= length; at += kUnitBytes) {
        const auto* u = reinterpret_cast<const unsigned char*>(units + at);
        uint32_t code = u[0] | (u[1] << 8) | (u[2] << 16) | (uint32_t{u[3]} << 24);
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    }
    return true;
}

// Converts until the input ends (0) or an error stops it (-1, errno set);
// adds the irreversible conversions made to `irreversible` either way.
size_t convertSome(Descriptor& d, const char** in, size_t* inLeft, char** out, size_t* outLeft,
                   size_t& irreversible) {
    while (*inLeft > 0) {
        size_t available = *inLeft;
#ifdef VQICONV_FAULT_INJECTION
        int fault = 0;
        size_t before = nearestFault(d.consumed, available, &fault);
        if (fault) {
            if (before == 0) {
                disarm(d.consumed);
                return fail(fault);
            }
            available = before;
        }
#endif
        if (d.carry) {
            if (d.carrySource <= available) {
                if (d.carryLength > *outLeft) return fail(E2BIG);
                memcpy(*out, d.carryBytes, d.carryLength);
                *out += d.carryLength;
                *outLeft -= d.carryLength;
                irreversible += d.carryIrreversible;
                d.carry = false;
                advance(d, in, inLeft, d.carrySource);
                continue;
            }
            d.carry = false;  // The caller did not come back with the same input.
        }

        char units[kMaxGroupBytes];
        size_t capacity = kUnitBytes;
        size_t window = available < kDecodeWindow ? available : kDecodeWindow;
        const char* source;
        size_t sourceLeft, produced, result;
        int error;
        for (;;) {
            source = *in;
            sourceLeft = window;
            char* unitOut = units;
            size_t unitLeft = capacity;
            result =
                iconv(d.decoder, const_cast<char**>(&source), &sourceLeft, &unitOut, &unitLeft);
            error = errno;
            produced = capacity - unitLeft;
            bool none = result == static_cast<size_t>(-1) && produced == 0 && source == *in;
            if (none && error == E2BIG && capacity < kMaxGroupBytes) {
                capacity = kMaxGroupBytes;
                continue;
            }
            if (none && error == EINVAL && window < available) {
                window = available;  // a character longer than the window
                continue;
            }
            break;
        }
        size_t used = window - sourceLeft;
        if (produced == 0) {
            // Escape sequences and byte-order marks change state only.
            advance(d, in, inLeft, used);
            if (result != static_cast<size_t>(-1)) continue;
            if (error == E2BIG && used > 0) continue;
            if (error == EINVAL && window < available) continue;  // cut by the window
#ifdef VQICONV_FAULT_INJECTION
            if (fault && error == EINVAL) {
                // The fault cut a character: it fires where that begins.
                disarm(d.consumed + (window - used));
                return fail(fault);
            }
#endif
            return fail(error == EINVAL ? EINVAL : EILSEQ);
        }
        if (!validUnits(units, produced)) return fail(EILSEQ);
        if (result != static_cast<size_t>(-1)) irreversible += result;

        char bytes[kMaxEncodedBytes];
        size_t length = 0;
        size_t skipped = 0;
        for (size_t at = 0; at + kUnitBytes <= produced; at += kUnitBytes) {
            const char* unit = units + at;
            size_t unitLeft = kUnitBytes;
            char* target = bytes + length;
            size_t targetLeft = sizeof bytes - length;
            size_t encoded =
                iconv(d.encoder, const_cast<char**>(&unit), &unitLeft, &target, &targetLeft);
            int encodeError = errno;
            length = static_cast<size_t>(target - bytes);
            if (encoded == static_cast<size_t>(-1)) {
                if (encodeError == EILSEQ && d.ignore) {
                    ++skipped;
                    continue;
                }
                return fail(EILSEQ);
            }
            skipped += encoded;
        }
        if (length > *outLeft) {
            d.carry = true;
            d.carrySource = used;
            d.carryIrreversible = skipped;
            d.carryLength = length;
            memcpy(d.carryBytes, bytes, length);
            return fail(E2BIG);
        }
        memcpy(*out, bytes, length);
        *out += length;
        *outLeft -= length;
        irreversible += skipped;
        advance(d, in, inLeft, used);
    }
    return 0;
}

// Replaces the pair by a new one of the same names; false, the descriptor
// then refusing every call, when the C library cannot open one now.
bool reopen(Descriptor& d) {
    iconv_t decoder = iconv_open("UCS-4LE", d.source.c_str());
    iconv_t encoder = decoder == kNoIconv ? kNoIconv : iconv_open(d.target.c_str(), "UCS-4LE");
    iconv_close(d.decoder);
    iconv_close(d.encoder);
    if (encoder == kNoIconv && decoder != kNoIconv) {
        iconv_close(decoder);
        decoder = kNoIconv;
    }
    d.decoder = decoder;
    d.encoder = encoder;
    return encoder != kNoIconv;
}

// Room enough that a whole input rarely overflows the output: four bytes a
// source byte, as UTF-8 takes to UCS-4.
constexpr size_t kWholeRoomFactor = 4;

// The whole input through the pair in a few C-library calls, which gives what
// the character-by-character conversion gives when every character converts.
// True when all of it converted; otherwise nothing is taken or written, and
// the pair has moved on.
bool convertWhole(Descriptor& d, const char** in, size_t* inLeft, char** out, size_t* outLeft,
                  size_t& irreversible) {
    const char* source = *in;
    size_t sourceLeft = *inLeft;
    char* target = *out;
    size_t targetLeft = *outLeft;
    size_t count = 0;
    bool clean = true;
    while (clean && sourceLeft > 0) {
        char units[4096];
        char* unitOut = units;
        size_t unitLeft = sizeof units;
        size_t decoded =
            iconv(d.decoder, const_cast<char**>(&source), &sourceLeft, &unitOut, &unitLeft);
        size_t produced = sizeof units - unitLeft;
        if (decoded == static_cast<size_t>(-1)) {
            clean = errno == E2BIG && produced > 0;
        } else {
            count += decoded;
        }
        clean = clean && validUnits(units, produced);
        const char* unitIn = units;
        size_t encoded =
            clean ? iconv(d.encoder, const_cast<char**>(&unitIn), &produced, &target, &targetLeft)
                  : 0;
        clean = clean && encoded != static_cast<size_t>(-1);
        if (clean) count += encoded;
    }
    if (!clean) return false;
    advance(d, in, inLeft, *inLeft);
    *out = target;
    *outLeft = targetLeft;
    irreversible += count;
    return true;
}

bool mayConvertWhole(Descriptor& d, size_t inLeft, size_t outLeft) {
    if (!d.untouched) return false;
    if (d.source.find("//") != std::string::npos || d.target.find("//") != std::string::npos) {
        return false;  // transliteration may read several characters at once
    }
    if (outLeft / kWholeRoomFactor < inLeft) return false;
#ifdef VQICONV_FAULT_INJECTION
    int fault = 0;
    nearestFault(d.consumed, inLeft, &fault);
    if (fault) return false;
#endif
    return true;
}

size_t convert(Descriptor& d, const char** in, size_t* inLeft, char** out, size_t* outLeft) {
    size_t irreversible = 0;
    if (mayConvertWhole(d, *inLeft, *outLeft)) {
        d.untouched = false;
        if (convertWhole(d, in, inLeft, out, outLeft, irreversible)) return irreversible;
        if (!reopen(d)) return fail(ENOMEM);
    }
    d.untouched = false;
    if (convertSome(d, in, inLeft, out, outLeft, irreversible) == static_cast<size_t>(-1)) {
        d.deferred += irreversible;
        return static_cast<size_t>(-1);
    }
    irreversible += d.deferred;
    d.deferred = 0;
    return irreversible;
}

}  // namespace

VQICONV_EXPORT void* vqiconv_open(const char* to, const char* from) {
    void* const none = reinterpret_cast<void*>(-1);
    if (!to || !from) {
        fail(EINVAL);
        return none;
    }
    // Nothing may throw across the C interface.
    try {
        auto d = std::make_unique<Descriptor>();
        std::string target = parseName(to, &d->ignore);
        std::string source = parseName(from, nullptr);
        d->decoder = iconv_open("UCS-4LE", source.c_str());
        if (d->decoder != kNoIconv) d->encoder = iconv_open(target.c_str(), "UCS-4LE");
        if (d->decoder == kNoIconv || d->encoder == kNoIconv) {
            fail(EINVAL);
            return none;
        }
        anchors.hold(source);
        anchors.hold(target);
        d->source = std::move(source);
        d->target = std::move(target);
        return d.release();
    } catch (const std::bad_alloc&) {
        fail(ENOMEM);
        return none;
    }
}

VQICONV_EXPORT size_t vqiconv(void* cd, const char** in, size_t* inLeft, char** out,
                              size_t* outLeft) {
    if (!cd || cd == reinterpret_cast<void*>(-1)) return fail(EBADF);
    Descriptor& d = *static_cast<Descriptor*>(cd);
    if (d.decoder == kNoIconv) return fail(EBADF);
    if (!in || !*in) return flush(d, out, outLeft);
    if (!inLeft || !out || !*out || !outLeft) return fail(EINVAL);
    return convert(d, in, inLeft, out, outLeft);
}

VQICONV_EXPORT int vqiconv_close(void* cd) {
    if (!cd || cd == reinterpret_cast<void*>(-1)) {
        fail(EBADF);
        return -1;
    }
    std::unique_ptr<Descriptor> closing(static_cast<Descriptor*>(cd));
    return 0;
}

VQICONV_EXPORT int vqiconv_get_errno(void) {
    return lastError;
}

#ifdef VQICONV_FAULT_INJECTION
VQICONV_EXPORT void vqiconv_test_fail_at(size_t offset, int error) {
    std::lock_guard<std::mutex> guard(faultLock);
    faults.push_back({offset, error});
}

VQICONV_EXPORT void vqiconv_test_clear_faults(void) {
    std::lock_guard<std::mutex> guard(faultLock);
    faults.clear();
}
#endif
