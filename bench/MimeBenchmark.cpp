// Throughput of the MIME text functions on large inputs: quoted-printable
// both ways, header words (a plain header, a megabyte of unfinished words,
// and 100,000 short headers beside Python's email.header on the same
// headers, with both outputs compared), the message parser over a many-part
// message and a message with 250,000 empty parts, and the content-line lexer
// over a large calendar. Prints MB/s per case and how far the resident
// memory rose above its level before the case.
//
// Usage: bench_mime   (from the build directory, where the iconv library
// lies).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "MimeTestSupport.h"
#include "calendar/ContentLineLex.h"
#include "charset/KIconv.h"
#include "core/Base64.h"
#include "core/KStdIStream.h"
#include "mime/EncodedWords.h"
#include "mime/MailStruct.h"
#include "mime/Quoted.h"

namespace {

// The field is given with its colon, so that a longer name with the same beginning does not match.
// std::stol skips the blanks after it and stops before the unit: "VmRSS:   1234 kB" gives 1234.
// The result is -1 when no line matches or the file cannot be opened.
long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// Writing 5 makes the kernel lower VmHWM to the present resident size. The temporary stream is
// flushed and closed at the end of the statement, so the reset is done before the caller goes on.
void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs work once. The peak is reset before the level is read, so inputs built earlier belong to
// the base and the printed rise is what work added, including memory it has freed again. A MB here
// is 1e6 bytes: an input of 16 MiB prints as 16.8 MB.
void measure(const char* name, std::size_t bytes, const std::function<void()>& work) {
    resetPeakResident();
    const long before = statusKb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    work();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-40s %8.1f MB in %7.3f s  %8.1f MB/s  +%ld KiB peak\n", name, bytes / 1e6,
                seconds, bytes / 1e6 / seconds, statusKb("VmHWM:") - before);
}

// Picks single bytes, not characters: the last five bytes of the alphabet are two UTF-8 characters
// taken apart, so the text is full of broken sequences, stray CRs and stray LFs. A fixed seed
// gives the same text on each run, which keeps timings comparable.
std::string randomText(std::size_t size, unsigned seed) {
    const std::string alphabet = "abcdefghij ABCDEFG 0123456789 .,;:=?_-\t\r\n\xC3\xA9\xE2\x82\xAC";
    std::mt19937 random(seed);
    std::string text;
    text.reserve(size);
    while (text.size() < size) text += alphabet[random() % alphabet.size()];
    return text;
}

// Repeats one 64 KiB body under numbered part headers. The alphabet of randomText has no x, y or
// z, so the boundary cannot turn up inside a body. Size is checked before each part, so the
// message ends up to one part, plus the closing delimiter, beyond it.
std::string manyPartMessage(std::size_t size) {
    std::string message =
        "From: a@b.c\r\nSubject: big\r\nContent-Type: multipart/mixed; boundary=xyz\r\n\r\n";
    const std::string body = randomText(64 * 1024, 3);
    for (int i = 0; message.size() < size; ++i) {
        message += "--xyz\r\nContent-Type: application/octet-stream; name=\"part" +
                   std::to_string(i) + ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                   body + "\r\n";
    }
    return message + "--xyz--\r\n";
}

// The byte total of the root must equal the message's size, which exposes a parse that ended
// early. A mismatch prints a line and leaves the exit code alone. The string stream copies the
// message, so that copy counts in the measured time and peak, as does freeing the tree.
void parse(const std::string& message) {
    std::istringstream in(message);
    lumvo::utils::KStdIStream stream(in);
    std::unique_ptr<lumvo::mime::mail_struct> root(lumvo::mime::mail_struct::parse(&stream));
    if (!root || root->totals.bytes != static_cast<long long>(message.size())) {
        std::printf("parse failed\n");
    }
}

std::string base64(const std::string& bytes) {
    std::string out;
    lumvo::utils::encodeBase64(bytes, out, false, 0, false);
    return out;
}

// Short subjects as mailers write them: plain, Q and B words in UTF-8,
// Latin-1, cp1252 under the name Outlook gives it, KOI8-R and ISO-2022-JP, a
// character split across two words, words on a folded line.
std::vector<std::string> shortHeaders(int count) {
    std::vector<std::string> headers;
    headers.reserve(count);
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // Ten forms in turn, so 100,000 headers hold 10,000 of each; the number in the text keeps
        // them distinct.
        switch (i % 10) {
            case 0:
                headers.push_back("=?utf-8?Q?caf=C3=A9_au_lait_" + n + "?=");
                break;
            case 1:
                headers.push_back("Re: =?iso-8859-1?q?Gr=FC=DFe_aus_K=F6ln_" + n + "?=");
                break;
            case 2:
                headers.push_back("=?utf-8?B?" + base64("Z\xC3\xBCrich, Gen\xC3\xA8ve " + n) +
                                  "?=");
                break;
            case 3:
                headers.push_back("Minutes of the meeting " + n);
                break;
            case 4:
                headers.push_back("=?windows-1252?Q?=93quoted=94_" + n + "?=");
                break;
            case 5:
                headers.push_back("=?koi8-r?B?" + base64("\xF0\xD2\xC9\xD7\xC5\xD4 " + n) + "?=");
                break;
            case 6:
                // The two bytes of one é lie in different words, so the bytes of neighbouring
                // words must be joined before conversion; the blank between the words is dropped.
                headers.push_back("=?utf-8?q?a=C3?= =?utf-8?q?=A9b_" + n + "?=");
                break;
            case 7:
                headers.push_back("=?iso-2022-jp?B?" + base64("\x1B$B2q5D\x1B(B " + n) + "?=");
                break;
            case 8:
                headers.push_back("=?utf-8?Q?Hello?=\r\n =?utf-8?Q?_World_" + n + "?=");
                break;
            default:
                // The literal is broken up because a hex escape takes in every hex digit that
                // follows: the c and the d would otherwise become part of the escapes before them.
                headers.push_back("Fwd: =?utf-8?B?" +
                                  base64("\xC3\x9Cn\xC3\xAF"
                                         "c\xC3\xB6"
                                         "d\xC3\xA9") +
                                  "?= (" + n + ")");
        }
    }
    return headers;
}

// Python 3's email.header over the same headers in one process: the seconds
// its decoding loop took (its first line) and each decoded header; false when
// it did not run.
bool pythonDecodes(const std::vector<std::string>& headers, double& seconds,
                   std::vector<std::string>& decoded) {
    // Headers travel as hex because the folded ones contain CRLF, which would upset a format of
    // one header per line. Latin-1 then maps each byte to the character of the same number. The
    // clock starts after the input is read, so starting Python and passing the data are not
    // counted.
    const auto result =
        lumvo::testsupport::runPython(R"(
import sys, time
from email.header import decode_header, make_header
headers = [bytes.fromhex(l).decode('latin-1') for l in sys.stdin.read().split()]
start = time.perf_counter()
out = [str(make_header(decode_header(h))) for h in headers]
print(time.perf_counter() - start)
sys.stdout.write(''.join(o.encode().hex() + '\n' for o in out))
)",
                                      {}, lumvo::testsupport::joinHexLines(headers));
    std::istringstream lines(result.out);
    std::string line;
    if (result.exitCode != 0 || !std::getline(lines, line)) return false;
    seconds = std::stod(line);
    // The extra parentheses keep this from being read as a function declaration.
    std::string rest((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
    decoded = lumvo::testsupport::splitHexLines(rest, headers.size());
    return true;
}

void shortHeadersBesidePython() {
    const std::vector<std::string> headers = shortHeaders(100000);
    std::size_t bytes = 0;
    for (const std::string& header : headers) bytes += header.size();
    // Sized before the clock starts, so that growing the vector is not timed.
    std::vector<std::string> ours(headers.size());
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < headers.size(); ++i) {
        ours[i] = lumvo::mime::decodeMimeHeader(headers[i]);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-40s %8.1f MB in %7.3f s  %8.1f MB/s\n", "decodeMimeHeader, 100,000 headers",
                bytes / 1e6, seconds, bytes / 1e6 / seconds);
    double pythonSeconds = 0;
    std::vector<std::string> theirs;
    if (!pythonDecodes(headers, pythonSeconds, theirs)) {
        std::printf("  python3's email.header did not run\n");
        return;
    }
    // Compares bytes, with Python's side encoded as UTF-8. Differences are reported and do not
    // fail the run. The speed factor printed below is Python's time over ours: 2 s against 0.1 s
    // shows 20.00x.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < headers.size(); ++i) differing += ours[i] != theirs[i];
    std::printf(
        "  email.header (Python 3) the same headers: %.3f s; ours %.2fx its speed; "
        "%zu of %zu outputs differ\n",
        pythonSeconds, pythonSeconds / seconds, differing, headers.size());
}

}  // namespace

int main() {
    // The path is relative, so it is found from the build directory alone.
    if (!lumvo::utils::KIconv::init("", "dorvy.app/Contents/Libraries")) {
        std::printf("run from the build directory: the iconv library was not found\n");
        return 1;
    }
    const std::string text = randomText(16 << 20, 1);
    std::string encoded, decoded;
    measure("quoted-printable encode 16 MiB", text.size(),
            [&] { lumvo::utils::encodeQuoted(text, encoded, 76, "utf-8"); });
    // Takes the output of the encode case as its input, so it must run after it; its rate is per
    // encoded byte.
    measure("quoted-printable decode", encoded.size(),
            [&] { lumvo::utils::decodeQuoted(encoded, decoded); });

    std::string header;
    while (header.size() < (1u << 20)) header += "=?utf-8?Q?caf=C3=A9_au_lait?= plain text ";
    measure("decodeMimeHeader, 1 MiB of words", header.size(),
            [&] { lumvo::mime::decodeMimeHeader(header); });
    // About 149,800 word openings with no "?=" anywhere. A decoder that searched to the end of the
    // text from each opening would take quadratic time here.
    std::string unfinished;
    while (unfinished.size() < (1u << 20)) unfinished += "=?a?Q?b";
    measure("decodeMimeHeader, 1 MiB unfinished words", unfinished.size(),
            [&] { lumvo::mime::decodeMimeHeader(unfinished); });
    shortHeadersBesidePython();

    const std::string big = manyPartMessage(64 << 20);
    measure("mail_struct::parse, 64 MiB, 1000 parts", big.size(), [&] { parse(big); });
    // Each delimiter is 5 bytes and directly follows the last, which makes about 209,700 of them
    // and no closing one.
    std::string siblings = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    while (siblings.size() < (1u << 20)) siblings += "--b\r\n";
    measure("mail_struct::parse, 200k empty parts", siblings.size(), [&] { parse(siblings); });

    std::string calendar = "BEGIN:VCALENDAR\r\n";
    for (int i = 0; calendar.size() < (16u << 20); ++i) {
        // The description is folded: its second line starts with a space, so the lexer has to join
        // the two. The comma in the summary is escaped with a backslash.
        calendar += "BEGIN:VEVENT\r\nUID:" + std::to_string(i) +
                    "\r\nSUMMARY;LANGUAGE=en:Meeting\\, room " + std::to_string(i) +
                    "\r\nDESCRIPTION:A longer text that was folded by the writer of the file\r\n"
                    " and continues here\r\nDTSTART;TZID=Europe/Zurich:20240102T090000\r\n"
                    "END:VEVENT\r\n";
    }
    calendar += "END:VCALENDAR\r\n";
    // Each line is taken in a fixed order: the name, then each parameter with its values, then the
    // content. DTSTART, for instance, gives one parameter, TZID, before its content. The loop ends
    // when getName finds no further name.
    measure("content-line lexer, 16 MiB calendar", calendar.size(), [&] {
        std::istringstream in(calendar);
        lumvo::mail::vcIStreamLex lex(in, "");
        std::string name, param, content;
        while (lex.getName(name)) {
            while (lex.getParamName(param)) {
                std::vector<std::string> values;
                lex.getParamList(values);
            }
            lex.getContent(content, false, false);
        }
    });
    return 0;
}
