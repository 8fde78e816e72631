/*
 * Converts text to and from quoted-printable with one decoder template, one encoder template and a
 * stream buffer that keeps its own state. Strings, caller buffers and length counting differ in
 * the sink they hand to the templates, so a rule changed there reaches them all. The encoder
 * measures a whole unit, then decides on a soft break, and only then writes, which keeps a unit on
 * one line. The stream buffer follows its own rules for breaks and for which bytes are encoded.
 * Its writing side lags one byte behind, so the target must outlive it or its end() call.
 */
#include "mime/Quoted.h"

#include <strings.h>

#include <climits>
#include <cstring>

#include "core/CStringFunctions.h"

namespace lumvo::utils {

const char hexNumbers[17] = "0123456789ABCDEF";

namespace {

int hexValue(char c) {
    return hexToNibbleTable[static_cast<unsigned char>(c)];
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// --- Decoding ---------------------------------------------------------------

// Decodes from first until last, a NUL or the sink's end; returns where it
// stopped. Every look-ahead is checked against the end first.
template <class In, class Sink>
In decodeUnits(In first, In last, Sink& sink) {
    auto atEnd = [&last](In p) { return p == last || *p == '\0'; };
    // Each turn writes at most one byte, so this single room() test covers the puts below. Each
    // byte written also uses up at least one input character, which is what lets decodeInto work
    // in place.
    while (!atEnd(first) && sink.room()) {
        if (*first != '=') {
            sink.put(*first);
            ++first;
            continue;
        }
        In next = first;
        ++next;
        if (atEnd(next)) {
            sink.put('=');
            return next;
        }
        In second = next;
        ++second;
        // The digits 4 and 1 give 4 << 4 | 1 = 65, the letter A. With just one digit before the
        // end, the "=" is kept and the digit comes out as ordinary text.
        if (!atEnd(second) && hexValue(*next) >= 0 && hexValue(*second) >= 0) {
            sink.put(static_cast<char>(hexValue(*next) << 4 | hexValue(*second)));
            first = ++second;
            continue;
        }
        In p = next;
        while (!atEnd(p) && isBlank(*p)) ++p;
        if (atEnd(p)) {
            sink.put('=');
            return p;
        }
        if (*p == '\n') {
            first = ++p;
            continue;
        }
        if (*p == '\r') {
            In q = p;
            ++q;
            if (!atEnd(q) && *q == '\n') {
                first = ++q;
                continue;
            }
        }
        sink.put('=');
        first = p;
    }
    return first;
}

struct BufferSink {
    char* out;
    unsigned long size;
    unsigned long written = 0;
    bool room() const { return written < size; }
    void put(char c) { out[written++] = c; }
};

struct CountingSink {
    unsigned long written = 0;
    static bool room() { return true; }
    void put(char) { ++written; }
};

unsigned long decodeInto(char* text, char* out, unsigned long room, unsigned long* consumed) {
    BufferSink sink{out, room};
    const char* stop = decodeUnits<const char*>(text, text + std::strlen(text), sink);
    // Callers pass a room one smaller than the buffer, or the text length when decoding in place,
    // so this index is valid; in place it reaches the original NUL at most.
    out[sink.written] = '\0';
    if (consumed != nullptr) *consumed = static_cast<unsigned long>(stop - text);
    return sink.written;
}

// --- Encoding ---------------------------------------------------------------

bool passesUnchanged(unsigned char c) {
    // Narrower than the format demands: "." is written as "=2E" and "," as "=2C".
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' ||
           c == '*' || c == '+' || c == '-' || c == '/';
}

bool isUtf8Charset(const char* charset) {
    return charset == nullptr || *charset == '\0' || strcasecmp(charset, "utf-8") == 0 ||
           strcasecmp(charset, "utf8") == 0;
}

enum class Kind { Normal, Space, LineEnd };

// One unit of input as the encoder writes it.
struct Unit {
    Kind kind = Kind::Normal;
    long long length = 1;  // input bytes
    long long width = 1;   // output characters
    bool encode = false;
};

struct EncodeOptions {
    long long limit;
    bool utf8Units;
    bool lineEndsAsData;
};

// Looks at p without moving it; p must not be last. The order of the tests matters: a space at the
// end of the input or before a line end fails the second test, drops through to the last case and
// is encoded there, as a tab is.
template <class In>
Unit unitAt(In p, In last, const EncodeOptions& options) {
    const auto c = static_cast<unsigned char>(*p);
    In next = p;
    ++next;
    if (passesUnchanged(c)) return {};
    if (c == ' ' && next != last && *next != '\r' && *next != '\n') return {Kind::Space, 1, 1};
    if (!options.lineEndsAsData && (c == '\r' || c == '\n')) {
        const bool pair = c == '\r' && next != last && *next == '\n';
        // The width of 3 is larger than the two characters written: at limit 76 a line end at
        // column 73 gets a soft break in front of it.
        return {Kind::LineEnd, pair ? 2 : 1, 3, false};
    }
    Unit unit{Kind::Normal, 1, 3, true};
    // The bytes C3 A9 make one unit of length 2 and width 6; E2 82 AC gives 3 and 9. A
    // continuation byte without a lead byte before it stays a unit of its own, width 3.
    if (options.utf8Units && (c & 0xC0) == 0xC0) {
        const long long expected = c >= 0xF8 ? 5 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // The unit ends at the first byte that does not continue it, so a
        // stray lead byte never swallows a line end.
        while (unit.length < expected && next != last &&
               (static_cast<unsigned char>(*next) & 0xC0) == 0x80) {
            ++unit.length;
            ++next;
        }
        unit.width = 3 * unit.length;
    }
    return unit;
}

enum class SpaceChoice { Itself, Encoded, BreakFirst };

// How a blank that more text follows is written at column col, so that it
// never ends a line: `after` is the unit that follows it.
SpaceChoice chooseSpace(long long col, const Unit& after, long long limit) {
    if (after.kind != Kind::Space) {
        // At limit 76 the threshold before a plain character is 73: up to there the blank stays
        // bare, and at 74 a break comes first. Before a single encoded byte the threshold is 71,
        // and the blank is encoded there already. Column 72 is the last for an encoded blank,
        // since its three characters and the "=" of a soft break then fill the line exactly.
        const long long threshold = limit - 2 - after.width;
        if (col < threshold) return SpaceChoice::Itself;
        if (col == threshold) return after.encode ? SpaceChoice::Encoded : SpaceChoice::Itself;
        return col <= limit - 4 ? SpaceChoice::Encoded : SpaceChoice::BreakFirst;
    }
    if (col < limit - 4) return SpaceChoice::Itself;
    if (col == limit - 4) return SpaceChoice::Encoded;
    return SpaceChoice::BreakFirst;
}

struct StringOut {
    std::string& out;
    static bool fits(long long) { return true; }
    void put(const char* data, long long n) { out.append(data, static_cast<std::size_t>(n)); }
};

struct BufferOut {
    char* out;
    unsigned long size;
    unsigned long written = 0;
    bool fits(long long n) const { return size - written >= static_cast<unsigned long>(n); }
    void put(const char* data, long long n) {
        std::memcpy(out + written, data, static_cast<std::size_t>(n));
        written += static_cast<unsigned long>(n);
    }
};

template <class Out>
void putEncodedByte(Out& sink, unsigned char c) {
    const char encoded[3] = {'=', hexNumbers[c >> 4], hexNumbers[c & 15]};
    sink.put(encoded, 3);
}

// Encodes [first, last) into sink; returns the input bytes taken.
template <class In, class Out>
long long encodeUnits(In first, In last, Out& sink, const EncodeOptions& options) {
    const long long limit = options.limit;
    long long col = 0;
    In p = first;
    long long taken = 0;
    // A soft break is never written at the start of a line: it would gain
    // nothing, and with a unit wider than the line it would repeat forever.
    auto softBreak = [&]() {
        if (col == 0) return true;
        // The room checks in this function ask for 2 bytes more than they write, which leaves
        // space for the caller's NUL. A five-byte buffer therefore takes three letters: 5, 4 and 3
        // free bytes pass the test for 3, and 2 do not.
        if (!sink.fits(5)) return false;
        sink.put("=\r\n", 3);
        col = 0;
        return true;
    };
    while (p != last) {
        const Unit unit = unitAt(p, last, options);
        if (unit.kind == Kind::Space) {
            In next = p;
            ++next;
            const Unit after = unitAt(next, last, options);
            SpaceChoice choice = chooseSpace(col, after, limit);
            if (choice == SpaceChoice::BreakFirst) {
                if (!softBreak()) break;
                choice = chooseSpace(0, after, limit);
                // Limits under 4 can ask for a break even at column 0; falling back to the encoded
                // form makes sure the loop moves on.
                if (choice == SpaceChoice::BreakFirst) choice = SpaceChoice::Encoded;
            }
            const long long chars = choice == SpaceChoice::Itself ? 1 : 3;
            if (!sink.fits(chars + 2)) break;
            if (chars == 1) {
                sink.put(" ", 1);
            } else {
                putEncodedByte(sink, ' ');
            }
            col += chars;
        } else if (unit.kind == Kind::LineEnd) {
            if (col + unit.width >= limit && !softBreak()) break;
            if (!sink.fits(4)) break;
            sink.put("\r\n", 2);
            col = 0;
        } else {
            // At limit 76 a plain character is still written at column 74; at 75 the break comes
            // first, because 75 + 1 would leave no place for the "=".
            if (col + unit.width >= limit && !softBreak()) break;
            if (!sink.fits(unit.width + 2)) break;
            In q = p;
            for (long long i = 0; i < unit.length; ++i, ++q) {
                if (unit.encode) {
                    putEncodedByte(sink, static_cast<unsigned char>(*q));
                } else {
                    sink.put(&*q, 1);
                }
            }
            col += unit.width;
        }
        for (long long i = 0; i < unit.length; ++i) ++p;
        taken += unit.length;
    }
    return taken;
}

long long clampLimit(unsigned long lineLimit) {
    return lineLimit > static_cast<unsigned long>(LLONG_MAX) ? LLONG_MAX
                                                             : static_cast<long long>(lineLimit);
}

bool encodeString(std::string::const_iterator first, std::string::const_iterator last,
                  std::string& out, unsigned long lineLimit, const std::string& charset,
                  bool lineEndsAsData) {
    std::string result;
    result.reserve(static_cast<std::size_t>(last - first) * 3 + 12);
    StringOut sink{result};
    encodeUnits(first, last, sink,
                {clampLimit(lineLimit), isUtf8Charset(charset.c_str()), lineEndsAsData});
    // The result is built apart and swapped in last, so out may be the very string being read.
    out.swap(result);
    return true;
}

}  // namespace

bool decodeQuoted(const std::string& in, std::string& out) {
    return decodeQuoted(in.begin(), in.end(), out);
}

bool decodeQuoted(std::string::const_iterator first, std::string::const_iterator last,
                  std::string& out) {
    // Decoding never yields more bytes than it reads, so the input size is enough; resize then
    // cuts the unused tail.
    std::string result(static_cast<std::size_t>(last - first), '\0');
    BufferSink sink{result.empty() ? nullptr : &result[0], result.size()};
    decodeUnits(first, last, sink);
    result.resize(sink.written);
    out.swap(result);
    return true;
}

unsigned long decodeQuotedX64(char* text, char* out, unsigned long outSize,
                              unsigned long* consumed) {
    if (text == nullptr) return 0;
    // In place, outSize is ignored and the text itself sets the room.
    if (out == nullptr) return decodeInto(text, text, std::strlen(text), consumed);
    if (outSize == 0) return 0;
    return decodeInto(text, out, outSize - 1, consumed);
}

int decodeQuoted(char* text, char* out, int outSize, int* consumed) {
    if (outSize < 0 || (out != nullptr && outSize == 0)) return 0;
    unsigned long taken = 0;
    const unsigned long written =
        decodeQuotedX64(text, out, static_cast<unsigned long>(outSize), &taken);
    if (text != nullptr && consumed != nullptr) {
        *consumed = taken > INT_MAX ? INT_MAX : static_cast<int>(taken);
    }
    return written > INT_MAX ? INT_MAX : static_cast<int>(written);
}

bool quotedDecodedDataLength(const char* text, unsigned long& length) {
    CountingSink sink;
    if (text != nullptr) decodeUnits<const char*>(text, text + std::strlen(text), sink);
    length = sink.written;
    return true;
}

bool quotedDecodedDataLength(const std::string& text, unsigned long& length) {
    CountingSink sink;
    decodeUnits(text.begin(), text.end(), sink);
    length = sink.written;
    return true;
}

bool encodeQuoted(const std::string& in, std::string& out, unsigned long lineLimit,
                  const std::string& charset) {
    return encodeString(in.begin(), in.end(), out, lineLimit, charset, false);
}

bool encodeQuoted(std::string::const_iterator first, std::string::const_iterator last,
                  std::string& out, unsigned long lineLimit, const std::string& charset) {
    return encodeString(first, last, out, lineLimit, charset, false);
}

bool encodeQuotedBinary(const std::string& in, std::string& out, unsigned long lineLimit,
                        const std::string& charset) {
    return encodeString(in.begin(), in.end(), out, lineLimit, charset, true);
}

unsigned long encodeQuotedX64(const char* data, unsigned long length, char* out,
                              unsigned long outSize, unsigned long lineLimit,
                              unsigned long* consumed, const char* charset) {
    if (out == nullptr || outSize == 0) return 0;
    BufferOut sink{out, outSize};
    long long taken = 0;
    if (data != nullptr) {
        taken = encodeUnits(data, data + length, sink,
                            {clampLimit(lineLimit), isUtf8Charset(charset), false});
    }
    out[sink.written] = '\0';
    if (consumed != nullptr) *consumed = static_cast<unsigned long>(taken);
    return sink.written;
}

int encodeQuoted(const char* data, int length, char* out, int outSize, int lineLimit, int* consumed,
                 const char* charset) {
    if (length < 0 || outSize < 0 || lineLimit < 0) return 0;
    unsigned long taken = 0;
    const unsigned long written = encodeQuotedX64(
        data, static_cast<unsigned long>(length), out, static_cast<unsigned long>(outSize),
        static_cast<unsigned long>(lineLimit), &taken, charset);
    // Both numbers fit an int: taken is at most length, and written stays within outSize.
    if (out != nullptr && outSize > 0 && consumed != nullptr) *consumed = static_cast<int>(taken);
    return static_cast<int>(written);
}

// --- Stream buffer ----------------------------------------------------------

QuotedStreamDecoderBuffer::QuotedStreamDecoderBuffer(std::streambuf* target, int lineLength,
                                                     bool lfOnly)
    : StreamCoderBuffer(target), lineLength_(lineLength), lfOnly_(lfOnly ? 1 : 0) {
    setg(get_, get_, get_);
    // The put area is the single byte held_. The first character lands there without a virtual
    // call; one that finds the area full reaches overflow, which then knows enough to write its
    // predecessor.
    setp(&held_, &held_ + 1);
}

// Writes through target_, which must still exist here. The result is dropped, so a caller that
// wants to learn of a failed write has to call end() first.
QuotedStreamDecoderBuffer::~QuotedStreamDecoderBuffer() {
    end();
}

QuotedStreamDecoderBuffer::int_type QuotedStreamDecoderBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const int_type eof = traits_type::eof();
    for (;;) {
        const int_type c = target_->sbumpc();
        if (c == eof) return eof;
        if (c != '=') {
            get_[0] = traits_type::to_char_type(c);
            setg(get_, get_, get_ + 1);
            return c;
        }
        bool skipped = false;
        int_type a = target_->sbumpc();
        while (a == ' ' || a == '\t') {
            skipped = true;
            a = target_->sbumpc();
        }
        // Bytes already taken from the target are not put back, so whatever proves to be neither
        // an encoded byte nor a soft break is served from get_. "=Zx" comes out as these three
        // characters, and "= 41" as "=41", because digits behind skipped blanks are not decoded.
        get_[0] = '=';
        if (a == eof) {
            setg(get_, get_, get_ + 1);
            return '=';
        }
        get_[1] = traits_type::to_char_type(a);
        const int_type b = target_->sbumpc();
        if (b == eof) {
            setg(get_, get_, get_ + 2);
            return '=';
        }
        get_[2] = traits_type::to_char_type(b);
        const int high = hexValue(get_[1]);
        const int low = hexValue(get_[2]);
        if (!skipped && high >= 0 && low >= 0) {
            get_[0] = static_cast<char>(high << 4 | low);
            setg(get_, get_, get_ + 1);
            return traits_type::to_int_type(get_[0]);
        }
        // A soft break yields no byte, while underflow has to return one or eof, hence another
        // turn of the loop.
        if (a == '\r' && b == '\n') continue;
        setg(get_, get_, get_ + 3);
        return '=';
    }
}

QuotedStreamDecoderBuffer::int_type QuotedStreamDecoderBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        // Nothing is held for end of file; a held CR still waits for the
        // byte that tells whether an LF follows.
        if (holding() && held_ != '\r') {
            if (!writeHeld(-1, Next::Unknown)) return traits_type::eof();
            setp(&held_, &held_ + 1);
        }
        return traits_type::not_eof(c);
    }
    const char next = traits_type::to_char_type(c);
    if (holding()) {
        // The held CR writes the whole line end, so its LF is dropped and nothing stays held; a
        // lone CR or a lone LF gives a line end of its own.
        const bool lfOfCrLf = held_ == '\r' && next == '\n';
        if (!writeHeld(static_cast<unsigned char>(next), Next::Known)) return traits_type::eof();
        setp(&held_, &held_ + 1);
        if (lfOfCrLf) return c;
    }
    hold(next);
    return c;
}

int QuotedStreamDecoderBuffer::sync() {
    // A blank flushed here is written encoded, since it is not yet known whether a line end
    // follows.
    if (holding() && held_ != '\r') {
        if (!writeHeld(-1, Next::Unknown)) return -1;
        setp(&held_, &held_ + 1);
    }
    return target_->pubsync();
}

bool QuotedStreamDecoderBuffer::end() {
    if (!holding()) return true;
    // The byte is released even when the write fails, so the destructor does not try it again
    // after an explicit end().
    const bool ok = writeHeld(-1, Next::Final);
    setp(&held_, &held_ + 1);
    return ok;
}

void QuotedStreamDecoderBuffer::hold(char c) {
    held_ = c;
    setp(&held_, &held_ + 1);
    pbump(1);
}

// next is the byte that follows the held one (Known), or -1 when it is not
// known yet (Unknown, from sync) or never comes (Final, from end).
bool QuotedStreamDecoderBuffer::writeHeld(int next, Next kind) {
    const auto h = static_cast<unsigned char>(held_);
    // An LF still held at end() is data and becomes "=0A"; the same LF followed by another byte or
    // a sync becomes a line end.
    if ((h == '\n' || h == '\r') && kind != Next::Final) return putLineEnd();
    if (h == ' ' || h == '\t') {
        if (kind != Next::Known || next == '\r' || next == '\n') return putEncoded(h);
        if (lineLength_ > 0) {
            // Encoded when the next byte would start a new line right after
            // it: decoders drop blanks that end a line.
            const bool nextPlain = next == '\t' || (next >= 32 && next <= 126 && next != '=');
            // A blank that itself triggers the soft break lands on a new line, hence column 0.
            // With lineLength_ 76 and a letter next, it stays bare at lineCount_ 73 (the sum is
            // 75), is encoded at 74 (76), and at 75 moves to the new line and stays bare.
            const int col = lineCount_ > 0 && lineCount_ + 1 >= lineLength_ ? 0 : lineCount_;
            if (col + 1 + (nextPlain ? 1 : 3) >= lineLength_) return putEncoded(h);
        }
        return putPlain(static_cast<char>(h));
    }
    // More passes here than in passesUnchanged: punctuation such as "." stays bare.
    if (h >= 33 && h <= 126 && h != '=') return putPlain(static_cast<char>(h));
    return putEncoded(h);
}

bool QuotedStreamDecoderBuffer::putSoftBreakFor(int width) {
    // The strict comparison reserves the column of the "=": with lineLength_ 76 and lineCount_ 73,
    // three characters reach 76 and force the break. At column 0 none is written, so a width
    // beyond the limit still goes out.
    if (lineLength_ <= 0 || lineCount_ == 0 || lineCount_ + width < lineLength_) return true;
    if (!putRaw("=", 1)) return false;
    return putLineEnd();
}

bool QuotedStreamDecoderBuffer::putPlain(char c) {
    if (!putSoftBreakFor(1) || !putRaw(&c, 1)) return false;
    lineCount_ += 1;
    return true;
}

bool QuotedStreamDecoderBuffer::putEncoded(unsigned char c) {
    const char encoded[3] = {'=', hexNumbers[c >> 4], hexNumbers[c & 15]};
    if (!putSoftBreakFor(3) || !putRaw(encoded, 3)) return false;
    lineCount_ += 3;
    return true;
}

bool QuotedStreamDecoderBuffer::putLineEnd() {
    lineCount_ = 0;
    return lfOnly_ ? putRaw("\n", 1) : putRaw("\r\n", 2);
}

bool QuotedStreamDecoderBuffer::putRaw(const char* data, int length) {
    return target_->sputn(data, length) == length;
}

}  // namespace lumvo::utils
