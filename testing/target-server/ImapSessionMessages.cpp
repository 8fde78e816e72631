// The message commands of the target server: APPEND / X-APPEND, FETCH and
// STORE / ASTORE of flags and annotations.
#include "ImapSession.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

#include <openssl/evp.h>

namespace lumvo::targetserver::imap {
namespace {

const char* const kSystemFlags[] = {"\\Answered", "\\Flagged", "\\Deleted", "\\Seen", "\\Draft"};

// A file being written that goes away unless it is kept.
class PendingFile {
public:
    explicit PendingFile(std::string path) : path_(std::move(path)) {
        out_.rdbuf()->pubsetbuf(buffer_, sizeof buffer_);
        out_.open(path_, std::ios::binary | std::ios::trunc);
        ctx_ = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
    }
    ~PendingFile() {
        EVP_MD_CTX_free(ctx_);
        if (!kept_) {
            out_.close();
            ::unlink(path_.c_str());
        }
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    void write(const char* data, size_t n) {
        out_.write(data, static_cast<std::streamsize>(n));
        EVP_DigestUpdate(ctx_, data, n);
    }
    // Closes the file and gives the digest; false when writing failed.
    bool finish(std::string& sha256) {
        out_.close();
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx_, d, &n);
        sha256 = hex(d, n);
        return !out_.fail();
    }
    bool keepAs(const std::string& path) {
        if (::rename(path_.c_str(), path.c_str()) != 0) return false;
        kept_ = true;
        return true;
    }

private:
    std::string path_;
    char buffer_[1 << 16];
    std::ofstream out_;
    EVP_MD_CTX* ctx_ = nullptr;
    bool kept_ = false;
};

}  // namespace

void Session::doAppend(bool extended) {
    parser_.space();
    std::string name = mailbox();
    parser_.space();
    std::vector<std::string> flags;
    if (parser_.next('(')) {
        while (!parser_.next(')')) {
            if (!flags.empty()) parser_.space();
            std::string flag;
            if (parser_.next('\\')) {
                std::string word = parser_.atom();
                for (const char* f : kSystemFlags) {
                    if (upper(word) == upper(f + 1)) flag = f;
                }
                // \Recent belongs to the server alone (RFC 3501 6.3.11).
                if (upper(word) == "RECENT") throw Syntax{"\\Recent cannot be set by APPEND"};
                if (flag.empty()) throw Syntax{"Unknown system flag \\" + word};
            } else {
                flag = parser_.atom();
            }
            if (std::find(flags.begin(), flags.end(), flag) == flags.end()) flags.push_back(flag);
        }
        parser_.space();
    }
    std::string date, guid;
    int64_t unixTime = 0;
    if (parser_.peek() == '"') {
        date = parser_.string();
        if (!parseDateTime(date, unixTime)) {
            if (!isGuidText(date)) throw Syntax{"Invalid date-time"};
            guid = date;
            date.clear();
        }
        parser_.space();
    }
    if (guid.empty() && parser_.peek() == '"') {
        guid = parser_.string();
        if (!isGuidText(guid)) throw Syntax{"Invalid GUID"};
        parser_.space();
    }
    if (parser_.peek() != '{') throw Syntax{"Message literal expected"};
    LiteralHeader header = parser_.literalHeader(kMaxMessage, [&](uint64_t) {
        auto guard = store_.lock();
        Folder* f = store_.findFolder(account(), name);
        if (!f || !f->selectable) throw Refused{"[TRYCREATE] Mailbox does not exist"};
    });
    // The transcript keeps the line up to the announcement, not the data.
    while (!text_.empty() && (text_.back() == '\n' || text_.back() == '\r')) text_.pop_back();
    std::string temporary;
    {
        auto guard = store_.lock();
        temporary = store_.temporaryPath();
    }
    auto file = std::make_unique<PendingFile>(temporary);
    parser_.literalData(header, [&](const char* d, size_t n) { file->write(d, n); });
    parser_.crlf();
    if (!begin()) return;
    std::string sha256;
    if (!file->finish(sha256)) {
        no("Cannot store the message");
        return;
    }
    if (date.empty()) {
        unixTime = static_cast<int64_t>(std::time(nullptr));
        date = formatDateTime(unixTime);
    }
    uint32_t uid = 0, validity = 0;
    {
        auto guard = store_.lock();
        Folder& f = [&]() -> Folder& {
            Folder* found = store_.findFolder(account(), name);
            if (!found || !found->selectable) throw Refused{"[TRYCREATE] Mailbox does not exist"};
            return *found;
        }();
        std::string path = store_.messagePath();
        if (!file->keepAs(path)) throw Refused{"Cannot store the message"};
        Message m;
        m.uid = uid = f.uidNext++;
        m.size = header.size;
        m.sha256 = sha256;
        m.flags = flags;
        m.internalDate = date;
        m.internalDateUnix = unixTime;
        m.guid = upper(guid);
        m.file = path;
        f.messages.push_back(std::move(m));
        validity = f.uidValidity;
    }
    ok("[APPENDUID " + std::to_string(validity) + " " + std::to_string(uid) + "] " +
       (extended ? "X-APPEND" : "APPEND") + " completed");
}

void Session::doFetch(bool uid) {
    parser_.space();
    std::string set = parser_.sequenceSet();
    parser_.space();
    std::vector<std::string> items;
    auto item = [&]() {
        std::string word = upper(parser_.atom());
        if (word == "BODY[" || word == "BODY.PEEK[") {
            if (!parser_.next(']')) throw Syntax{"Unsupported body section"};
            word += "]";
        }
        static const char* const known[] = {"UID",    "FLAGS",  "INTERNALDATE", "RFC822.SIZE",
                                            "BODY[]", "RFC822", "BODY.PEEK[]"};
        if (std::none_of(std::begin(known), std::end(known),
                         [&](const char* k) { return word == k; })) {
            throw Syntax{"Unsupported fetch item " + word};
        }
        if (!parser_.atEnd() && parser_.peek() != ' ' && parser_.peek() != ')') {
            throw Syntax{"Unsupported fetch item"};
        }
        items.push_back(word);
    };
    if (parser_.next('(')) {
        while (!parser_.next(')')) {
            if (!items.empty()) parser_.space();
            item();
        }
        if (items.empty()) throw Syntax{"Fetch items expected"};
    } else {
        item();
    }
    parser_.crlf();
    if (!begin()) return;
    if (uid && std::find(items.begin(), items.end(), "UID") == items.end()) {
        items.insert(items.begin(), "UID");
    }
    std::vector<size_t> chosen;
    {
        auto guard = store_.lock();
        chosen = resolveSet(set, selectedFolder(), uid);
    }
    for (size_t index : chosen) {
        std::string head, bodyName;
        uint64_t size = 0;
        std::ifstream body;
        {
            auto guard = store_.lock();
            Folder& f = selectedFolder();
            if (index >= f.messages.size()) break;
            Message& m = f.messages[index];
            bool seenNow = false;
            for (const auto& it : items) {
                if ((it == "BODY[]" || it == "RFC822") &&
                    std::find(m.flags.begin(), m.flags.end(), "\\Seen") == m.flags.end()) {
                    m.flags.insert(m.flags.begin(), "\\Seen");
                    seenNow = true;
                }
            }
            std::string parts;
            for (const auto& it : items) {
                std::string value;
                if (it == "UID") value = std::to_string(m.uid);
                if (it == "FLAGS") value = flagList(m.flags);
                if (it == "INTERNALDATE") value = "\"" + m.internalDate + "\"";
                if (it == "RFC822.SIZE") value = std::to_string(m.size);
                if (it == "BODY[]" || it == "BODY.PEEK[]" || it == "RFC822") {
                    // The body goes last, streamed from its file.
                    bodyName = it == "RFC822" ? "RFC822" : "BODY[]";
                    continue;
                }
                parts += (parts.empty() ? "" : " ") + it + " " + value;
            }
            if (seenNow && std::find(items.begin(), items.end(), "FLAGS") == items.end()) {
                parts += (parts.empty() ? "" : " ") + std::string("FLAGS ") + flagList(m.flags);
            }
            head = "* " + std::to_string(index + 1) + " FETCH (" + parts;
            if (!bodyName.empty()) {
                size = m.size;
                body.open(m.file, std::ios::binary);
                head +=
                    (parts.empty() ? "" : " ") + bodyName + " {" + std::to_string(size) + "}\r\n";
            }
        }
        if (bodyName.empty()) {
            wire_.send(head + ")\r\n");
            continue;
        }
        wire_.send(head);
        wire_.sendStream(body, size);
        wire_.send(")\r\n");
    }
    ok(std::string(uid ? "UID FETCH" : "FETCH") + " completed");
}

void Session::doStore(bool uid, bool annotationStore) {
    parser_.space();
    std::string set = parser_.sequenceSet();
    parser_.space();
    if (upper(parser_.atom()) != "ANNOTATION") throw Syntax{"Unsupported store item"};
    parser_.space();
    if (!parser_.next('(')) throw Syntax{"Annotation list expected"};
    struct Change {
        std::string entry, attribute;
        std::optional<std::string> value;
    };
    std::vector<Change> changes;
    bool firstEntry = true;
    while (!parser_.next(')')) {
        if (!firstEntry) parser_.space();
        firstEntry = false;
        std::string entry = parser_.astring();
        parser_.space();
        if (!parser_.next('(')) throw Syntax{"Attribute list expected"};
        bool firstAttr = true;
        while (!parser_.next(')')) {
            if (!firstAttr) parser_.space();
            firstAttr = false;
            std::string attribute = parser_.astring();
            parser_.space();
            changes.push_back({entry, attribute, parser_.nstring()});
        }
        if (firstAttr) throw Syntax{"Empty attribute list"};
    }
    parser_.crlf();
    if (!begin()) return;
    {
        auto guard = store_.lock();
        Folder& f = selectedFolder();
        for (size_t index : resolveSet(set, f, uid)) {
            auto& annotations = f.messages[index].annotations;
            for (const auto& c : changes) {
                if (c.value) {
                    annotations[c.entry][c.attribute] = *c.value;
                    continue;
                }
                // NIL removes; an empty value is a value.
                auto e = annotations.find(c.entry);
                if (e == annotations.end()) continue;
                e->second.erase(c.attribute);
                if (e->second.empty()) annotations.erase(e);
            }
        }
    }
    ok(std::string(uid ? "UID " : "") + (annotationStore ? "ASTORE" : "STORE") + " completed");
}

}  // namespace lumvo::targetserver::imap
