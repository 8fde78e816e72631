// Helpers shared by the IMAP tests: the iconv library the text conversions
// need, wide texts from UTF-8, a scripted server's view of a command's tag,
// messages to append held in memory, and message bodies of exact sizes.
#pragma once

#include <string>
#include <utility>

#include "charset/KIconv.h"
#include "charset/TextConversions.h"
#include "imap/IMessage.h"

namespace lumvo::testsupport {

// Loads the run-time iconv library once; without it every conversion is
// empty.
inline bool loadIconv() {
    static const bool loaded = lumvo::utils::KIconv::init(
        "", std::string(LUMVO_BINARY_DIR) + "/dorvy.app/Contents/Libraries");
    return loaded;
}

inline std::wstring W(const std::string& utf8) {
    return lumvo::migration::utf8ToUnicode(utf8);
}

// The tag of a command line ("K3 NOOP\r\n" gives "K3").
inline std::string tagOf(const std::string& line) {
    return line.substr(0, line.find(' '));
}

// A message held in memory, handed out in parts of 10,240 bytes like a
// fetched one.
class StringMessage : public simpleimapclient::IMessage {
public:
    explicit StringMessage(std::string body, std::string flags = "", std::string date = "")
        : body_(std::move(body)), flags_(std::move(flags)), date_(std::move(date)) {}
    bool getFirstDataPart(std::string& part) override {
        at_ = 0;
        return getNextDataPart(part);
    }
    bool getNextDataPart(std::string& part) override {
        part = body_.substr(at_, 10240);
        at_ += part.size();
        return !part.empty();
    }
    std::string getFlags() override { return flags_; }
    std::string getDate() override { return date_; }
    unsigned getSize() override { return static_cast<unsigned>(body_.size()); }

private:
    std::string body_, flags_, date_;
    std::size_t at_ = 0;
};

// A message of exactly n bytes with CRLF line ends only (so a server that
// stores LF and sends CRLF gives back the same bytes), ending in a letter.
inline std::string sizedBody(std::size_t n, const std::string& subject = "sized") {
    std::string body = "Subject: " + subject + "\r\n\r\n";
    const std::string line(78, 'x');
    while (body.size() < n) body += line + "\r\n";
    body.resize(n);
    if (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.back() = 'y';
    if (body.size() >= 2 && body[body.size() - 2] == '\r') body[body.size() - 2] = 'y';
    return body;
}

}  // namespace lumvo::testsupport
