/*
 * Converts text between charsets through KIconv and adds what the library lacks: modified UTF-7
 * mailbox names, the bytes cp1252 leaves undefined, and a choice between skipping bad input and
 * failing on it. The string convert picks a path and passes the bytes to convertWith, which works
 * in chunks and ends with a flush. The buffer convert hands out that result in pieces from
 * pending_. Lossy conversions add up in irreversible_, which the stricter free functions check
 * after converting. The final function stands apart and drives KIconv directly.
 */
#include "charset/CharsetConverter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "charset/Charsets.h"

namespace lumvo::utils {
namespace {

constexpr std::size_t kChunkSize = 1024;
// Six times a chunk: more than any charset needs for 1024 input bytes.
constexpr std::size_t kOutputSize = 6 * kChunkSize;
// A character cut at the end of a chunk leaves at most this many bytes.
constexpr unsigned long kMaxCutCharacter = 5;
constexpr std::size_t kMaxMessage = 254;

// Bytes that cp1252 leaves undefined; ISO-8859-1 has C1 controls there.
bool isCp1252Gap(unsigned char byte) {
    return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

// Whether the library reads `name` as cp1252: under any of its three names,
// spelled as the library still takes them (any case; characters other than
// letters, digits and "-_.:" ignored; a "," or "/" ends the name).
bool namesCp1252(const std::string& name) {
    std::string bare;
    for (char c : name) {
        if (c == '/' || c == ',') break;
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
            c == ':') {
            bare += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    // The comparison is with the whole reduced name: "Windows-1252//TRANSLIT" becomes
    // "WINDOWS-1252" and matches, while "windows 1252" loses its space and does not.
    return bare == "CP1252" || bare == "WINDOWS-1252" || bare == "MS-ANSI";
}

bool hasCp1252Gap(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return isCp1252Gap(static_cast<unsigned char>(c)); });
}

}  // namespace

CharsetConverter::CharsetConverter(const char* from, const char* to, bool throwOnOpenFailure,
                                   bool lenient)
    : lenient_(lenient),
      throwOnOpenFailure_(throwOnOpenFailure),
      utf7_(lenient, throwOnOpenFailure) {
    std::string source = from ? from : "";
    std::string target = to ? to : "";
    // Has to run before the names are used, since it rewrites both into what the library can open
    // and sets the UTF-7 flags.
    assimilateUtf7Imap(source, target);
    // Kept with its suffix, so that the pivot opened later writes the same target in the same way.
    target_ = target;
    unitSize_ = charsetUnitSize(source);
    fromCp1252_ = namesCp1252(source);
    // Without throwOnOpenFailure the object is still built but not open; convert then returns
    // false, and callers test isOpen first. The message quotes the caller's names, not the
    // rewritten ones.
    if (!iconv_.open(target.c_str(), source.c_str()) && throwOnOpenFailure_) {
        std::string message = std::string("CharsetConverter: failed to initialize string ") +
                              "conversion from \"" + (from ? from : "") + "\" encoding to \"" +
                              (to ? to : "") + "\" encoding";
        if (message.size() > kMaxMessage) message.resize(kMaxMessage);
        throw std::runtime_error(message);
    }
}

CharsetConverter::~CharsetConverter() = default;

void CharsetConverter::assimilateUtf7Imap(std::string& from, std::string& to) {
    if (Utf7ImapConverter::isUtf7Imap(to)) {
        // The library writes its own charset, and convertWith then encodes that output as modified
        // UTF-7. The suffix asks iconv to leave out characters the target cannot hold.
        to = std::string(Utf7ImapConverter::libraryCharset) + "//IGNORE";
        toUtf7_ = true;
    } else {
        to += "//IGNORE";
    }
    if (Utf7ImapConverter::isUtf7Imap(from)) {
        from = Utf7ImapConverter::libraryCharset;
        fromUtf7_ = true;
    }
}

void CharsetConverter::reset() {
    // A leftover remainder would make the next buffer convert hand out old text instead of
    // converting its input.
    pending_.clear();
    irreversible_ = 0;
}

bool CharsetConverter::convert(const std::string& in, std::string& out) {
    if (!iconv_.isOpen()) return false;
    out.clear();
    if (out.capacity() < 2 * in.size()) out.reserve(2 * in.size());
    if (in.empty()) return true;
    irreversible_ = 0;
    if (fromUtf7_) {
        std::string encoded = in;
        std::string decoded;
        Utf7ImapConverter::utf7imap_table table;
        // The text is first decoded to the library charset, which is also the source iconv_ was
        // opened with, so the second step is an ordinary conversion. Losses of both steps go into
        // the same count.
        irreversible_ += utf7_.fromUtf7Imap(encoded, decoded, table, true);
        return convertWith(iconv_, decoded, unitSize_, out);
    }
    // The detour through UCS-4 is taken just for texts that contain one of the undefined bytes;
    // other cp1252 text goes straight to iconv_.
    if (fromCp1252_ && hasCp1252Gap(in)) {
        // Opened at the first need and kept for later calls. If opening fails it stays closed, and
        // the text falls through to the plain conversion below.
        if (!pivot_) {
            pivot_ = std::make_unique<KIconv>();
            pivot_->open(target_.c_str(), cp::UCS_4_LE.c_str());
        }
        std::string ucs4;
        // The unit size is 4 because the input is now UCS-4, whatever the size of the source
        // charset.
        if (pivot_->isOpen() && decodeCp1252(in, ucs4)) return convertWith(*pivot_, ucs4, 4, out);
    }
    return convertWith(iconv_, in, unitSize_, out);
}

bool CharsetConverter::convertWith(KIconv& iconv, const std::string& input, std::size_t unitSize,
                                   std::string& out) {
    Utf7ImapConverter::utf7imap_table table;
    char buffer[kOutputSize];
    bool result = true;
    std::size_t pos = 0;
    while (pos < input.size()) {
        std::size_t chunk = std::min(kChunkSize, input.size() - pos);
        const char* in = input.data() + pos;
        unsigned long inLeft = chunk;
        char* next = buffer;
        unsigned long outLeft = sizeof buffer;
        int step = iconv.vqiconv(&in, &inLeft, &next, &outLeft);
        int error = step == -1 ? iconv.get_error() : 0;
        std::size_t consumed = chunk - inLeft;
        bool more = pos + chunk < input.size();
        // Bad or cut input is dealt with below; other errors end the loop, and what this chunk
        // produced is dropped.
        if (step == -1 && error != EILSEQ && error != EINVAL) {
            result = false;
            break;
        }
        // Output is kept before the error is looked at, because the characters ahead of a bad one
        // were converted properly.
        auto produced = static_cast<unsigned long>(next - buffer);
        if (toUtf7_) {
            utf7_.convertToUtf7Imap(buffer, produced, out, table);
        } else {
            out.append(buffer, produced);
        }
        if (step != -1) {
            // A successful step is the number of characters converted in a way that cannot be
            // reversed.
            irreversible_ += step;
            pos += chunk;
            continue;
        }
        // If a full chunk of 1024 bytes ends two bytes into a three-byte character, inLeft is 2
        // and pos moves on by 1022, so the next chunk starts with the whole character. The limit
        // also guarantees progress: at least 1019 bytes are consumed each time.
        if (error == EINVAL && inLeft <= kMaxCutCharacter && more) {
            pos += consumed;  // the cut character begins the next chunk
            continue;
        }
        if (!lenient_) {
            result = false;
            break;
        }
        // An incomplete last character is left out; an "incomplete" run
        // longer than any character is skipped like an invalid one.
        if (error == EINVAL && !more && inLeft <= kMaxCutCharacter) break;
        // Skipping a whole unit keeps wide charsets aligned: a bad 2-byte unit is passed over by 2
        // bytes, not 1. The minimum keeps pos from running past the chunk.
        pos += consumed + std::min<std::size_t>(unitSize, inLeft);
    }
    // Also after a failure: the text handed out must end in the initial
    // shift state and outside a modified UTF-7 run, and the next convert
    // must start from there.
    unsigned long left = sizeof buffer;
    // flushWith lowers left to the room that remains, so the bytes written are the buffer size
    // less left.
    if (flushWith(iconv, buffer, left, table) == 0) {
        out.append(buffer, sizeof buffer - left);
    } else {
        result = false;
    }
    // Comes after the flushed bytes are appended, because those may still belong to the open UTF-7
    // run that is closed here.
    if (toUtf7_) Utf7ImapConverter::flushTable(table, out);
    return result;
}

int CharsetConverter::flushIconv(char* buffer, unsigned long& left,
                                 Utf7ImapConverter::utf7imap_table& table) {
    return flushWith(iconv_, buffer, left, table);
}

int CharsetConverter::flushWith(KIconv& iconv, char* buffer, unsigned long& left,
                                Utf7ImapConverter::utf7imap_table& table) {
    char* next = buffer;
    unsigned long room = left;
    // A call without input makes iconv write whatever returns the target to its initial shift
    // state and resets the descriptor for the next text.
    int step = iconv.vqiconv(nullptr, nullptr, &next, &room);
    if (step == -1) {
        int error = iconv.get_error();
        // Zero means success to the caller, so a failure that carries no error code still has to
        // return something else.
        return error > 0 ? error : EBADF;
    }
    irreversible_ += step;
    unsigned long written = left - room;
    // The flushed bytes are in the library charset and need the same encoding as the text before
    // them, with the same table so that an open run continues. Encoded text can be longer, so it
    // goes through its own string and is copied back if it fits.
    if (toUtf7_ && written > 0) {
        std::string encoded;
        utf7_.toUtf7Imap(buffer, written, encoded, table);
        if (encoded.size() > left) return E2BIG;
        std::memcpy(buffer, encoded.data(), encoded.size());
        written = encoded.size();
    }
    left -= written;
    return 0;
}

bool CharsetConverter::decodeCp1252(const std::string& in, std::string& ucs4) {
    KIconv decoder;
    if (!decoder.open(cp::UCS_4_LE.c_str(), "cp1252")) return false;
    ucs4.reserve(4 * in.size());
    std::size_t pos = 0;
    while (pos < in.size()) {
        char buffer[4 * kChunkSize];
        const char* next = in.data() + pos;
        unsigned long inLeft = in.size() - pos;
        char* out = buffer;
        unsigned long outLeft = sizeof buffer;
        int step = decoder.vqiconv(&next, &inLeft, &out, &outLeft);
        int error = step == -1 ? decoder.get_error() : 0;
        ucs4.append(buffer, static_cast<std::size_t>(out - buffer));
        std::size_t done = static_cast<std::size_t>(next - in.data());
        if (step != -1) return true;
        // The buffer holds 1024 characters, so 3000 plain bytes take rounds of 1024, 1024 and 952.
        // Requiring done to pass pos prevents an endless loop when nothing was consumed.
        if (error == E2BIG && done > pos) {
            pos = done;
            continue;
        }
        auto byte = static_cast<unsigned char>(in[done]);
        // An error at a byte that is not one of the five gaps gives up, and the caller falls back
        // to the direct conversion.
        if (error != EILSEQ || !isCp1252Gap(byte)) return false;
        // Byte 0x81 becomes 81 00 00 00, which is U+0081 in little-endian UCS-4: the C1 control
        // ISO-8859-1 has at that place.
        ucs4 += static_cast<char>(byte);
        ucs4.append(3, '\0');
        pos = done + 1;
    }
    return true;
}

bool CharsetConverter::convert(const char** in, unsigned long& inLength, char** out,
                               unsigned long& outLength) {
    if (!iconv_.isOpen()) return false;
    std::memset(*out, 0, outLength);
    if (inLength == 0) return true;
    bool result = true;
    // Converts once and then drains: a result of 2500 bytes with room for 1000 takes three calls
    // giving 1000, 1000 and 500. Until the last one the input is reported as unconsumed, so the
    // caller passes the same input again.
    if (pending_.empty()) result = convert(std::string(*in, inLength), pending_);
    std::size_t count = std::min<std::size_t>(outLength, pending_.size());
    std::memcpy(*out, pending_.data(), count);
    pending_.erase(0, count);
    // outLength comes back as the room left in the buffer, not as the number of bytes written.
    outLength -= count;
    if (pending_.empty()) {
        *in += inLength;
        inLength = 0;
    }
    return result;
}

bool charsetRecode(const std::string& from, const std::string& to, const std::string& in,
                   std::string& out, bool lenient) {
    CharsetConverter converter(from.c_str(), to.c_str(), false, lenient);
    return converter.isOpen() && converter.convert(in, out);
}

bool charsetRecode(const std::string& from, const std::string& to,
                   std::string::const_iterator begin, std::string::const_iterator end,
                   std::string& out, bool lenient) {
    out.clear();
    // An empty range succeeds before the charset names are looked at.
    if (begin == end) return true;
    return charsetRecode(from, to, std::string(begin, end), out, lenient);
}

bool charsetRecode(const std::string& from, const std::string& to, const char* in,
                   unsigned long& inLength, char* out, unsigned long& outLength, bool lenient) {
    CharsetConverter converter(from.c_str(), to.c_str(), false, lenient);
    if (!converter.isOpen()) return false;
    std::string result;
    bool converted = converter.convert(std::string(in, inLength), result);
    // This converter is gone after the call, so a result that does not fit
    // could never be handed out in pieces.
    if (result.size() > outLength) return false;
    std::memset(out, 0, outLength);
    std::memcpy(out, result.data(), result.size());
    // As in the buffer convert, this is the room left over. On the early returns above, both
    // lengths keep the caller's values.
    outLength -= result.size();
    inLength = 0;
    return converted;
}

std::unique_ptr<CharsetConverter> openRemapped(const std::string& from, const std::string& to,
                                               bool lenient, std::string* mapped) {
    std::unique_ptr<CharsetConverter> converter;
    std::string name;
    remapCharset(name, from, [&](const std::string& tried) {
        converter = std::make_unique<CharsetConverter>(tried.c_str(), to.c_str(), false, lenient);
        // A modified UTF-7 name ends the search even if its converter did not open, since the name
        // itself is recognised.
        return converter->isOpen() || Utf7ImapConverter::isUtf7Imap(tried);
    });
    // If no tried name opened, a converter is built from the name remapCharset settled on. The
    // caller thus gets an object in either case, but still has to test isOpen.
    if (!converter || !converter->isOpen()) {
        converter = std::make_unique<CharsetConverter>(name.c_str(), to.c_str(), false, lenient);
    }
    if (mapped) *mapped = name;
    return converter;
}

bool charsetRecodeWithRemap(const std::string& from, const std::string& to, const std::string& in,
                            std::string& out, bool lenient) {
    auto converter = openRemapped(from, to, lenient);
    return converter->isOpen() && converter->convert(in, out) &&
           converter->irreversibleCount() == 0;
}

bool charsetRecodeReversible(const std::string& from, const std::string& to, const std::string& in,
                             std::string& out) {
    CharsetConverter converter(from.c_str(), to.c_str(), false, false);
    // Strict mode stops at invalid input, and the count catches characters that were converted but
    // cannot be turned back.
    return converter.isOpen() && converter.convert(in, out) && converter.irreversibleCount() == 0;
}

bool convertCharset(const std::string& from, const std::string& to, const std::string& in,
                    std::string& out) {
    return charsetRecodeReversible(from, to, in, out);
}

bool unicodeToCharset(const std::string& charset, const std::string& in, std::string& out,
                      bool lenient) {
    return charsetRecode(cp::UNICODE2, charset, in, out, lenient);
}

bool charsetToUnicode(const std::string& charset, const std::string& in, std::string& out,
                      bool lenient) {
    return charsetRecode(charset, cp::UNICODE2, in, out, lenient);
}

bool platformUnicodeToCharset(const std::string& charset, const std::string& in, std::string& out,
                              bool lenient) {
    return charsetRecode(cp::UNICODE_CURRENT_OS, charset, in, out, lenient);
}

bool charsetToPlatformUnicode(const std::string& charset, const std::string& in, std::string& out,
                              bool lenient) {
    return charsetRecode(charset, cp::UNICODE_CURRENT_OS, in, out, lenient);
}

int charsetRecode(const char* from, const char* to, const char* in, unsigned long inLength,
                  char* out, unsigned long* outLength, unsigned long* inLeft) {
    KIconv iconv;
    // The names go to the library unchanged: no "//IGNORE" is added and modified UTF-7 gets no
    // special treatment.
    if (!iconv.open(to, from)) {
        *inLeft = inLength;
        return 1;
    }
    const char* next = in;
    unsigned long left = inLength;
    char* written = out;
    unsigned long room = *outLength;
    int step = iconv.vqiconv(&next, &left, &written, &room);
    *inLeft = left;
    // The flush is tried after a complete conversion and can itself run out of room, which gives 3
    // with no input left.
    if (step != -1) step = iconv.vqiconv(nullptr, nullptr, &written, &room);
    int error = step == -1 ? iconv.get_error() : 0;
    *outLength = static_cast<unsigned long>(written - out);
    // The lengths are set on failure too, so the caller can see how far it got. Here outLength is
    // the number of bytes written, unlike in the converter's own buffer convert.
    if (step != -1) return 0;
    switch (error) {
        case EILSEQ:
            return 2;
        case E2BIG:
            return 3;
        // A character cut off at the end is reported, not left out, and inLeft counts its bytes so
        // that the caller can supply the rest.
        case EINVAL:
            return 4;
        default:
            return 5;
    }
}

}  // namespace lumvo::utils
