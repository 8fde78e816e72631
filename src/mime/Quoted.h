// Quoted-printable (RFC 2045, section 6.7) over strings, caller buffers and
// streams. The string forms replace `out` and return true; the buffer forms
// never write beyond the caller's room.
#pragma once

#include <cstdint>
#include <string>

#include "core/StreamCoderBuffer.h"

namespace lumvo::utils {

extern const char hexNumbers[17];  // "0123456789ABCDEF"

// Decoding: "=" and two hexadecimal digits (either case) give their byte;
// "=", optional blanks and a line end (LF or CR LF) are a soft line break and
// give nothing; any other "=" is kept and the blanks after it are dropped. A
// text ends at its end or at its first NUL. Decoding never fails.
bool decodeQuoted(const std::string& in, std::string& out);
bool decodeQuoted(std::string::const_iterator first, std::string::const_iterator last,
                  std::string& out);
// Buffer forms: write at most outSize - 1 bytes and a NUL, return the bytes
// written and store in *consumed the text characters taken; with out null
// the text is decoded in place (the output never outgrows the input);
// outSize 0, a negative size or a null text write nothing and return 0
// (consumed left unset).
unsigned long decodeQuotedX64(char* text, char* out, unsigned long outSize,
                              unsigned long* consumed);
int decodeQuoted(char* text, char* out, int outSize, int* consumed);
// Sets `length` to exactly the bytes the decoders write (0 for a null text).
bool quotedDecodedDataLength(const char* text, unsigned long& length);
bool quotedDecodedDataLength(const std::string& text, unsigned long& length);

// Encoding: letters, digits and "!*+-/" pass unchanged, a blank that more
// text follows on its line passes unchanged, every other byte is written as
// "=" and two upper-case digits. A line end in the input (CR LF, CR or LF) is
// written as CR LF. Soft line breaks ("=" CR LF) keep every line, the "="
// included, within lineLimit characters when lineLimit is at least 16 (below
// that a unit wider than the line still gets a line of its own; no line
// ever starts with a soft break, so every limit terminates). No line ends in
// an unencoded blank. With the charset empty (or null), "utf-8" or "utf8" a
// multi-byte UTF-8 sequence (a lead byte and the continuation bytes that
// follow it) is never split across lines.
bool encodeQuoted(const std::string& in, std::string& out, unsigned long lineLimit,
                  const std::string& charset);
bool encodeQuoted(std::string::const_iterator first, std::string::const_iterator last,
                  std::string& out, unsigned long lineLimit, const std::string& charset);
// Buffer forms: stop where the caller's room ends (a unit needs its width
// plus 2 bytes, a soft break 5, a line end 4), always write a NUL, return the
// characters written and store in *consumed the input bytes taken; a null
// buffer, outSize 0 or a negative size or limit write nothing and return 0.
unsigned long encodeQuotedX64(const char* data, unsigned long length, char* out,
                              unsigned long outSize, unsigned long lineLimit,
                              unsigned long* consumed, const char* charset);
int encodeQuoted(const char* data, int length, char* out, int outSize, int lineLimit, int* consumed,
                 const char* charset);
// encodeQuoted, but CR and LF are written as "=0D" and "=0A", so the output
// holds no line end but its soft breaks (for header words).
bool encodeQuotedBinary(const std::string& in, std::string& out, unsigned long lineLimit,
                        const std::string& charset);

// Reading decodes the target's text one unit per underflow (a soft break is
// "=", optional blanks and CR LF; "=" LF is passed through). Writing encodes
// into the target with lines of at most lineLength characters (no soft
// breaks when lineLength <= 0) and line ends CR LF, or LF with lfOnly; each
// byte is held until the next one shows how to write it.
class QuotedStreamDecoderBuffer : public StreamCoderBuffer {
public:
    QuotedStreamDecoderBuffer(std::streambuf* target, int lineLength, bool lfOnly);
    ~QuotedStreamDecoderBuffer() override;

    // Writes whatever is held, CR and LF encoded; the destructor runs it.
    bool end() override;

protected:
    // Writes the held byte and syncs the target, except a held CR, which
    // stays held until the next byte says whether an LF follows.
    int sync() override;
    int_type underflow() override;
    int_type overflow(int_type c) override;

private:
    enum class Next { Known, Unknown, Final };
    bool writeHeld(int next, Next kind);
    bool putEncoded(unsigned char c);
    bool putPlain(char c);
    bool putLineEnd();
    bool putSoftBreakFor(int width);
    bool putRaw(const char* data, int length);
    void hold(char c);
    bool holding() const { return pptr() != pbase(); }

    int32_t lineLength_;
    int32_t lineCount_ = 0;
    int32_t lfOnly_;
    char held_ = 0;
    char get_[3] = {};
};

}  // namespace lumvo::utils
