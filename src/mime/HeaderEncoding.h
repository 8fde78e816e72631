// Writing MIME header values: unchanged, folded at blanks, quoted, or as
// RFC 2047 "Q" encoded words, whichever the text needs, with lines of at
// most 76 characters where the text allows. Texts are 8-bit strings in
// `charset`; `used` is the number of characters already on the first line
// (the header name and ": ").
//
// encodeDisplayName (phrases) and encodeUnstructuredMimeHeader (texts such
// as a subject) replace every CR and LF of the text by a blank, choose the
// form with determineEncodingAlgorithm and write it with
// encodeUnstructuredWithAlgorithm. A text with a byte outside 32..126 or a
// "?", or a word too long for a line, is encoded (3); a display name with a
// character other than a letter, a digit or "!*+-/" is quoted (2); a text
// that does not fit after `used` is folded (1); else it is written as it is
// (0). With the charset "utf-7" a text that recodes to the same US-ASCII is
// treated as US-ASCII.
//
// Folded lines end in "\r\n" before a blank of the text; an encoded word
// that goes on is closed and reopened after "\r\n\t". An encoded word is
// "=?charset?Q?...?=" with "_" for a blank; every other byte outside
// letters, digits and "!*+-/" is written as "=XX", CR and LF included, so
// the output holds no line end but its folds.
//
// Results: foldLine and quoteString are false when a word had to stay longer
// than the line (out still holds the folded text); forceEncodeUnstructured
// is false when no room is left for encoded words (out empty);
// encodeUnstructuredWithAlgorithm is false for an unknown algorithm.
// plainOrEncode writes a single value (a header parameter): unchanged when
// it is plain, otherwise one encoded word of any length.
#pragma once

#include <string>

namespace lumvo::mime {

enum EncodingAlgorithm : int {
    kWriteUnchanged = 0,
    kFold = 1,
    kQuoteAndFold = 2,
    kEncode = 3,
};

bool encodeDisplayName(std::string& out, std::string text, const std::string& charset,
                       unsigned long used);
bool encodeUnstructuredMimeHeader(std::string& out, std::string text, const std::string& charset,
                                  unsigned long used);
EncodingAlgorithm determineEncodingAlgorithm(const std::string& text, unsigned long used,
                                             bool unstructured, const std::string& charset);
bool encodeUnstructuredWithAlgorithm(EncodingAlgorithm algorithm, std::string& out,
                                     const std::string& text, const std::string& charset,
                                     unsigned long used);
bool forceEncodeUnstructured(std::string& out, const std::string& text, const std::string& charset,
                             unsigned long used);
bool encodeQuotedMime(std::string& out, const std::string& text, const std::string& charset,
                      unsigned long lineLimit, const std::string& prefix);
bool isCRLF(char c);

namespace impl {

bool foldLine(std::string& out, const std::string& text, unsigned long used);
bool quoteString(std::string& out, const std::string& text, unsigned long used);
bool plainOrEncode(std::string& out, const std::string& text, const std::string& charset);

}  // namespace impl

}  // namespace lumvo::mime
