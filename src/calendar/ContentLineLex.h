// Lexers over text made of folded logical lines: vCard and iCalendar
// content lines (NAME;PARAM=value,value:content) and MIME-style header lines.
//
// A logical line is a physical line and every following line that begins
// with a blank or TAB (a fold: the line end and one blank are dropped; with
// foldMode 1 the blank stays). A CR or LF ends a physical line; what follows
// a CR on the same line is not read. With the quoted-printable flag of a
// reader, "=" before the line end is a soft break that joins the next line
// whatever it begins with. Names, parameter values and contents are recoded
// from `charset` (default "utf-8", mapped through the charset alias rules)
// to UTF-8.
//
// Reading one content line: getName; then getParamName and getParamList in
// turn until getParamName is false; then getContent (or getTrimmedContent,
// or skipParams and skipContent to pass the line over). Once a reader has
// met the end of the logical line, every reader returns false until getName
// starts the next one, so a line without ":" never lends its successor's
// text as its value. getName passes over blank lines ("\r\n" or a lone LF)
// and returns false only at the end of the input or when no name character
// (letters, digits, "-", "_") comes. getChar only peeks: readers advance
// themselves.
//
// Results: false from getName, getParamName and getContent when nothing was
// read (the output is left untouched) or the recoding failed (a charset the
// library does not know, or no iconv library); getParamList appends what the
// recoding gave (empty when it could not start). getContent decodes
// quoted-printable when asked; otherwise a content holding "=?" is decoded
// as RFC 2047 words (already UTF-8, so not recoded again). With `escapes`
// (on for vcLex) "\n", "\N", "\r", "\R", "\t", "\T" become LF, CR, TAB and
// any other escaped character stands for itself, or keeps its backslash with
// keepEscapes. getRawContent keeps each fold as CR, LF and the blank.
//
// Line sources: vcKStreamLex reads a KStream in lines of at most 4095 bytes
// (a longer line ends the input); vcIStreamLex reads a std::istream in lines
// of at most kMaxIStreamLine bytes (a longer one ends the input) and appends
// LF to a last line without one; both skip a UTF-8 byte-order mark at the
// start and "\r\n" lines. HeaderStreamLex reads a KStream like vcKStreamLex
// but keeps empty lines (isHeaderEnd tells them). The stream is not owned
// and must outlive the lexer. `eof` is set once the source is exhausted and
// stays set. One thread at a time; nothing throws but allocation.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "core/KStream.h"

namespace lumvo::utils {
class CharsetConverter;
}

namespace lumvo::mail {

class HeaderLex {
public:
    enum what_to_do_with_crlf {
        crlf_unfold = 0,       // CR or LF ends the physical line; folds unfolded
        crlf_unfold_skip = 1,  // the same, while skipping blanks
        crlf_return = 2,       // CR and LF handed out as characters
        crlf_keep_fold = 3,    // a fold handed out whole: CR, LF and the blank
    };

    HeaderLex();
    virtual ~HeaderLex();
    HeaderLex(const HeaderLex&) = delete;
    HeaderLex& operator=(const HeaderLex&) = delete;

    bool getChar(char& c, what_to_do_with_crlf mode, bool quotedPrintable);
    bool isHeaderEnd();
    bool getName(std::string& name);
    bool getContent(std::string& content, bool quotedPrintable, bool keepEscapes);
    std::string readUntilCRLF(bool quotedPrintable, bool keepEscapes);
    bool getRawContent(std::string& content);
    bool skipContent();

    std::string charset = "utf-8";
    bool eof = false;
    bool escapes = false;
    int foldMode = 0;

protected:
    // Loads the next line into `line` and sets `pos` to 0; false at the end.
    virtual bool getLine() = 0;
    bool readLine(utils::KStream& stream);
    void advance() { ++pos; }
    bool skipBlanks();
    bool readNameCharacters(std::string& name);
    bool recode(const std::string& in, std::string& out);

    std::string line;
    char pushback[2] = {};
    int pos = 0;

private:
    bool lineEnded_ = false;
    std::unique_ptr<utils::CharsetConverter> converter_;
    std::string converterCharset_;
    bool convertsAsciiUnchanged_ = false;
};

class HeaderStreamLex : public HeaderLex {
public:
    HeaderStreamLex(utils::KStream& stream, const std::string& charset);

protected:
    bool getLine() override;

private:
    utils::KStream& stream_;
};

class vcLex : public HeaderLex {
public:
    vcLex();

    bool getParamName(std::string& name);
    bool getParamList(std::vector<std::string>& values);
    bool getTrimmedContent(std::string& content, bool quotedPrintable, bool keepEscapes);
    bool skipParams();

protected:
    bool getLine() override;
    // Loads the next physical line into `line`; false (with eof set) at the
    // end of the source or on a line the source cannot deliver whole.
    virtual bool getRawLine() = 0;

private:
    bool firstLine_ = true;
};

class vcKStreamLex : public vcLex {
public:
    vcKStreamLex(utils::KStream& stream, const std::string& charset);

protected:
    bool getRawLine() override;

private:
    utils::KStream& stream_;
};

class vcIStreamLex : public vcLex {
public:
    // A physical line is read whole; this bounds the memory a stream without
    // line ends can take (embedded pictures make lines of some 100 KiB).
    static constexpr std::size_t kMaxIStreamLine = 1 << 20;

    vcIStreamLex(std::istream& stream, const std::string& charset);

protected:
    bool getRawLine() override;

private:
    std::istream& stream_;
};

}  // namespace lumvo::mail
