// SimpleImapClient::copyPipelined: the source's FETCH ranges and the
// target's APPENDs in flight at once, their results handed to the caller in
// the order the messages were started (contract in SimpleImapClient.h).
//
// One thread drives both connections. The source is read one reply at a
// time; a message's FETCH reply starts its APPEND at once, its body read
// from the source while it is written to the target. The target is read
// only when its window is full or when the source has answered everything
// asked (and then up to the last completion): so no completion is waited for
// while the source has something to give. Before a read of the source that
// would wait, what is written to the target goes out.
#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "charset/TextConversions.h"
#include "imap/Command.h"
#include "imap/MessageCommands.h"
#include "imap/SimpleImapClient.h"

using simpleimapclient::Command;
using simpleimapclient::ConnectionInternal;
using simpleimapclient::FetchMessage;
using simpleimapclient::ImapException;

class SimpleImapClient::PipelinedCopy {
public:
    PipelinedCopy(SimpleImapClient& source, SimpleImapClient& target, std::wstring folder,
                  std::string mailbox, unsigned first, unsigned last, CopyObserver& observer,
                  const CopyWindow& window)
        : source_(source),
          target_(target),
          s_(source.connection_),
          t_(target.connection_),
          folder_(std::move(folder)),
          mailbox_(std::move(mailbox)),
          next_(first),
          last_(last),
          observer_(observer),
          window_(window) {
        window_.fetchRange = std::max(1u, window_.fetchRange);
        window_.fetchRanges = std::max(1u, window_.fetchRanges);
        window_.appends = std::max(1u, window_.appends);
        message_.setSource(&s_);
    }

    void run() {
        for (;;) {
            if (stopStarting_) {
                leaveSource();
                if (held_) closeHeld();
                settle();
                return;
            }
            if (retries_.empty()) askForRanges();
            if (!ranges_.empty()) {
                readSource();
                continue;
            }
            // The source has answered everything asked of it.
            settle();
            if (stopStarting_) continue;
            if (retries_.empty() && next_ > last_) return;
            copyRetriesOnTheirOwn();
        }
    }

private:
    struct Range {
        std::string tag;
        unsigned long long first;
        unsigned long long last;
        std::vector<bool> delivered;
        bool holds(unsigned long long n) const { return n >= first && n <= last; }
    };
    struct Append {
        std::string tag;
        unsigned number;
        unsigned size;
        bool whole;  // its closing CRLF is written
        int status;  // Command::Response once its completion came, else -1
        std::string line;
    };

    // ---- the source

    void askForRanges() {
        while (!stopStarting_ && next_ <= last_ && ranges_.size() < window_.fetchRanges) {
            Range range;
            range.tag = s_.getTag();
            range.first = next_;
            range.last = std::min<unsigned long long>(last_, next_ + window_.fetchRange - 1);
            range.delivered.assign(static_cast<std::size_t>(range.last - range.first + 1), false);
            next_ = range.last + 1;
            std::string text = range.tag + " FETCH " + std::to_string(range.first);
            if (range.last != range.first) text += ":" + std::to_string(range.last);
            text += " (INTERNALDATE FLAGS BODY.PEEK[])\r\n";
            const bool idle = ranges_.empty();
            ranges_.push_back(std::move(range));
            try {
                // Only a source with nothing due may reconnect (and select
                // the folder again) for it.
                if (idle)
                    s_.send(text);
                else
                    s_.sendData(text);
            } catch (const std::exception& e) {
                sourceLost(e);
                return;
            }
        }
    }

    void readSource() {
        std::string line;
        try {
            if (!s_.hasBufferedInput() && !flushTarget()) return;
            s_.recvReplyLine(line);
            if (line[0] == '*') {
                if (takeFetchReply(line)) return;
            } else {
                for (auto it = ranges_.begin(); it != ranges_.end(); ++it) {
                    Command::Response response;
                    if (Command::isTaggedResponse(line, it->tag, response)) {
                        rangeAnswered(it, response);
                        return;
                    }
                }
            }
            // Another command's completion, a continuation, EXISTS, a flag
            // change, a reply for a message already taken.
            simpleimapclient::skipReplyRest(s_, line);
        } catch (const std::exception& e) {
            sourceLost(e);
        }
    }

    // True when the reply started a message (or ended the copy trying).
    bool takeFetchReply(const std::string& line) {
        std::string number, items;
        try {
            if (!simpleimapclient::splitFetchLine(line, number, items)) return false;
        } catch (const ImapException&) {
            return false;
        }
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
            number.size() > 10)
            return false;
        const unsigned long long n = std::stoull(number);
        Range* range = wanted(n);
        if (range == nullptr) return false;
        // The source has gone on to another message: the one before is whole.
        if (held_ && !closeHeld()) return false;
        message_.reset();
        if (!simpleimapclient::readBodyItems(items, message_, true)) {
            // Of another shape: copied on its own once its range is answered.
            message_.reset();
            return false;
        }
        range->delivered[static_cast<std::size_t>(n - range->first)] = true;
        startMessage(static_cast<unsigned>(n));
        return true;
    }

    Range* wanted(unsigned long long n) {
        for (Range& r : ranges_)
            if (r.holds(n) && !r.delivered[static_cast<std::size_t>(n - r.first)]) return &r;
        return nullptr;
    }

    void rangeAnswered(std::deque<Range>::iterator range, Command::Response response) {
        if (held_) {
            if (response != Command::OK && range->holds(appends_.back().number)) {
                // Refused right after its body: it must not be stored as it
                // came; it is copied on its own.
                range->delivered[appends_.back().number - range->first] = false;
                askedAgain_.insert(appends_.back().number);
                dropHeld();
            } else {
                closeHeld();
            }
        }
        for (std::size_t i = 0; i < range->delivered.size(); ++i)
            if (!range->delivered[i]) retries_.push_back(static_cast<unsigned>(range->first + i));
        ranges_.erase(range);
    }

    // The source connection failed between replies (or a FETCH could not be
    // sent): the message it was about to give takes the failure's result,
    // the others it owed are copied on their own.
    void sourceLost(const std::exception& e) {
        s_.abandon();
        source_.lastErrorResponse_ = s_.getLastErrorResponse();
        if (held_) closeHeld();
        settle();
        std::vector<unsigned> owed;
        for (const Range& r : ranges_)
            for (std::size_t i = 0; i < r.delivered.size(); ++i)
                if (!r.delivered[i]) owed.push_back(static_cast<unsigned>(r.first + i));
        ranges_.clear();
        if (owed.empty() || stopStarting_) return;
        const ImapClientResult result = mapException(e, IMAP_FETCH_FAILED);
        std::sort(owed.begin(), owed.end());
        if (!observer_.beforeMessage(owed.front())) {
            stopStarting_ = true;
            return;
        }
        report(owed.front(), result);
        retries_.insert(retries_.end(), owed.begin() + 1, owed.end());
    }

    // Stops everything still coming from the source: closing is the only
    // way not to read it.
    void leaveSource() {
        if (!ranges_.empty() || message_.bodyPending()) s_.abandon();
        ranges_.clear();
        retries_.clear();
        message_.reset();
    }

    // Passes over the body of the message in hand, which will not be copied
    // now; when that closes the source, what it owed is copied on its own.
    void skipBody() {
        if (stopStarting_) return;  // the source is closed instead
        message_.discardRest();
        if (s_.getState() != ConnectionInternal::STATE_DISCONNECTED) return;
        for (const Range& r : ranges_)
            for (std::size_t i = 0; i < r.delivered.size(); ++i)
                if (!r.delivered[i]) retries_.push_back(static_cast<unsigned>(r.first + i));
        ranges_.clear();
    }

    void copyRetriesOnTheirOwn() {
        std::sort(retries_.begin(), retries_.end());
        retries_.erase(std::unique(retries_.begin(), retries_.end()), retries_.end());
        for (unsigned n : retries_) {
            if (stopStarting_) break;
            // A message given up after it was started has been asked about.
            if (askedAgain_.erase(n) == 0 && !observer_.beforeMessage(n)) {
                stopStarting_ = true;
                break;
            }
            report(n, source_.copyMessage(folder_, target_, n));
        }
        retries_.clear();
    }

    // ---- the target

    // The body of message n is pending on the source. Room is made first, so
    // that the caller, asked about this message, has every result the
    // window's limit made known.
    void startMessage(unsigned n) {
        const unsigned size = message_.getSize();
        // A target lost meanwhile is connected again below, unless that
        // ended the copy.
        makeRoom(size);
        if (stopStarting_) return;
        if (!observer_.beforeMessage(n)) {
            stopStarting_ = true;
            return;
        }
        std::string line;
        std::string tag;
        try {
            // Only a target with nothing due may reconnect (and switch to the
            // account again) for it.
            if (appends_.empty()) t_.ensureUsable();
            simpleimapclient::CommandAppend append(t_, mailbox_, message_.getFlags(),
                                                   message_.getDate(), size, false);
            line = append.getCommandString().get();
            tag = append.getTag();
        } catch (const std::exception& e) {
            target_.lastErrorResponse_ = t_.getLastErrorResponse();
            skipBody();
            report(n, mapException(e, IMAP_APPEND_FAILED));
            return;
        }
        appends_.push_back({tag, n, size, false, -1, ""});
        bytesInFlight_ += size;
        t_.beginLiteral();
        if (!t_.sendPipelined(line, false)) {
            targetWriteFailed();
            skipBody();
            return;
        }
        std::string& part = t_.dataPartBuffer();
        bool more;
        try {
            more = message_.getFirstDataPart(part);
        } catch (const std::exception&) {
            sourceLostInBody();
            return;
        }
        while (more) {
            if (!t_.sendPipelined(part, false)) {
                targetWriteFailed();
                skipBody();
                return;
            }
            try {
                more = message_.getNextDataPart(part);
            } catch (const std::exception&) {
                sourceLostInBody();
                return;
            }
        }
        held_ = true;
    }

    // Completes the newest APPEND; false when the target failed.
    bool closeHeld() {
        held_ = false;
        if (!t_.sendPipelined("\r\n", false)) {
            targetWriteFailed();
            return false;
        }
        t_.endLiteral();
        appends_.back().whole = true;
        return true;
    }

    // Gives up the newest APPEND, whose literal lacks its CRLF: the replies
    // to the ones before it are read, then the connection is closed so that
    // the target throws the unfinished one away.
    void dropHeld() {
        held_ = false;
        Append dropped = appends_.back();
        appends_.pop_back();
        bytesInFlight_ -= dropped.size;
        settle();
        t_.abandon();
    }

    bool flushTarget() {
        if (appends_.empty() || t_.sendPipelined("", true)) return true;
        targetWriteFailed();
        return false;
    }

    // Until the window has room for a message of `size` bytes (or the
    // target failed meanwhile).
    void makeRoom(unsigned size) {
        try {
            while (!appends_.empty() && (appends_.size() >= appendsAllowed_ ||
                                         bytesInFlight_ + size > window_.appendBytes)) {
                readTarget();
                reportAnswered();
            }
        } catch (const std::exception& e) {
            targetLost(mapException(e, IMAP_APPEND_FAILED));
        }
    }

    // Until every APPEND whose literal is complete has its completion.
    void settle() {
        try {
            while (std::any_of(appends_.begin(), appends_.end(),
                               [](const Append& a) { return a.whole && a.status < 0; })) {
                readTarget();
                reportAnswered();
            }
            reportAnswered();
        } catch (const std::exception& e) {
            targetLost(mapException(e, IMAP_APPEND_FAILED));
        }
    }

    void readTarget() {
        std::string line;
        t_.recvReplyLine(line);
        Command::Response response;
        for (Append& a : appends_) {
            if (a.status < 0 && Command::isTaggedResponse(line, a.tag, response)) {
                Command::removeEOL(line);
                a.status = response;
                a.line = line;
                return;
            }
        }
        simpleimapclient::skipReplyRest(t_, line);
    }

    // The results that are known, in the order the messages were started.
    void reportAnswered() {
        while (!appends_.empty() && appends_.front().status >= 0) {
            const Append a = appends_.front();
            appends_.pop_front();
            bytesInFlight_ -= a.size;
            if (appendsAllowed_ < window_.appends) ++appendsAllowed_;
            if (a.status != Command::OK) {
                t_.setLastErrorResponse(a.line);
                target_.lastErrorResponse_ = a.line;
            }
            report(a.number, a.status == Command::OK ? IMAP_SUCCESS : IMAP_APPEND_FAILED);
        }
    }

    // The target stopped taking bytes: what it answered before can still be
    // read, then the connection is closed.
    void targetWriteFailed() {
        held_ = false;
        ImapClientResult lost = IMAP_CONNECTION_FAILED;
        try {
            while (std::any_of(appends_.begin(), appends_.end(),
                               [](const Append& a) { return a.whole && a.status < 0; }))
                readTarget();
        } catch (const std::exception& e) {
            lost = mapException(e, IMAP_APPEND_FAILED);
        }
        targetLost(lost);
    }

    // The target connection is gone: the first message without a completion
    // takes `lost` (or IMAP_MESSAGE_LOAD_FAILED when its data was still going
    // out), each one behind it IMAP_CONNECTION_FAILED.
    void targetLost(ImapClientResult lost) {
        held_ = false;
        target_.lastErrorResponse_ = t_.getLastErrorResponse();
        t_.abandon();
        bool first = true;
        while (!appends_.empty()) {
            const Append a = appends_.front();
            appends_.pop_front();
            if (a.status >= 0) {
                if (a.status != Command::OK) target_.lastErrorResponse_ = a.line;
                report(a.number, a.status == Command::OK ? IMAP_SUCCESS : IMAP_APPEND_FAILED);
                continue;
            }
            report(a.number, !first    ? IMAP_CONNECTION_FAILED
                             : a.whole ? lost
                                       : IMAP_MESSAGE_LOAD_FAILED);
            first = false;
        }
        bytesInFlight_ = 0;
    }

    // The source failed inside the body of the newest APPEND: that APPEND is
    // given up (the target must never see its end), the ones before it are
    // settled, and the source's other messages are copied on their own.
    void sourceLostInBody() {
        held_ = false;
        s_.abandon();
        const Append broken = appends_.back();
        appends_.pop_back();
        bytesInFlight_ -= broken.size;
        settle();
        target_.lastErrorResponse_ = t_.getLastErrorResponse();
        t_.abandon();
        report(broken.number, IMAP_MESSAGE_LOAD_FAILED);
        for (const Range& r : ranges_)
            for (std::size_t i = 0; i < r.delivered.size(); ++i)
                if (!r.delivered[i]) retries_.push_back(static_cast<unsigned>(r.first + i));
        ranges_.clear();
        message_.reset();
    }

    // ---- results

    void report(unsigned n, ImapClientResult result) {
        if (stopReporting_) return;
        if (!observer_.messageCopied(n, result)) stopReporting_ = stopStarting_ = true;
    }

    static ImapClientResult mapException(const std::exception& e, ImapClientResult dflt) {
        const auto* imap = dynamic_cast<const ImapException*>(&e);
        return imap != nullptr ? simpleimapclient::handleImapException(*imap, dflt) : dflt;
    }

    SimpleImapClient& source_;
    SimpleImapClient& target_;
    ConnectionInternal& s_;
    ConnectionInternal& t_;
    const std::wstring folder_;
    const std::string mailbox_;
    unsigned long long next_;  // the first message not asked for yet
    const unsigned long long last_;
    CopyObserver& observer_;
    CopyWindow window_;
    std::deque<Range> ranges_;    // asked for, not yet answered
    std::deque<Append> appends_;  // started, result not yet reported
    unsigned long long bytesInFlight_ = 0;
    // The window opens one message per completion, from one: a target that
    // refuses or fails the folder's first APPEND has not been sent dozens,
    // and the first results come back at once.
    unsigned appendsAllowed_ = 1;
    std::vector<unsigned> retries_;  // to be copied on their own
    std::set<unsigned> askedAgain_;  // retries whose beforeMessage was answered
    FetchMessage message_;
    bool held_ = false;  // the newest APPEND waits for its closing CRLF
    bool stopStarting_ = false;
    bool stopReporting_ = false;
};

void SimpleImapClient::copyPipelined(const std::wstring& targetFolder, SimpleImapClient& target,
                                     unsigned first, unsigned last, CopyObserver& observer,
                                     const CopyWindow& window) {
    if (first == 0 || first > last) return;
    const std::string name = lumvo::migration::unicodeToUtf7M(targetFolder);
    bool pipelined = connected_ && target.connected_ && (!name.empty() || targetFolder.empty());
    if (pipelined) {
        try {
            // Asked while nothing is in flight: the answer may need a
            // CAPABILITY command.
            pipelined = target.connection_.takesNonSynchronisingLiteral(
                ConnectionInternal::literalMinusLimit + 1);
        } catch (const std::exception&) {
            pipelined = false;
        }
    }
    if (!pipelined) {
        for (unsigned long long n = first; n <= last; ++n) {
            const unsigned number = static_cast<unsigned>(n);
            if (!observer.beforeMessage(number) ||
                !observer.messageCopied(number, copyMessage(targetFolder, target, number)))
                return;
        }
        return;
    }
    PipelinedCopy(*this, target, targetFolder, name, first, last, observer, window).run();
}

void SimpleImapClient::copyPipelined(const std::wstring& targetFolder, SimpleImapClient& target,
                                     unsigned first, unsigned last, CopyObserver& observer) {
    copyPipelined(targetFolder, target, first, last, observer, CopyWindow());
}
