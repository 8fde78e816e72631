// The engine's free entry points, called by the wizard's executer.
//
// init loads the run-time iconv library from "<working directory>/dorvy.app/
// Contents/Libraries" and, once loaded, opens the report and the debug log;
// true when both logs are open (without them the process runs unlogged).
// done does nothing. createMigrator stores a new engine object in *out
// (the caller deletes it through IMigrator's virtual destructor); false for
// a null out. testLvx tests the target's administration service: 0 passed,
// 1 cannot connect, 2 authentication failed, 3 read-only administrator,
// 4 version unreadable or older than 6.5.2, 5 cannot connect because the
// server's certificate differs from the one kept for this host, 6 passed but
// the server's fingerprint could not be written to the known-hosts file
// (knownHostsPath, empty without a home folder). testImap tests the source
// server's greeting: 0 it greeted, 1 it did not, 4 the target product
// itself answers on the source host (migrating from it is not supported).
// loadCSVFile reads an account file into a list of its own, which it then
// drops, and says in the debug log whether it loaded any account; true when
// the file could be opened.
// detail::isSupportedLVXVersion is true for 6.5.2 and later, compared field
// by field, major first.
#pragma once

#include <string>

#include "engine/IMigrator.h"

namespace lumvo::migration {

bool init(const std::wstring& reportPath, const std::wstring& debugPath);
void done();
bool createMigrator(IMigrator** out);
int testLvx(const std::wstring& host, const std::wstring& user, const std::wstring& password);
int testImap(const std::wstring& server);
bool loadCSVFile(const std::wstring& path);
std::wstring knownHostsPath();

namespace detail {
bool isSupportedLVXVersion(unsigned major, unsigned minor, unsigned build);
}

// Result codes of testLvx and testImap, by name.
enum ServerTestResult {
    TestServerPassed = 0,
    TestServerCannotConnect = 1,
    TestServerAuthenticationFailed = 2,
    TestServerReadOnly = 3,
    TestServerUnsupported = 4,  // testLvx: version; testImap: the target product on the source
    TestServerCertificateChanged = 5,
    TestServerPassedFingerprintNotKept = 6,
};

}  // namespace lumvo::migration
