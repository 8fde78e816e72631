// The observer of the benchmarks' pipelined copies: counts the results and
// never stops the copy.
#pragma once

#include "imap/SimpleImapClient.h"

namespace lumvo::bench {

class CopyCounter : public SimpleImapClient::CopyObserver {
public:
    bool beforeMessage(unsigned) override { return true; }
    bool messageCopied(unsigned number, SimpleImapClient::ImapClientResult result) override {
        if (result == SimpleImapClient::IMAP_SUCCESS) {
            ++copied;
        } else {
            ++failed;
            if (firstFailure == 0) {
                firstFailure = number;
                failure = result;
            }
        }
        return true;
    }

    unsigned copied = 0;
    unsigned failed = 0;
    unsigned firstFailure = 0;  // the message number, 0: none
    SimpleImapClient::ImapClientResult failure = SimpleImapClient::IMAP_SUCCESS;
};

}  // namespace lumvo::bench
