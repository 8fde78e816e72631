// Whole-string conversion from one charset to another; either side may be a
// modified UTF-7 name.
//
// CharsetConverter(from, to, throwOnOpenFailure, lenient): opens the
//   conversion once; when it cannot be opened, isOpen() is false and every
//   convert fails, or the constructor throws std::runtime_error when
//   throwOnOpenFailure is set. A cp1252 source, under any name the library
//   reads as cp1252 ("cp1252", "windows-1252", "ms-ansi", any case), reads
//   the five bytes cp1252 leaves undefined as their ISO-8859-1 characters,
//   so that text named "iso-8859-1" or "us-ascii" (read as cp1252) loses
//   nothing.
// convert(in, out): out becomes the conversion of in. Invalid or incomplete
//   input: a lenient converter leaves out the rejected sequence, goes on and
//   returns true; otherwise conversion stops there with the text before it
//   and false. out always ends in the initial shift state and outside a
//   modified UTF-7 run. irreversibleCount() is the number of characters the
//   last convert with input could not convert exactly (left out or
//   approximated), including malformed modified UTF-7.
// convert(in, inLength, out, outLength): the same into a caller buffer of
//   outLength bytes (zero-filled first), handed out in pieces: the caller
//   calls again with the same input until inLength becomes 0; outLength is
//   lowered by what was copied each time.
//
// The wrappers build a converter per call: charsetRecode is true when the
// conversion opened and convert succeeded; charsetRecodeWithRemap (the source
// name mapped by remapCharset first), charsetRecodeReversible and
// convertCharset also need an exact conversion. Without an open conversion
// out is left untouched (the iterator form empties it). The buffer form of
// charsetRecode is false, leaving the input unconsumed, when the result does
// not fit in the buffer. The string forms fix one side: "ucs-2le" for
// unicodeToCharset and charsetToUnicode, "ucs-4le" for
// platformUnicodeToCharset and charsetToPlatformUnicode.
//
// openRemapped(from, to, lenient, mapped): a converter (never throwing) from
// the charset remapCharset gives for `from`, a name counting as known when it
// opens toward `to`, so that a name the library converts costs one opening
// rather than a test and an opening; *mapped (when given) receives that name.
//
// The direct charsetRecode(from, to, in, inLength, out, &outLength, &inLeft)
// converts in one library step with no suffix and no modified UTF-7: 0 done,
// 1 cannot be opened, 2 invalid input, 3 output too small, 4 incomplete
// input, 5 other error; outLength becomes the bytes written, inLeft the input
// bytes not converted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "charset/KIconv.h"
#include "charset/Utf7ImapConverter.h"

namespace lumvo::utils {

class CharsetConverter {
public:
    CharsetConverter(const char* from, const char* to, bool throwOnOpenFailure, bool lenient);
    virtual ~CharsetConverter();
    CharsetConverter(const CharsetConverter&) = delete;
    CharsetConverter& operator=(const CharsetConverter&) = delete;

    bool convert(const std::string& in, std::string& out);
    bool convert(const char** in, unsigned long& inLength, char** out, unsigned long& outLength);
    void reset();
    void assimilateUtf7Imap(std::string& from, std::string& to);
    int flushIconv(char* buffer, unsigned long& left, Utf7ImapConverter::utf7imap_table& table);

    bool isOpen() const { return iconv_.isOpen(); }
    std::int32_t irreversibleCount() const { return irreversible_; }

private:
    bool convertWith(KIconv& iconv, const std::string& input, std::size_t unitSize,
                     std::string& out);
    int flushWith(KIconv& iconv, char* buffer, unsigned long& left,
                  Utf7ImapConverter::utf7imap_table& table);
    bool decodeCp1252(const std::string& in, std::string& ucs4);

    KIconv iconv_;
    std::int32_t irreversible_ = 0;
    bool lenient_;
    bool throwOnOpenFailure_;
    Utf7ImapConverter utf7_;
    bool fromUtf7_ = false;
    bool toUtf7_ = false;
    std::string pending_;
    std::string target_;  // the target as the library takes it
    std::size_t unitSize_ = 1;
    bool fromCp1252_ = false;
    std::unique_ptr<KIconv> pivot_;  // UCS-4LE to the target, for cp1252 input
};

bool charsetRecode(const std::string& from, const std::string& to, const std::string& in,
                   std::string& out, bool lenient);
bool charsetRecode(const std::string& from, const std::string& to,
                   std::string::const_iterator begin, std::string::const_iterator end,
                   std::string& out, bool lenient);
bool charsetRecode(const std::string& from, const std::string& to, const char* in,
                   unsigned long& inLength, char* out, unsigned long& outLength, bool lenient);
std::unique_ptr<CharsetConverter> openRemapped(const std::string& from, const std::string& to,
                                               bool lenient, std::string* mapped = nullptr);
bool charsetRecodeWithRemap(const std::string& from, const std::string& to, const std::string& in,
                            std::string& out, bool lenient);
bool charsetRecodeReversible(const std::string& from, const std::string& to, const std::string& in,
                             std::string& out);
bool convertCharset(const std::string& from, const std::string& to, const std::string& in,
                    std::string& out);

bool unicodeToCharset(const std::string& charset, const std::string& in, std::string& out,
                      bool lenient);
bool charsetToUnicode(const std::string& charset, const std::string& in, std::string& out,
                      bool lenient);
bool platformUnicodeToCharset(const std::string& charset, const std::string& in, std::string& out,
                              bool lenient);
bool charsetToPlatformUnicode(const std::string& charset, const std::string& in, std::string& out,
                              bool lenient);

int charsetRecode(const char* from, const char* to, const char* in, unsigned long inLength,
                  char* out, unsigned long* outLength, unsigned long* inLeft);

}  // namespace lumvo::utils
