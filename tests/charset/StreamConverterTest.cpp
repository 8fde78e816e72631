/*
 * Checks the stream that converts text between charsets while it is written, and the helper
 * functions for wide strings. Input gathers in a buffer and is converted when that fills, on a
 * flush, or when get(true) asks for the rest; get() then hands out the result and forgets it.
 * Python supplies the expected text for real charsets, and a fixture with a faulty library
 * produces errors at chosen input offsets. Depending on the constructor's flags, bad input throws,
 * or is dropped and the loss recorded.
 */
#include "charset/StreamConverter.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "CharsetTestSupport.h"
#include "core/Exception.h"

namespace lumvo::testsupport {
namespace {

using utils::StreamConverter;

class StreamConverterTest : public WithIconv {};

TEST_F(StreamConverterTest, WideConversionsMatchPython) {
    // The library and Python can name the same charset differently, so each row holds both names.
    struct Case {
        const char* charset;
        const char* codec;
        std::string sample;
    } cases[] = {
        {"cp1252", "cp1252", "Grüße € „quoted“"},
        {"iso-8859-2", "iso8859_2", "Łódź, Žluťoučký kůň"},
        {"shift_jis", "shift_jis", "日本語のテキスト"},
        {"euc-jp", "euc_jp", "日本語のテキスト"},
        {"gb18030", "gb18030", "中文 😀 €"},
        {"utf-8", "utf-8", "emoji 😀 é"},
        // Stateful, and longer than one step: escape sequences fall on both
        // sides of the step boundaries.
        {"iso-2022-jp", "iso2022_jp",
         [] {
             std::string s;
             // One repetition takes 18 bytes: 6 for the Japanese characters, 6 for the two escape
             // sequences around them and 6 for " text ". The total of 2160 bytes crosses the
             // 1024-byte step twice.
             for (int i = 0; i < 120; ++i) s += "日本語 text ";
             return s;
         }()},
    };
    for (const Case& c : cases) {
        // Python makes both the encoded and the wide form. The way back starts from its wide text,
        // not ours, so an error in one direction cannot hide one in the other.
        std::string encoded = pythonEncode(c.sample, c.codec);
        std::wstring expected = pythonDecodeWide(encoded, c.codec);
        std::wstring wide;
        EXPECT_TRUE(utils::charsetToUnicode(c.charset, encoded, wide, false)) << c.charset;
        EXPECT_EQ(wide, expected) << c.charset;
        std::string back;
        EXPECT_TRUE(utils::unicodeToCharset(c.charset, expected, back, false)) << c.charset;
        EXPECT_EQ(back, encoded) << c.charset;
    }
}

TEST_F(StreamConverterTest, UnsupportedPairIsAnErrorOrThrows) {
    StreamConverter quiet("no-such-charset", "utf-8", false, false);
    EXPECT_TRUE(quiet.isError());
    // Writing to a converter that failed to open is harmless: the text is discarded and get(true)
    // gives an empty string.
    quiet << "abc";
    EXPECT_EQ(quiet.get(true), "");
    try {
        StreamConverter loud("no-such-charset", "utf-8", true, false);
        ADD_FAILURE() << "no exception";
    } catch (const utils::Exception& e) {
        EXPECT_STREQ(e.what(),
                     "The conversion from no-such-charset to utf-8 is not supported by the "
                     "implementation.");
    }
    std::wstring wide = L"stale";
    EXPECT_FALSE(utils::charsetToUnicode("no-such-charset", "abc", wide, false));
    // The old content must be cleared on failure, so a caller never takes it for a result.
    EXPECT_EQ(wide, L"");
    EXPECT_THROW(utils::charsetToUnicode("no-such-charset", "abc", wide, true), utils::Exception);
}

TEST_F(StreamConverterTest, GetWithoutFlushHandsOutWhatIsConvertedOnce) {
    StreamConverter converter("iso-8859-1", "utf-8", false, false);
    // The remaining 475 characters stay in the buffer until the flush below, where they come out
    // together with the two UTF-8 bytes of é.
    converter << std::string(1500, 'a');
    // The first 1024 bytes and the one that overflowed are converted.
    EXPECT_EQ(converter.get(false), std::string(1025, 'a'));
    EXPECT_EQ(converter.get(false), "");
    converter << "\xE9" << std::flush;
    EXPECT_EQ(converter.get(false), std::string(475, 'a') + "\xC3\xA9");
    EXPECT_EQ(converter.get(true), "");
    EXPECT_FALSE(converter.isLossy());
}

TEST_F(StreamConverterTest, ModifiedUtf7ArrivingByteByByte) {
    StreamConverter decoder("utf-7-imap", "utf-8", false, false);
    // Flushing after each byte forces a conversion in the middle of a base64 run, so the decoder
    // must carry its state from one call to the next.
    for (char c : std::string("a&ZeVnLIqe-b&2D3eAA-")) decoder << c << std::flush;
    EXPECT_EQ(decoder.get(true), "a日本語b😀");
    StreamConverter encoder("utf-8", "utf-7-imap", false, false);
    // Here the bytes of one UTF-8 character arrive separately and must be held until complete. The
    // last run can be closed with "-" only by get(true), because until then more characters could
    // follow.
    for (char c : std::string("a日本語b😀")) encoder << c << std::flush;
    EXPECT_EQ(encoder.get(true), "a&ZeVnLIqe-b&2D3eAA-");
}

TEST_F(StreamConverterTest, InvalidInputThrowsWhenAsked) {
    const char* message = "Invalid multibyte sequence is encountered in the input.";
    // Met when get(true) converts the rest.
    std::wstring wide;
    try {
        utils::charsetToUnicode("utf-8", "ab\xFF", wide, true);
        ADD_FAILURE() << "no exception";
    } catch (const utils::Exception& e) {
        EXPECT_STREQ(e.what(), message);
    }
    // Met while writing: the first full area holds the bad byte.
    StreamConverter converter("utf-8", "ucs-4le", true, false);
    // At 2003 bytes the text is larger than the buffer, so the conversion, and the exception,
    // happen inside write().
    std::string text = "ab\xFF" + std::string(2000, 'c');
    try {
        converter.write(text.data(), static_cast<std::streamsize>(text.size()));
        ADD_FAILURE() << "no exception";
    } catch (const utils::Exception& e) {
        EXPECT_STREQ(e.what(), message);
    }
    // Lenient streams never throw for it.
    StreamConverter lenient("utf-8", "utf-8", true, true);
    // The literal is split because "c" and "d" are hex digits and would otherwise be read as part
    // of the escape.
    lenient << "ab\xFF"
               "cd";
    EXPECT_EQ(lenient.get(true), "abcd");
    EXPECT_TRUE(lenient.isLossy());
}

class StreamConverterFaultTest : public WithFaultyIconv {};

TEST_F(StreamConverterFaultTest, LibraryErrorsAtChosenOffsets) {
    const std::string longText(3000, 'x');
    // The expected text shows how each error is handled. E2BIG means the output was full, so the
    // conversion goes on and nothing is lost. EILSEQ drops the byte at the offset, here "d", and
    // continues behind it. EINVAL and an unknown error end the output at "abc".
    struct Case {
        const char* label;
        std::string in;
        size_t offset;
        int error;
        std::wstring expected;
        bool complete;
    } cases[] = {
        {"output full", "abcdefgh", 3, E2BIG, L"abcdefgh", true},
        {"invalid sequence", "abcdefgh", 3, EILSEQ, L"abcefgh", false},
        {"invalid sequence in a later step", longText, 1500, EILSEQ, std::wstring(2999, L'x'),
         false},
        {"output full in a later step", longText, 2000, E2BIG, std::wstring(3000, L'x'), true},
        // An incomplete sequence keeps the rest waiting for more input,
        // which never comes: it is lost, and the loss is reported.
        {"incomplete sequence", "abcdefgh", 3, EINVAL, L"abc", false},
        {"unknown error", "abcdefgh", 3, EIO, L"abc", false},
    };
    for (const Case& c : cases) {
        // The fault is set again for each row, before the conversion that must meet it.
        failAt(c.offset, c.error);
        std::wstring wide;
        EXPECT_EQ(utils::charsetToUnicode("utf-8", c.in, wide, false), c.complete) << c.label;
        EXPECT_EQ(wide, c.expected) << c.label;
    }
}

TEST_F(StreamConverterFaultTest, InvalidWideCharacterLosesOnlyItself) {
    // Offset 8 is the third wide character's first byte.
    failAt(8, EILSEQ);
    std::string out;
    // A wide character takes four bytes here. Skipping a single byte would misalign all that
    // follows, so the whole character "c" is skipped and "de" survives.
    EXPECT_FALSE(utils::unicodeToCharset("utf-8", L"abcde", out, false));
    EXPECT_EQ(out, "abde");
}

}  // namespace
}  // namespace lumvo::testsupport
