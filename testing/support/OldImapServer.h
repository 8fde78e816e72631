// An older IMAP server for tests, scripted on a ScriptedPeer: folders keyed
// by their exact bytes, each holding one message; raw 8-bit names listed as
// literals. It announces LITERAL+, so a name it receives is quoted or a
// "{n+}" literal. It accepts any LOGIN and answers LIST, SELECT, STATUS, the
// FETCH of a message's date and flags and of its body, and LOGOUT; anything
// else gets BAD. Dovecot and the target test server refuse the names that
// need it: a raw 8-bit name, a base64 run of printable ASCII ("&AGE-").
#pragma once

#include <map>
#include <string>

#include "support/ScriptedPeer.h"

namespace lumvo::testsupport {

// `folders`: exact name bytes to the one message's bytes.
ScriptedPeer::Handler oldImapServer(std::map<std::string, std::string> folders);

}  // namespace lumvo::testsupport
