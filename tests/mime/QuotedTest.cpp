/*
 * Checks the quoted-printable encoders, decoders and stream buffer against fixed tables, against
 * Python and Perl, and against one another. Thin wrappers turn the string forms into functions
 * from text to text, so tables, random texts and the outside decoders are all compared as plain
 * strings. The random tests run from fixed seeds, so a failure repeats on the next run, and they
 * gather their texts first to hand Python and Perl one batch. The stream tests use one buffer
 * class in both directions; when writing, a flush can leave a CR held, so the table cases also
 * call end() before reading the target.
 */
#include "mime/Quoted.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "LineEnds.h"
#include "MimeTestSupport.h"

namespace lumvo::utils {
namespace {

using testsupport::crlfLineEnds;
using testsupport::perlEach;
using testsupport::pythonEach;

// A false return is reported here without stopping the test, so the caller still compares whatever
// text came out.
std::string decoded(const std::string& in) {
    std::string out;
    EXPECT_TRUE(decodeQuoted(in, out));
    return out;
}

std::string encoded(const std::string& in, unsigned long limit, const std::string& charset) {
    std::string out;
    EXPECT_TRUE(encodeQuoted(in, out, limit, charset));
    return out;
}

// Splits at CR LF only, so a lone CR or LF stays inside its line. What follows the last CR LF is
// added even when empty: "a\r\n" gives "a" and "", and empty text gives one empty line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        result.push_back(text.substr(at, end - at));
    }
    result.push_back(text.substr(at));
    return result;
}

// An empty alphabet stands for the full byte range, NUL included. Otherwise every byte is picked
// on its own, so an alphabet with multi-byte UTF-8 characters yields broken sequences as well as
// whole ones.
std::string randomBytes(std::mt19937& random, std::size_t length, const std::string& alphabet) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
        bytes += alphabet.empty() ? static_cast<char>(random() & 0xFF)
                                  : alphabet[random() % alphabet.size()];
    }
    return bytes;
}

// Where the decoders part ways. Ours follows the house rules: a final "="
// stays, "=" and blanks drop the blanks, a NUL ends the text; Python's
// a2b_qp and Perl's decode_qp each read some of these differently (Perl
// also turns CR LF into LF and drops blanks before a line end).
const testsupport::OracleCase kDecodeCases[] = {
    {"HexPair", "a=41b=4a=4A", "aAbJJ", "aAbJJ", "aAbJJ"},
    {"SoftBreakCrLf", "ab=\r\ncd", "abcd", "abcd", "abcd"},
    {"SoftBreakLf", "ab=\ncd", "abcd", "abcd", "abcd"},
    {"SoftBreakAfterBlanks", "ab= \t\r\ncd", "abcd", "ab= \t\r\ncd", "abcd"},
    {"FinalEquals", "ab=", "ab=", "ab", "ab="},
    {"FinalEqualsAndBlanks", "ab= ", "ab=", "ab= ", "ab= "},
    {"EqualsBlankLetter", "a= b", "a=b", "a= b", "a= b"},
    {"EqualsCrAlone", "a=\rb", "a=\rb", "a", "a=\rb"},
    {"OneHexDigitAtEnd", "a=4", "a=4", "a=4", "a=4"},
    {"NotHex", "a=zz=4g", "a=zz=4g", "a=zz=4g", "a=zz=4g"},
    {"NulEndsText", std::string("a\0b", 3), "a", std::string("a\0b", 3), std::string("a\0b", 3)},
    {"HardLineEnd", "a \r\nb", "a \r\nb", "a \r\nb", "a\nb"},
};

// The last three columns of the table are our reading, Python's and Perl's. Pinning the oracles'
// answers too shows that a difference is a known one and not a slip in the table.
TEST(QuotedDecode, CasesAndTheOraclesDivergences) {
    testsupport::checkAgainstOracles(kDecodeCases, decoded, "import binascii",
                                     "binascii.a2b_qp(data)", {"-MMIME::QuotedPrint"},
                                     "decode_qp($d)");
    for (const testsupport::OracleCase& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        // The length function has to follow the decoder's rules without producing text: for "ab= "
        // it must say 3, since the blank goes and the "=" stays.
        unsigned long length = 0;
        EXPECT_TRUE(quotedDecodedDataLength(c.input, length));
        EXPECT_EQ(length, c.ours.size());
    }
}

// The pieces are chosen to stay clear of the divergences in kDecodeCases: there are no blanks, no
// raw NUL, and each "=" starts a hex pair or a soft break. Adding a piece such as a bare "=" would
// make the three decoders disagree by design.
TEST(QuotedDecode, AgreesWithPythonAndPerlOnRandomValidText) {
    std::mt19937 random(7);
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) {
        std::string text;
        const int pieces = static_cast<int>(random() % 30);
        for (int k = 0; k < pieces; ++k) {
            switch (random() % 5) {
                case 0:
                    // The first digit comes from 22 characters, so both letter cases occur there;
                    // the second uses the 16 upper-case forms.
                    text += "=" + std::string(1, "0123456789ABCDEFabcdef"[random() % 22]) +
                            std::string(1, "0123456789ABCDEF"[random() % 16]);
                    break;
                case 1:
                    text += "=\r\n";
                    break;
                case 2:
                    text += "\r\n";
                    break;
                default:
                    text += randomBytes(random, random() % 8, "abcXYZ019!*+-/.,;:_?");
            }
        }
        texts.push_back(text);
    }
    const auto python = pythonEach("import binascii", "binascii.a2b_qp(data)", texts);
    const auto perl = perlEach({"-MMIME::QuotedPrint"}, "decode_qp($d)", texts);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string ours = decoded(texts[i]);
        EXPECT_EQ(ours, python[i]) << texts[i];
        std::string lf = ours;
        // Erasing one character at the match removes the CR and leaves the LF, which is the line
        // end Perl returns. Each pass shortens the text, so the loop ends.
        for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
        EXPECT_EQ(lf, perl[i]) << texts[i];
    }
}

TEST(QuotedDecode, BufferForms) {
    char text[] = "a=41=\r\nb=42c";
    char out[16];
    unsigned long consumed = 99;
    EXPECT_EQ(decodeQuotedX64(text, out, sizeof out, &consumed), 5u);
    EXPECT_STREQ(out, "aAbBc");
    // All 12 characters are read: 1 for "a", 3 for "=41", 3 for the soft break, 1 for "b", 3 for
    // "=42" and 1 for "c".
    EXPECT_EQ(consumed, 12u);

    // The room ends the decoding: three bytes and the NUL.
    EXPECT_EQ(decodeQuotedX64(text, out, 4, &consumed), 3u);
    EXPECT_STREQ(out, "aAb");
    // The count stops after "b" (1 + 3 + 3 + 1), so a caller could resume at "=42" without losing
    // or repeating input.
    EXPECT_EQ(consumed, 8u);

    // With no room there is not even space for the NUL, so nothing is written and the count keeps
    // its old value. The 99 is a marker that shows this.
    consumed = 99;
    EXPECT_EQ(decodeQuotedX64(text, out, 0, &consumed), 0u);
    EXPECT_EQ(consumed, 99u);

    int taken = 99;
    out[0] = 'x';
    EXPECT_EQ(decodeQuoted(text, out, -1, &taken), 0);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(taken, 99);

    // A null output makes the decoder write over its own input, which works because decoded text
    // is no longer than its source. Here 10 characters shrink to 4, and the room of 0 is not taken
    // as a limit.
    char inPlace[] = "=41=42=\nc=";
    EXPECT_EQ(decodeQuoted(inPlace, nullptr, 0, &taken), 4);
    EXPECT_STREQ(inPlace, "ABc=");
    EXPECT_EQ(taken, 10);

    unsigned long length = 0;
    EXPECT_TRUE(quotedDecodedDataLength("ab=\r\n=41=", length));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(decoded("ab=\r\n=41="), "abA=");
}

// The limit counts the characters of an encoded line including the "=" of a soft break, but not
// the CR LF.
struct EncodeCase {
    const char* name;
    std::string input;
    unsigned long limit;
    const char* charset;
    std::string expected;
};

// The narrow limits show that a column is kept for the soft break even at the end of the text.
// With limit 10, "abcd=C3=A9" would fill the line exactly, yet it is broken: before the pair in
// UTF-8, between the two bytes in Latin-1. In the last case the blank ends up before a soft break
// and is therefore written as "=20".
const EncodeCase kEncodeCases[] = {
    {"SafeCharacters", "az AZ 09!*+-/", 76, "utf-8", "az AZ 09!*+-/"},
    {"Punctuation", "a=_.\tb?", 76, "utf-8", "a=3D=5F=2E=09b=3F"},
    {"BlankAtEnd", "ab ", 76, "utf-8", "ab=20"},
    {"BlankBeforeLineEnd", "ab \r\ncd", 76, "utf-8", "ab=20\r\ncd"},
    {"LineEnds", "a\r\nb\rc\nd", 76, "utf-8", "a\r\nb\r\nc\r\nd"},
    {"SoftBreak", "abcdefghij", 8, "utf-8", "abcdefg=\r\nhij"},
    {"Utf8PairMovesWhole", "abcd\xC3\xA9", 10, "UTF-8", "abcd=\r\n=C3=A9"},
    {"Latin1BytesApart", "abcd\xC3\xA9", 10, "ISO-8859-1", "abcd=C3=\r\n=A9"},
    {"StrayLeadByteKeepsLineEnd", "\xE2\r\nx", 76, "utf-8", "=E2\r\nx"},
    {"BlankBeforeWideUnit", std::string(10, 'a') + " \xE2\x82\xAC", 16, "utf-8",
     std::string(10, 'a') + "=20=\r\n=E2=82=AC"},
};

TEST(QuotedEncode, Cases) {
    for (const EncodeCase& c : kEncodeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encoded(c.input, c.limit, c.charset), c.expected);
    }
}

// The properties every output keeps: it decodes to the input (line ends as
// CR LF), lines stay within the limit from 16 on, no line ends in a blank
// that is not encoded, and a UTF-8 sequence never straddles a soft break.
// Python and Perl decode it the same way.
TEST(QuotedEncode, RandomTextKeepsItsInvariants) {
    std::mt19937 random(11);
    std::vector<std::string> inputs, outputs;
    for (int i = 0; i < 400; ++i) {
        const std::string alphabet =
            i % 3 == 0 ? "" : "ab \t\r\n=\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
        const std::string input = randomBytes(random, random() % 300, alphabet);
        // Every fourth round draws a limit from 0 to 15, where only the round trip is required;
        // the others use 16 to 115, where line length is checked as well.
        const unsigned long limit = i % 4 == 0 ? random() % 16 : 16 + random() % 100;
        const char* charset = i % 2 == 0 ? "utf-8" : "iso-8859-1";
        const std::string output = encoded(input, limit, charset);
        ASSERT_EQ(decoded(output), crlfLineEnds(input)) << limit;
        std::string binary;
        encodeQuotedBinary(input, binary, limit, charset);
        ASSERT_EQ(decoded(binary), input) << limit;
        // In the binary form a CR LF from the input must be written as hex, so a raw one in the
        // output can only belong to a soft break and needs "=" before it.
        for (std::size_t at = binary.find("\r\n"); at != std::string::npos;
             at = binary.find("\r\n", at + 1)) {
            ASSERT_TRUE(at > 0 && binary[at - 1] == '=') << "line end in " << binary;
        }
        for (const std::string& line : lines(output)) {
            if (limit >= 16) {
                EXPECT_LE(line.size(), limit) << line;
            }
            // A literal "=" is encoded as "=3D", so one at the end of a line is a soft break.
            // Taking it off exposes a plain blank hidden just before it.
            const std::string content =
                !line.empty() && line.back() == '=' ? line.substr(0, line.size() - 1) : line;
            EXPECT_TRUE(content.empty() || (content.back() != ' ' && content.back() != '\t'))
                << "line [" << line << "] limit " << limit;
        }
        if (std::string(charset) == "utf-8") {
            // Decoded up to each soft break, the text never ends inside a
            // sequence (a lead byte still waiting for continuation bytes).
            for (std::size_t at = output.find("=\r\n"); at != std::string::npos;
                 at = output.find("=\r\n", at + 1)) {
                const std::string head = decoded(output.substr(0, at));
                const std::string tail = decoded(output.substr(at + 3));
                if (head.empty() || tail.empty()) continue;
                const auto next = static_cast<unsigned char>(tail[0]);
                // Steps back over continuation bytes, leaving lead one past the byte that should
                // open the sequence. If there is no such byte, or the next line does not begin
                // with a continuation byte, this break cannot have split anything.
                std::size_t lead = head.size();
                while (lead > 0 && (static_cast<unsigned char>(head[lead - 1]) & 0xC0) == 0x80) {
                    --lead;
                }
                if (lead == 0 || (next & 0xC0) != 0x80) continue;
                const auto first = static_cast<unsigned char>(head[lead - 1]);
                const std::size_t expected = first >= 0xF8   ? 5
                                             : first >= 0xF0 ? 4
                                             : first >= 0xE0 ? 3
                                             : first >= 0xC0 ? 2
                                                             : 1;
                // Counts the bytes from the opening one to the break. A head ending in E2 82 has 2
                // where E2 calls for 3, so it fails if a continuation byte follows. Random input
                // may hold stray continuation bytes after a complete sequence, hence "at least"
                // and not "equal".
                EXPECT_GE(head.size() - lead + 1, expected) << "split sequence in " << output;
            }
        }
        inputs.push_back(input);
        outputs.push_back(output);
    }
    const auto python = pythonEach("import binascii", "binascii.a2b_qp(data)", outputs);
    const auto perl = perlEach({"-MMIME::QuotedPrint"}, "decode_qp($d)", outputs);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::string expected = crlfLineEnds(inputs[i]);
        EXPECT_EQ(python[i], expected) << outputs[i];
        std::string lf = expected;
        for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
        EXPECT_EQ(perl[i], lf) << outputs[i];
    }
}

TEST(QuotedEncode, BufferFormsStopAtTheirRoom) {
    // These 9 bytes encode to 11 characters, since only "=" grows, from 1 to 3.
    const std::string input = "ab=cd\r\nef";
    char out[64];
    unsigned long consumed = 0;
    EXPECT_EQ(encodeQuotedX64(input.data(), input.size(), out, sizeof out, 76, &consumed, "utf-8"),
              11u);
    EXPECT_STREQ(out, "ab=3Dcd\r\nef");
    EXPECT_EQ(consumed, input.size());

    // "=3D" needs its 3 characters and 2 more: with 6 bytes only "ab" fits.
    EXPECT_EQ(encodeQuotedX64(input.data(), input.size(), out, 6, 76, &consumed, "utf-8"), 2u);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(consumed, 2u);

    // A negative length, room or limit is refused before anything is touched, which the markers in
    // out and taken prove.
    int taken = 99;
    out[0] = 'x';
    EXPECT_EQ(encodeQuoted(input.data(), -1, out, 64, 76, &taken, "utf-8"), 0);
    EXPECT_EQ(encodeQuoted(input.data(), 3, out, -5, 76, &taken, "utf-8"), 0);
    EXPECT_EQ(encodeQuoted(input.data(), 3, out, 64, -1, &taken, "utf-8"), 0);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(taken, 99);
    // A null charset is accepted, and plain ASCII encodes as usual.
    EXPECT_EQ(encodeQuoted(input.data(), 3, out, 64, 76, &taken, nullptr), 5);
    EXPECT_STREQ(out, "ab=3D");
    EXPECT_EQ(taken, 3);
}

// A hex escape and the "=" of a soft break need 4 columns, more than these limits offer. The
// encoder must still advance on every line and exceed the limit; otherwise it would emit soft
// breaks forever.
TEST(QuotedEncode, TinyLimitsTerminate) {
    for (unsigned long limit = 0; limit <= 3; ++limit) {
        const std::string input = "a b\xC3\xA9 c\r\n  d";
        const std::string output = encoded(input, limit, "utf-8");
        EXPECT_EQ(decoded(output), crlfLineEnds(input)) << limit;
    }
}

// Reads through the buffer until end of file. The line length of 0 plays no part in the expected
// results here.
std::string readThrough(const std::string& text) {
    std::istringstream source(text);
    QuotedStreamDecoderBuffer buffer(source.rdbuf(), 0, false);
    std::istream in(&buffer);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream reader is stricter than the string decoder in one point: "=" before a bare LF is
// kept, where decodeQuoted drops both. Blanks after "=" are dropped in either, and the "41" behind
// them does not then become a hex pair.
TEST(QuotedStream, Reading) {
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"HexAndSoftBreak", "a=41=\r\nb", "aAb"},
        {"BlanksBeforeSoftBreak", "a= \t\r\nb", "ab"},
        {"EqualsLfIsKept", "a=\nb", "a=\nb"},
        {"BlankThenHexIsNotAByte", "= 41", "=41"},
        {"EqualsAtEnd", "ab=", "ab="},
        {"EqualsAndOneCharacter", "ab=4", "ab=4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readThrough(c.in), c.out);
    }
}

// The member order matters: buffer is built on target and out on buffer, and members are
// constructed in the order of their declaration and destroyed in reverse.
struct Writer {
    explicit Writer(int lineLength, bool lfOnly = false)
        : buffer(target.rdbuf(), lineLength, lfOnly), out(&buffer) {}
    std::ostringstream target;
    QuotedStreamDecoderBuffer buffer;
    std::ostream out;
};

// In the last case "abc" and a plain blank would fit in 5 columns with the "=", but the blank
// would then stand at the line's end. As "=20" it does not fit either, so it moves to the next
// line.
TEST(QuotedStream, Writing) {
    const struct {
        const char* name;
        std::string in;
        int lineLength;
        bool lfOnly;
        std::string out;
    } cases[] = {
        {"LetterCrLfLetter", "a\r\nb", 76, false, "a\r\nb"},
        {"LoneLf", "a\nb", 76, true, "a\nb"},
        {"BlankBeforeCr", "a \r\nb", 76, false, "a=20\r\nb"},
        {"EqualsAndControl", "a=\x01", 76, false, "a=3D=01"},
        {"SoftBreaks", "abcdefgh", 4, false, "abc=\r\ndef=\r\ngh"},
        {"FinalCrEncoded", "ab\r", 76, false, "ab=0D"},
        {"BlankNeverEndsALine", "abc d", 5, false, "abc=\r\n=20d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string written;
        {
            Writer w(c.lineLength, c.lfOnly);
            w.out << c.in;
            w.out.flush();
            // Only now is it certain that nothing follows, so a CR still held is written as "=0D".
            w.buffer.end();
            written = w.target.str();
        }
        EXPECT_EQ(written, c.out);
    }
}

// What a CR becomes depends on the next byte: before "b" it is written as CR LF, at the end as
// "=0D". A flush in between must not decide, so only "a" has arrived by then.
TEST(QuotedStream, SyncKeepsALoneCrUntilItsSuccessorIsKnown) {
    Writer w(76);
    w.out << "a\r";
    w.out.flush();
    EXPECT_EQ(w.target.str(), "a");
    w.out << "b";
    w.out.flush();
    EXPECT_EQ(w.target.str(), "a\r\nb");
    w.out << " ";
    w.out.flush();  // a held blank is encoded when its successor is unknown
    EXPECT_EQ(w.target.str(), "a\r\nb=20");
}

// Makes the protected overflow callable, so a test can pass it end of file directly.
struct OpenBuffer : QuotedStreamDecoderBuffer {
    using QuotedStreamDecoderBuffer::overflow;
    using QuotedStreamDecoderBuffer::QuotedStreamDecoderBuffer;
};

TEST(QuotedStream, OverflowAtEndOfFileHoldsNothing) {
    using Traits = std::char_traits<char>;
    std::ostringstream target;
    OpenBuffer buffer(target.rdbuf(), 76, false);
    buffer.sputc('x');
    // End of file must not be held as if it were the byte 0xFF.
    EXPECT_FALSE(Traits::eq_int_type(buffer.overflow(Traits::eof()), Traits::eof()));
    EXPECT_EQ(target.str(), "x");
    buffer.sputc('y');
    buffer.end();
    EXPECT_EQ(target.str(), "xy");
}

}  // namespace
}  // namespace lumvo::utils
