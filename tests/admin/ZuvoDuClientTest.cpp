/*
 * Checks what an administration client sends, returns, logs and leaves behind, mostly against a
 * test server that each test starts with its own options. Two tests call text helpers directly;
 * the others run client operations and compare the return codes, the recorded statements, the
 * server's tables and the log text. Client, server and log belong to the fixture, so tests that
 * loop over several servers drop the client, then the server, before the next start(). Saved
 * values live in the client between a save-and-change call and its restore, which is why both have
 * to run on the same client object.
 */
#include "admin/ZuvoDuClient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ClientTestSupport.h"
#include "support/Loopback.h"

namespace lumvo::zuvodu {
namespace {

using namespace lumvo::testsupport;

// A single quote and a backslash each get a backslash in front, because values go into statements
// between single quotes. The three characters '\' therefore become the six characters \'\\\'.
// Double quotes pass unchanged, so this function alone does not suit arguments that stand between
// double quotes.
TEST(ZuvoDuClientUnitTest, EscapeString) {
    const struct {
        const char* value;
        const char* escaped;
    } cases[] = {
        {"plain", "plain"},     {"O'Neil", "O\\'Neil"},       {"a\\b", "a\\\\b"},
        {"'\\'", "\\'\\\\\\'"}, {"say \"hi\"", "say \"hi\""}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZuvoDuClient::escapeString(c.value), c.escaped) << c.value;
}

// Each part is read up to its first character that is not a digit, and a part without digits
// counts as 0: "6.7b.9" gives 6, 7, 9 and "6.x.2" gives 6, 0, 2. Parts after the third are
// ignored, and a number too large for unsigned stops at 0xFFFFFFFF instead of wrapping round.
TEST(ZuvoDuClientUnitTest, ParseVersion) {
    const struct {
        const char* text;
        unsigned major, minor, build;
    } cases[] = {
        {"6.5.2", 6, 5, 2}, {"6.5", 6, 5, 0},
        {"", 0, 0, 0},      {"7..1", 7, 1, 0},
        {"6.5.1", 6, 5, 1}, {"10.2.3.4", 10, 2, 3},
        {"6.x.2", 6, 0, 2}, {"6.7b.9", 6, 7, 9},
        {".6.1", 6, 1, 0},  {"99999999999.1", 0xFFFFFFFFu, 1, 0},
    };
    for (const auto& c : cases) {
        // Preset to 9 so that a part the parser should set to 0 but leaves alone fails the
        // comparison, such as the build of "6.5".
        unsigned major = 9, minor = 9, build = 9;
        detail::parseLVXVersion(c.text, major, minor, build);
        EXPECT_EQ(major, c.major) << c.text;
        EXPECT_EQ(minor, c.minor) << c.text;
        EXPECT_EQ(build, c.build) << c.text;
    }
}

// Every case changes one thing about the server's login. A refused login has to give NotConnected
// and must leave no half-open session that a later call would use.
TEST_F(ClientTest, LoginVariations) {
    const struct {
        const char* label;
        std::function<void(TargetServerOptions&)> setup;
        int expected;
        // Whether a later operation can use the session. This differs from expected == Success:
        // the read-only administrator gets a code of its own from connect() and is still logged
        // in.
        bool connected;
    } cases[] = {
        {"full administrator", [](TargetServerOptions&) {}, ZuvoDuClient::Success, true},
        {"several methods offered",
         [](TargetServerOptions& o) {
             // The method the client needs is not the first one offered, since 3 alone fails in
             // the next case. The client has to search the whole list.
             o.adminMethods = {3, 1, 7};
         },
         ZuvoDuClient::Success, true},
        {"password method missing", [](TargetServerOptions& o) { o.adminMethods = {3}; },
         ZuvoDuClient::NotConnected, false},
        {"credentials refused", [](TargetServerOptions& o) { o.adminRefuseLogin = true; },
         ZuvoDuClient::NotConnected, false},
        {"wrong password", [](TargetServerOptions& o) { o.adminPassword = "other"; },
         ZuvoDuClient::NotConnected, false},
        {"method refused", [](TargetServerOptions& o) { o.adminRefuseMethod = true; },
         ZuvoDuClient::NotConnected, false},
        {"protocol byte 21", [](TargetServerOptions& o) { o.adminProtocolByte = 21; },
         ZuvoDuClient::NotConnected, false},
        {"read-only administrator", [](TargetServerOptions& o) { o.adminAccessLevel = 1; },
         ZuvoDuClient::ReadOnlyAdministrator, true},
        {"unknown access level", [](TargetServerOptions& o) { o.adminAccessLevel = 2; },
         ZuvoDuClient::Failed, false},
    };
    for (const auto& c : cases) {
        TargetServerOptions options;
        c.setup(options);
        start(options);
        EXPECT_EQ(client_->connect(true), c.expected) << c.label;
        // A session whose login failed carries no statement: the next
        // operation logs in anew (and fails the same way).
        std::string text;
        const int next = client_->getLVXVersion(text);
        // Both codes count as a working session, because a read-only login reports its restriction
        // again on later operations.
        EXPECT_EQ(next == ZuvoDuClient::Success || next == ZuvoDuClient::ReadOnlyAdministrator,
                  c.connected)
            << c.label << ": " << next;
        // Taken after the second login attempt, so the check below covers statements sent after
        // either of them.
        auto state = server_->state();
        if (!c.connected) {
            for (const auto& s : TargetServer::adminStatements(state))
                ADD_FAILURE() << c.label << ": statement after a failed login: " << s;
        }
        // The client goes first: its destructor may still send restore statements and needs a
        // server that answers.
        client_.reset();
        server_.reset();
    }
}

// The login itself succeeds with a distinct code, and the restriction shows when a change is
// tried. The table is read as well, so a change that was reported as failed but still written
// would be noticed.
TEST_F(ClientTest, ReadOnlyAdministratorCannotChangeAnything) {
    TargetServerOptions options;
    options.adminAccessLevel = 1;
    start(options);
    EXPECT_EQ(client_->connect(true), ZuvoDuClient::ReadOnlyAdministrator);
    std::string status = "IMAP;";
    EXPECT_EQ(client_->storeMigrationStatus(status), ZuvoDuClient::StatementFailed);
    EXPECT_EQ(tables()["Misc"][0]["MigrationStatus"], "");
}

// Holds the exact text and order of the statements behind each operation, so a change of quoting,
// of a default value or of the sequence fails here even when the resulting tables would be the
// same.
TEST_F(ClientTest, ExactStatementsOfEachOperation) {
    start();
    ASSERT_EQ(client_->connect(true), 0);
    auto ann = user("ann", "ex.org", "pw", "Ann");
    // Created below with both the publish flag and the manager flag set. The expected statements
    // then contain the rights statement for the public folder and no address book entry.
    auto boss = user("boss", "ex.org");
    // The base DNs in the expected insert follow the domain, split at its dots: ex.org gives
    // dc=ex,dc=org.
    auto ldap = boost::make_shared<LvxLdap>("ex.org", "ldap.ex.org", "cn=admin", "pw", "", "", "",
                                            389, 0, "");
    std::string version;
    std::string status = "IMAP;;6.7.3.7892;";
    // The IMAP service's binding as the target holds it; the restore must
    // write exactly this back.
    const auto imapRow = tables()["ServicePorts"][0];
    // Has to be built before the cases run, because saveAndChangeImapStatus replaces the row with
    // port 8143. The port is a number in the table but is written between quotes, and the restore
    // is held to that form.
    const std::string imapBinding = "insert ServicePorts set Service='IMAP', IPAddress='" +
                                    imapRow["IPAddress"].get<std::string>() + "', Port='" +
                                    std::to_string(imapRow["Port"].get<int>()) + "'";
    // In order: later cases rely on what earlier ones created.
    const struct {
        const char* label;
        // Runs later, in the loop. The lambdas capture by reference, so the version text filled in
        // by the first case can be checked after the last one.
        std::function<int()> op;
        int expected;
        // The whole sequence counts. The access list is inserted before Cluster names it, and on
        // restore Cluster lets go of it before it is deleted, so Cluster does not point to a
        // missing list in between. Creating a domain, a user or an LDAP entry looks for an
        // existing row first and inserts second, which is how the "exists" codes come about.
        Statements sent;
    } cases[] = {
        {"getLVXVersion",
         [&] { return client_->getLVXVersion(version); },
         0,
         {P, "select ProductName, Version, OsDescription from Info"}},
        {"saveAndChangeMasterPassword",
         [&] { return client_->saveAndChangeMasterPassword("0123456789ab"); },
         0,
         {P, "select BackendModeEnabled, BackendMasterPassword, BackendAcl from Cluster",
          "insert IpAccessList set Name='NeshList######', Value='0.0.0.0/0.0.0.0', Enabled='1'",
          "update Cluster set BackendModeEnabled='1', BackendMasterPassword='0123456789ab', "
          "BackendAcl='NeshList######'"}},
        {"restoreMasterPassword",
         [&] { return client_->restoreMasterPassword(); },
         0,
         {P, "update Cluster set BackendModeEnabled='0', BackendMasterPassword='', BackendAcl=''",
          "delete from IpAccessList where Name='NeshList######'"}},
        {"saveAndChangeCacheStatus",
         [&] { return client_->saveAndChangeCacheStatus(); },
         0,
         {P, "select EnableFolderCache from MessageStore",
          "select EnableIndexWriteCache from MessageStore",
          "update MessageStore set EnableFolderCache='1'",
          "update MessageStore set EnableIndexWriteCache='1'"}},
        {"restoreCacheStatus",
         [&] { return client_->restoreCacheStatus(); },
         0,
         {P, P, "update MessageStore set EnableFolderCache=0",
          "update MessageStore set EnableIndexWriteCache=0"}},
        {"saveAndChangeSecurityPolicy",
         [&] { return client_->saveAndChangeSecurityPolicy(); },
         0,
         {P, "select Mode from Security", "update Security set Mode='0'"}},
        {"restoreSecurityPolicy",
         [&] { return client_->restoreSecurityPolicy(); },
         0,
         {P, "update Security set Mode='1'"}},
        {"restoreSecurityPolicy with nothing left to restore",
         [&] { return client_->restoreSecurityPolicy(); },
         0,
         {P}},
        {"createDomain",
         [&] { return client_->createDomain(domain("ex.org")); },
         0,
         {P, P, "select Domain from Domain where Domain='ex.org'",
          "insert Domain set Domain='ex.org', BindIp='0.0.0.0', FwOffline='0', Description='', "
          "FwMode='0', FwAliasMode='0', MaxOutgoingMessageSize='0', DeletedMsgExpiration='0', "
          "MaxUserCount='0', Type='1'"}},
        {"createDomain as an alias with a realm",
         [&] { return client_->createDomain(domain("alias.org", "ex.org", "EX.ORG", "d")); },
         0,
         {P, P, "select Domain from Domain where Domain='alias.org'",
          "insert Domain set Domain='alias.org', BindIp='0.0.0.0', FwOffline='0', "
          "Description='d', FwMode='0', FwAliasMode='0', MaxOutgoingMessageSize='0', "
          "DeletedMsgExpiration='0', MaxUserCount='0', Type='2', Alias='ex.org', "
          "KerberosRealm='EX.ORG'"}},
        {"createUser published",
         [&] { return client_->createUser(ann, true, false); },
         0,
         {P, "select Name from User where Name='ann' and Domain='ex.org'",
          "insert User set Name='ann', Domain='ex.org', Account_enabled='1', Auth_type='0', "
          "Password='NUL.DE3:pw', Rights='0', ForwardMode='0', Qstorage='0', Qmessage='0', "
          "MaxOutgoingMessageSize='0', DefSpamFilter='1', fullName='Ann', Description='' "
          "controls ProviderID=0",
          "select PublicFoldersPerDomain from Misc",
          "select AddressBookAdd(\"#public/Contacts\", 'Ann',\"ann@ex.org\")"}},
        {"createUser as public-folders manager",
         [&] { return client_->createUser(boss, true, true); },
         0,
         {P, "select Name from User where Name='boss' and Domain='ex.org'",
          "insert User set Name='boss', Domain='ex.org', Account_enabled='1', Auth_type='0', "
          "Password='NUL.DE3:pw', Rights='0', ForwardMode='0', Qstorage='0', Qmessage='0', "
          "MaxOutgoingMessageSize='0', DefSpamFilter='1', fullName='', Description='' "
          "controls ProviderID=0",
          "select FolderSetAcl(\"#public@ex.org\", \"boss@ex.org\", \"lrswicda\", \"0\")"}},
        {"setGlobalPublicFolders",
         [&] { return client_->setGlobalPublicFolders(); },
         0,
         {P, "update Misc set PublicFoldersPerDomain='0'"}},
        {"setFolderAcl",
         [&] { return client_->setFolderAcl(boss, "#public", ""); },
         0,
         {P, "select FolderSetAcl(\"#public\", \"boss@ex.org\", \"\", \"0\")"}},
        {"deleteUser with folders",
         [&] { return client_->deleteUser(ann, true); },
         0,
         {P, "delete from User where Name='ann' and Domain='ex.org' controls ProviderID=0",
          "select DeleteUserFld(\"ann@ex.org\")"}},
        {"deleteDomain",
         [&] { return client_->deleteDomain(domain("alias.org")); },
         0,
         {P, "delete from Domain where Domain='alias.org'"}},
        {"storeMigrationStatus",
         [&] { return client_->storeMigrationStatus(status); },
         0,
         {P, "update Misc set MigrationStatus='IMAP;;6.7.3.7892;'"}},
        {"createLdap",
         [&] { return client_->createLdap(ldap); },
         0,
         {P, P, "select Domain from Ldap where Domain='ex.org'",
          "insert Ldap set Domain='ex.org', ServerName={\"ldap.ex.org\"}, ServerPort=389, "
          "BindDN='cn=admin', BindPassword='NUL:pw', UserBaseDN='dc=ex,dc=org', "
          "GroupBaseDN='dc=ex,dc=org', MapFile='', SecureConnection=0"}},
        {"saveAndChangeImapStatus",
         [&] { return client_->saveAndChangeImapStatus(); },
         0,
         {P, "select Port, IPAddress from ServicePorts where Service='IMAP'",
          "select Running, AutoStart from service-imap", "select stop_service('IMAP')",
          "delete from ServicePorts where Service='IMAP'",
          "insert ServicePorts set Service='IMAP', IPAddress='0.0.0.0', Port='8143'",
          "select start_service('IMAP')"}},
        {"restoreImapStatus",
         [&] { return client_->restoreImapStatus(); },
         0,
         {P, "select stop_service('IMAP')", "delete from ServicePorts where Service='IMAP'",
          imapBinding, "select start_service('IMAP')"}},
    };
    for (const auto& c : cases) {
        // No case expects -1, so an operation that was not run cannot pass as a success.
        int rc = -1;
        const Statements sent = sentBy([&] { rc = c.op(); });
        // EXPECT rather than ASSERT: one wrong case is reported and the remaining cases still run.
        EXPECT_EQ(rc, c.expected) << c.label;
        EXPECT_EQ(sent, c.sent) << c.label;
    }
    // One row, equal to the one read at the start: the binding on port 8143 is gone and the former
    // one is back. json::array spells out an array of one element, since bare braces around a
    // single json value can be taken as the value itself.
    EXPECT_EQ(tables()["ServicePorts"], nlohmann::json::array({imapRow}));
    // The operating system follows the version in parentheses with no space between, as in
    // "6.5.2(Linux)".
    EXPECT_EQ(version, "Lumvo MailServer " + tables()["Info"][0]["Version"].get<std::string>() +
                           "(" + tables()["Info"][0]["OsDescription"].get<std::string>() + ")");
    EXPECT_EQ(logText(), "");
}

// Goes through a run's whole preparation and its restore, and compares complete tables rather than
// single cells, so a leftover row or a changed value in any of them fails the test.
TEST_F(ClientTest, RunPreparationAndRestoreLeaveEveryTableAsItWas) {
    start(preparedTarget());
    const nlohmann::json before = tables();
    // Makes sure the starting password really holds a quote and a backslash. Without them the
    // restore would pass here even if it wrote saved values back unescaped.
    EXPECT_EQ(before["Cluster"][0]["BackendMasterPassword"], "old'pw\\");
    ASSERT_EQ(client_->connect(true), 0);
    ASSERT_EQ(client_->saveAndChangeMasterPassword("0123456789ab"), 0);
    ASSERT_EQ(client_->saveAndChangeCacheStatus(), 0);
    ASSERT_EQ(client_->saveAndChangeSecurityPolicy(), 0);
    // A snapshot between preparation and restore. It proves that the settings did change, as
    // otherwise the comparison at the end would also hold for calls that do nothing.
    const nlohmann::json during = tables();
    EXPECT_EQ(during["Cluster"][0]["BackendModeEnabled"], 1);
    EXPECT_EQ(during["Cluster"][0]["BackendMasterPassword"], "0123456789ab");
    EXPECT_TRUE(holdsAccessList(during));
    EXPECT_EQ(during["MessageStore"][0]["EnableFolderCache"], 1);
    EXPECT_EQ(during["MessageStore"][0]["EnableIndexWriteCache"], 1);
    EXPECT_EQ(during["Security"][0]["Mode"], 0);
    // The IMAP face takes the master password now.
    auto state = server_->state();
    // Read from the server's back-end state, not from the Cluster table: the new password has to
    // take effect there as well as being stored.
    EXPECT_EQ(state["backend"]["masterPassword"], "0123456789ab");

    EXPECT_EQ(client_->restoreMasterPassword(), 0);
    EXPECT_EQ(client_->restoreCacheStatus(), 0);
    EXPECT_EQ(client_->restoreSecurityPolicy(), 0);
    EXPECT_EQ(tables(), before);
    // Adds to the comparison above: if the starting tables already held such a list, they would
    // compare equal and still leave the target open.
    EXPECT_FALSE(holdsAccessList(tables()));
    EXPECT_EQ(logText(), "");
}

// Each group has to remember how far it got. When the back-end switch is refused, the access list
// has already been inserted, and the restore must still delete it; when the settings could not be
// read, there is nothing to put back and the restore says so.
TEST_F(ClientTest, RestoreAfterAFailedPreparationPutsBackOnlyWhatChanged) {
    // Results of the three save-and-changes and then of the three restores:
    // a restore fails (1) only when its group saved nothing at all.
    const struct {
        const char* label;
        // Patterns for the statements the server refuses. The cache patterns match the quoted form
        // that switches a cache on; the restores write an unquoted number, as in
        // EnableFolderCache=0, and so get through.
        std::vector<std::string> failing;
        // Return codes of the three save-and-change calls. 5 is StatementFailed, the code a
        // refused or unreadable setting gives for its own group while the other groups still
        // return 0.
        int master, caches, security;
        // The folder cache is read before the index write cache. If the first read fails, nothing
        // is saved and the restore gives 1; if the second fails, the folder cache value is already
        // saved and the restore gives 0. The security restore has no column because it returns 0
        // in every case, even when its mode could not be read.
        int masterRestore, cacheRestore;
    } cases[] = {
        {"access list refused", {"^insert IpAccessList"}, 5, 0, 0, 0, 0},
        {"back-end switch refused", {"^update Cluster set BackendModeEnabled='1'"}, 5, 0, 0, 0, 0},
        {"back-end settings unreadable", {"^select BackendModeEnabled"}, 5, 0, 0, 1, 0},
        {"folder cache unreadable", {"^select EnableFolderCache"}, 0, 5, 0, 0, 1},
        {"index write cache unreadable", {"^select EnableIndexWriteCache"}, 0, 5, 0, 0, 0},
        {"folder cache refused", {"EnableFolderCache='1'"}, 0, 5, 0, 0, 0},
        {"index write cache refused", {"EnableIndexWriteCache='1'"}, 0, 5, 0, 0, 0},
        {"security mode unreadable", {"^select Mode from Security"}, 0, 0, 5, 0, 0},
        {"security mode refused", {"^update Security set Mode='0'"}, 0, 0, 5, 0, 0},
    };
    for (const auto& c : cases) {
        TargetServerOptions options = preparedTarget();
        options.adminFailStatements = c.failing;
        start(options);
        // Read before the client does anything, so it is the state that every case has to return
        // to, however far its preparation got.
        const nlohmann::json before = tables();
        ASSERT_EQ(client_->connect(true), 0) << c.label;
        // The engine stops at the first failure; every group is tried here so
        // that a restore of a group that was never changed is covered too.
        EXPECT_EQ(client_->saveAndChangeMasterPassword("0123456789ab"), c.master) << c.label;
        EXPECT_EQ(client_->saveAndChangeCacheStatus(), c.caches) << c.label;
        EXPECT_EQ(client_->saveAndChangeSecurityPolicy(), c.security) << c.label;
        EXPECT_EQ(client_->restoreMasterPassword(), c.masterRestore) << c.label;
        EXPECT_EQ(client_->restoreCacheStatus(), c.cacheRestore) << c.label;
        EXPECT_EQ(client_->restoreSecurityPolicy(), 0) << c.label;
        EXPECT_EQ(tables(), before) << c.label;
        EXPECT_FALSE(holdsAccessList(tables())) << c.label;
        // Called for its side effect: it empties the log, so the failure lines of this case do not
        // run into the next one.
        logText();
        client_.reset();
        server_.reset();
    }
}

// The second round reads settings that the first has already changed. If it saved those, the
// restore would write back 0123456789ab as the old password. One restore also has to undo both
// rounds, without a second access list left over.
TEST_F(ClientTest, SecondSaveKeepsTheOriginalValues) {
    start(preparedTarget());
    const nlohmann::json before = tables();
    ASSERT_EQ(client_->connect(true), 0);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(client_->saveAndChangeMasterPassword("0123456789ab"), 0);
        ASSERT_EQ(client_->saveAndChangeCacheStatus(), 0);
        ASSERT_EQ(client_->saveAndChangeSecurityPolicy(), 0);
    }
    EXPECT_EQ(client_->restoreMasterPassword(), 0);
    EXPECT_EQ(client_->restoreCacheStatus(), 0);
    EXPECT_EQ(client_->restoreSecurityPolicy(), 0);
    EXPECT_EQ(tables(), before);
}

// Without a saved value a restore must not invent one. Most of these calls report 1, while
// restoreSecurityPolicy treats having nothing to restore as success, just as it does when called a
// second time after a restore.
TEST_F(ClientTest, RestoresWithoutASaveSendNothing) {
    start();
    ASSERT_EQ(client_->connect(true), 0);
    const struct {
        const char* label;
        std::function<int()> op;
        int expected;
    } cases[] = {
        {"restoreMasterPassword", [&] { return client_->restoreMasterPassword(); }, 1},
        {"restoreCacheStatus", [&] { return client_->restoreCacheStatus(); }, 1},
        {"restoreFolderCacheStatus", [&] { return client_->restoreFolderCacheStatus(); }, 1},
        {"restoreIndexWriteCacheStatus", [&] { return client_->restoreIndexWriteCacheStatus(); },
         1},
        {"restoreSecurityPolicy", [&] { return client_->restoreSecurityPolicy(); }, 0},
        {"restoreImapStatus", [&] { return client_->restoreImapStatus(); }, 1},
    };
    const nlohmann::json before = tables();
    for (const auto& c : cases) {
        int rc = -1;
        const Statements sent = sentBy([&] { rc = c.op(); });
        EXPECT_EQ(rc, c.expected) << c.label;
        // Accepts an empty list as well as a list of nothing but P; what it rules out is a
        // statement that would change a setting.
        for (const auto& s : sent) EXPECT_EQ(s, P) << c.label;
    }
    EXPECT_EQ(tables(), before);
}

// The destructor is no replacement for restoreMasterPassword(). A caller that drops the client
// without that call leaves the run's password in the Cluster table.
TEST_F(ClientTest, DestructorPutsBackTheCachesOnly) {
    start(preparedTarget());
    const nlohmann::json before = tables();
    ASSERT_EQ(client_->connect(true), 0);
    ASSERT_EQ(client_->saveAndChangeMasterPassword("0123456789ab"), 0);
    ASSERT_EQ(client_->saveAndChangeCacheStatus(), 0);
    // Runs the destructor while the server is still up, so that its restore statements can arrive
    // and be seen in the tables.
    client_.reset();
    const nlohmann::json after = tables();
    EXPECT_EQ(after["MessageStore"], before["MessageStore"]);
    EXPECT_EQ(after["Cluster"][0]["BackendMasterPassword"], "0123456789ab");
}

// Unlike the master password, changed IMAP bindings are put back by the destructor, and a finished
// restore has to cancel that. Otherwise the service would be stopped and its bindings rewritten a
// second time.
TEST_F(ClientTest, ImapBindingsComeBackOnce) {
    start();
    const nlohmann::json before = tables();
    ASSERT_EQ(client_->connect(true), 0);
    ASSERT_EQ(client_->saveAndChangeImapStatus(), 0);
    EXPECT_EQ(client_->getImapPort(), 8143);
    const auto during = tables()["ServicePorts"];
    // The temporary binding replaces every existing one. ASSERT, because the next lines index the
    // first row.
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0]["IPAddress"], "0.0.0.0");
    EXPECT_EQ(during[0]["Port"], 8143);
    // The destructor puts the bindings back when nobody else did...
    const Statements sent = sentBy([&] { client_.reset(); });
    EXPECT_EQ(tables(), before);
    EXPECT_FALSE(sent.empty());
    // ...and sends nothing once a restore has done it.
    client_ = newClient();
    // This client has not called connect(); the operation logs in by itself.
    ASSERT_EQ(client_->saveAndChangeImapStatus(), 0);
    ASSERT_EQ(client_->restoreImapStatus(), 0);
    EXPECT_EQ(tables(), before);
    // An empty list means not even a check of the session went out: the destructor has to decide
    // from its own state that nothing is left to do.
    EXPECT_TRUE(sentBy([&] { client_.reset(); }).empty());
}

// Cells the server left empty are put back empty, not as 0.0.0.0 or 0.
TEST_F(ClientTest, EmptyCellsOfTheImapBindingsComeBackEmpty) {
    TargetServerOptions options;
    // Three rows beside the one the server starts with: neither address nor port, an address
    // alone, a port alone. That makes the 4 rows checked below.
    options.adminExec = {"insert ServicePorts set Service='IMAP', IPAddress='', Port=''",
                         "insert ServicePorts set Service='IMAP', IPAddress='10.0.0.5', Port=''",
                         "insert ServicePorts set Service='IMAP', IPAddress='', Port='993'"};
    start(options);
    const nlohmann::json before = tables()["ServicePorts"];
    ASSERT_EQ(before.size(), 4u) << before;
    ASSERT_EQ(client_->connect(true), 0);
    ASSERT_EQ(client_->saveAndChangeImapStatus(), 0);
    // All four rows have to be gone at this point, replaced by the temporary one; otherwise the
    // final comparison could hold for rows that were not touched.
    ASSERT_EQ(tables()["ServicePorts"].size(), 1u);
    EXPECT_EQ(client_->restoreImapStatus(), 0);
    // JSON arrays compare element by element, so the rows have to come back in their former order
    // too.
    EXPECT_EQ(tables()["ServicePorts"], before);
}

// A refusal is the server's word whatever its numbers: a status that looks
// like a client code is no lost session to retry, and its error number means
// nothing to this machine's error texts.
TEST_F(ClientTest, ARefusalIsTheServersWordWhateverItsNumbers) {
    TargetServerOptions options;
    // Matches the restore and not the change before it, which writes Mode='0'.
    options.adminFailStatements = {"^update Security set Mode='1'"};
    // Reaches the client as status 101, error 7. A lost connection is logged with result 101 as
    // well, so the client has to tell the two apart by where the number came from.
    options.adminFailReply = "101:7";
    start(options);
    ASSERT_EQ(client_->connect(true), 0);
    ASSERT_EQ(client_->saveAndChangeSecurityPolicy(), 0);
    // Empties the log, so the comparison below sees the restore's lines alone.
    logText();
    const Statements sent =
        sentBy([&] { EXPECT_EQ(client_->restoreSecurityPolicy(), ZuvoDuClient::StatementFailed); });
    // A refusal taken for a lost session would be tried again, and the update would appear here
    // more than once.
    EXPECT_EQ(sent, (Statements{P, "update Security set Mode='1'"}));
    EXPECT_EQ(logText(), "ERROR: Statement refused by the server: status 101, error 7\n");
    // The login from connect() is still the sole one, so the refusal did not make the client
    // reconnect either.
    EXPECT_EQ(server_->state()["admin"]["logins"].size(), 1u);
}

TEST_F(ClientTest, ReconnectAfterADroppedSession) {
    const struct {
        const char* label;
        long dropAfter;  // statements answered before the connection goes
        int expected;    // of storeMigrationStatus
    } cases[] = {
        // The probe finds the session gone and logs in anew.
        {"dropped at the probe", 2, ZuvoDuClient::Success},
        // The statement itself is lost: a failure, the next operation reconnects.
        {"dropped at the statement", 3, ZuvoDuClient::StatementFailed},
    };
    for (const auto& c : cases) {
        TargetServerOptions options;
        // getLVXVersion below uses up two statements. With 2, the connection goes at the check
        // that opens storeMigrationStatus, before the update was sent, so a new login can save the
        // call. With 3, that check is answered and the update itself is lost.
        options.adminDropAfter = c.dropAfter;
        start(options);
        ASSERT_EQ(client_->connect(true), 0) << c.label;
        std::string version;
        ASSERT_EQ(client_->getLVXVersion(version), 0) << c.label;
        std::string status = "IMAP;first;";
        EXPECT_EQ(client_->storeMigrationStatus(status), c.expected) << c.label;
        status = "IMAP;second;";
        // Has to succeed in both cases: a lost statement costs one call and does not make the
        // client unusable.
        EXPECT_EQ(client_->storeMigrationStatus(status), 0) << c.label;
        EXPECT_EQ(tables()["Misc"][0]["MigrationStatus"], "IMAP;second;") << c.label;
        // The lost statement (and the probe that finds the session gone) say so.
        const std::string lost =
            "ERROR: Statement failed: resolve, connect, send or receive failed (result 101)\n";
        // One lost statement in the first case. Two in the second: the update, then the next
        // operation's check, which finds the session gone. Both cases reconnect once.
        EXPECT_EQ(logText(), (c.expected == 0 ? lost : lost + lost) +
                                 "ERROR: ZuvoDuClient Connection failed - reconnecting.\n")
            << c.label;
        EXPECT_EQ(server_->state()["admin"]["logins"].size(), 2u) << c.label;
        client_.reset();
        server_.reset();
    }
}

// Sends quotes and backslashes through both kinds of quoting, single quotes in an insert and
// double quotes in a function's arguments, and reads back what the server understood.
TEST_F(ClientTest, ValuesReachTheTargetUnchanged) {
    start();
    ASSERT_EQ(client_->connect(true), 0);
    ASSERT_EQ(client_->createDomain(domain("ex.org")), 0);
    auto oneil = user("oneil", "ex.org", "it's a \\ test", "O'Neil");
    auto plain = user("plain", "ex.org", "pw", "");
    ASSERT_EQ(client_->createUser(oneil, true, false), 0);
    ASSERT_EQ(client_->createUser(plain, true, false), 0);
    // Folder names stand between double quotes in FolderSetAcl, so here the double quotes have to
    // be escaped too, which escapeString leaves alone.
    ASSERT_EQ(client_->setFolderAcl(plain, "Share \"x\" \\y", "lr"), 0);
    auto state = server_->state();
    // The state is kept in a variable because the user found in it is read further down. Tests
    // that pass a temporary state compare the result with nullptr and nothing more.
    const auto* stored = TargetServer::findUser(state, "oneil@ex.org");
    ASSERT_NE(stored, nullptr);
    // The insert carries the password behind the prefix NUL.DE3:, and the server's state holds it
    // without that prefix.
    EXPECT_EQ((*stored)["password"], "it's a \\ test");
    EXPECT_EQ((*stored)["fullName"], "O'Neil");
    const auto& book = state["admin"]["tables"]["AddressBook"];
    ASSERT_EQ(book.size(), 2u);
    EXPECT_EQ(book[0]["Name"], "O'Neil");
    EXPECT_EQ(book[1]["Name"], "plain");  // no full name: published under the user's name
    EXPECT_EQ(book[0]["Folder"], "#public/Contacts");
    // dump() writes JSON and escapes once more: the folder Share "x" \y appears in its text as
    // Share \"x\" \\y.
    EXPECT_EQ(state["admin"]["tables"]["FolderAcl"].dump().find("Share \\\"x\\\" \\\\y") !=
                  std::string::npos,
              true)
        << state["admin"]["tables"]["FolderAcl"].dump();
    // The log never carries a password or a statement.
    EXPECT_EQ(logText(), "");
}

TEST_F(ClientTest, ContactFolderFollowsPublicFoldersPerDomain) {
    TargetServerOptions options;
    options.adminExec = {"update Misc set PublicFoldersPerDomain='1'"};
    start(options);
    ASSERT_EQ(client_->connect(true), 0);
    ASSERT_EQ(client_->createDomain(domain("ex.org")), 0);
    ASSERT_EQ(client_->createUser(user("ann", "ex.org", "pw", "Ann"), true, false), 0);
    EXPECT_EQ(tables()["AddressBook"][0]["Folder"], "#public@ex.org/Contacts");
}

TEST_F(ClientTest, ValueWithNulIsRefusedUnsent) {
    start();
    ASSERT_EQ(client_->connect(true), 0);
    // The length is given because a string built from the bare literal would end at the NUL and
    // hold 5 characters instead of 12.
    std::string status("IMAP;\0; drop", 12);
    const Statements sent = sentBy(
        [&] { EXPECT_EQ(client_->storeMigrationStatus(status), ZuvoDuClient::StatementFailed); });
    // The update is refused whole rather than sent cut off at the NUL.
    EXPECT_EQ(sent, Statements{P});
    ASSERT_EQ(client_->createDomain(domain("ex.org")), 0);
    const Statements userSent = sentBy([&] {
        EXPECT_EQ(client_->createUser(user("ann", "ex.org", std::string("p\0w", 3)), false, false),
                  ZuvoDuClient::StatementFailed);
    });
    // The lookup of the user name may still go out, since it does not contain the password; the
    // insert that would carry it must not.
    for (const auto& s : userSent) EXPECT_EQ(s.find("insert"), std::string::npos) << s;
    EXPECT_EQ(TargetServer::findUser(server_->state(), "ann@ex.org"), nullptr);
}

// Follows the codes of the domain, user and LDAP calls through one server's life; later checks
// need the rows made by earlier ones.
TEST_F(ClientTest, DomainsAndUsers) {
    start();
    ASSERT_EQ(client_->connect(true), 0);
    EXPECT_EQ(client_->createDomain(domain("ex.org")), 0);
    EXPECT_EQ(client_->createDomain(domain("ex.org")), ZuvoDuClient::DomainExists);
    // The answer for an existing domain is the code DomainExists, and 0 means there is none, so
    // the result must not be read as a yes-or-no value.
    EXPECT_EQ(client_->domainExists(domain("ex.org")), ZuvoDuClient::DomainExists);
    EXPECT_EQ(client_->domainExists(domain("other.org")), 0);
    EXPECT_EQ(client_->createUser(user("ann", "ex.org"), false, false), 0);
    EXPECT_EQ(client_->createUser(user("ann", "ex.org"), false, false), ZuvoDuClient::UserExists);
    // No domain other.org was created before this call. createUser looks for the user and not for
    // the domain.
    EXPECT_EQ(client_->createUser(user("ann", "other.org"), false, false), 0)
        << "the same name in another domain is another user";
    EXPECT_EQ(logText(), "");

    // The IMAP face knows the new account at once.
    auto state = server_->state();
    const auto* ann = TargetServer::findUser(state, "ann@ex.org");
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ((*ann)["password"], "pw");

    const Statements refused = sentBy([&] {
        EXPECT_EQ(client_->createUser(user("a..b", "ex.org"), false, false),
                  ZuvoDuClient::InvalidUserName);
        EXPECT_EQ(client_->createDomain(domain("")), ZuvoDuClient::Failed);
        EXPECT_EQ(client_->createDomain(domain("bad..name")), ZuvoDuClient::Failed);
        EXPECT_EQ(client_->deleteDomain(domain("")), ZuvoDuClient::Failed);
    });
    // These names have to be turned down before any lookup or change is sent.
    for (const auto& s : refused) EXPECT_EQ(s, P);
    // The user name a..b leaves no line here: createUser reports it by its return code alone,
    // while the domain calls also write to the log.
    EXPECT_EQ(logText(),
              "ERROR: There is no domain name in ZuvoDuClient::createDomain\n"
              "ERROR: Invalid domain name 'bad..name' in ZuvoDuClient::createDomain\n"
              "ERROR: There is no domain name in ZuvoDuClient::deleteDomain\n");

    auto ldap = boost::make_shared<LvxLdap>("ex.org", "ldap.ex.org", "cn=admin", "pw", "", "", "",
                                            389, 0, "");
    EXPECT_EQ(client_->ldapExists(ldap), 0);
    // DomainExists does not mean that nothing was done. The domain was there already, but the LDAP
    // entry is created all the same, as the next line shows.
    EXPECT_EQ(client_->createLdapDomain(domain("ex.org"), ldap), ZuvoDuClient::DomainExists);
    EXPECT_EQ(client_->ldapExists(ldap), ZuvoDuClient::DomainExists);
    // The same code stands for an LDAP entry that already exists; there is no separate one.
    EXPECT_EQ(client_->createLdap(ldap), ZuvoDuClient::DomainExists);

    // A delete that matches nothing succeeds on the target.
    EXPECT_EQ(client_->deleteUser(user("nobody", "ex.org"), false), 0);
    EXPECT_EQ(client_->deleteUser(user("ann", "ex.org"), true), 0);
    EXPECT_EQ(TargetServer::findUser(server_->state(), "ann@ex.org"), nullptr);
}

TEST_F(ClientTest, LongStatementsAreSentWhole) {
    start();
    ASSERT_EQ(client_->connect(true), 0);
    // 6 + 2000 + 4 = 2010 characters, so the insert is far longer than those in the other tests. A
    // fixed buffer or a single short read on the way would cut it.
    const std::string mapFile = "/maps/" + std::string(2000, 'm') + ".map";
    auto ldap = boost::make_shared<LvxLdap>("ex.org", "ldap.ex.org", "cn=admin", "pw", "", "", "",
                                            636, 1, mapFile);
    ASSERT_EQ(client_->createLdap(ldap), 0);
    const auto rows = tables()["Ldap"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["MapFile"], mapFile);
    // 1 and 636 differ from the 0 and 389 used in the other tests, so the values are shown to come
    // from the record.
    EXPECT_EQ(rows[0]["SecureConnection"], 1);
    EXPECT_EQ(rows[0]["ServerPort"], 636);
}

TEST_F(ClientTest, FailuresAreLoggedWithoutStatementsOrPasswords) {
    TargetServerOptions options;
    // The first pattern refuses the deletion of users as well as of domains, the second the step
    // that switches the folder cache on.
    options.adminFailStatements = {"^delete from", "EnableFolderCache='1'"};
    start(options);
    ASSERT_EQ(client_->connect(true), 0);
    ASSERT_EQ(client_->createDomain(domain("ex.org")), 0);
    ASSERT_EQ(client_->createUser(user("ann", "ex.org", "TopSecret"), false, false), 0);
    // The same refusal gives Failed here and StatementFailed for a domain, so callers cannot test
    // for a single code.
    EXPECT_EQ(client_->deleteUser(user("ann", "ex.org", "TopSecret"), true), ZuvoDuClient::Failed);
    EXPECT_EQ(client_->deleteDomain(domain("ex.org")), ZuvoDuClient::StatementFailed);
    EXPECT_EQ(client_->saveAndChangeCacheStatus(), ZuvoDuClient::StatementFailed);
    const std::string log = logText();
    // Each refusal's cause, then the operation's own line.
    const std::string refused = "ERROR: Statement refused by the server: status 1, error 8\n";
    // The whole log is compared, so a password or a statement anywhere in it would fail. Names of
    // users and domains may appear.
    EXPECT_EQ(log, refused + "ERROR: Error deleting user ann\n" + refused +
                       "ERROR: Error deleting domain ex.org\n" + refused +
                       "ERROR: Couldn't enable folder cache.\n");
}

// Six threads share one client. Looking for the domain and inserting it have to stay together: if
// another worker could come in between, two of them would find no row and both would insert it.
TEST_F(ClientTest, WorkersCreatingOneDomainSeeItOnce) {
    start();
    ASSERT_EQ(client_->connect(true), 0);
    // Sized before the threads start, and each thread writes its own element, so no lock is
    // needed; the results are read after all threads have been joined.
    std::vector<int> results(6, -1);
    std::vector<std::thread> workers;
    for (int i = 0; i < 6; ++i)
        workers.emplace_back([this, &results, i] {
            results[i] = client_->createDomain(domain("shared.org"));
            // The result is not checked here. The users are looked up after the join, which also
            // shows that workers told DomainExists could go on and add users.
            client_->createUser(user("u" + std::to_string(i), "shared.org"), false, false);
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(std::count(results.begin(), results.end(), 0), 1);
    // 1 success + 5 times DomainExists = 6 workers, so none of them got another error.
    EXPECT_EQ(std::count(results.begin(), results.end(), int(ZuvoDuClient::DomainExists)), 5);
    auto state = server_->state();
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(TargetServer::findUser(state, "u" + std::to_string(i) + "@shared.org"), nullptr);
}

TEST_F(ClientTest, VersionTexts) {
    const struct {
        const char* version;
        unsigned major, minor, build;
    } cases[] = {{"6.5.1", 6, 5, 1}, {"7..1", 7, 1, 0}, {"6.5", 6, 5, 0}, {"6.7.3", 6, 7, 3}};
    for (const auto& c : cases) {
        TargetServerOptions options;
        options.version = c.version;
        start(options);
        std::string text;
        unsigned major = 0, minor = 0, build = 0;
        // No explicit connect: the first operation logs in through its probe.
        ASSERT_EQ(client_->getLVXVersion(text, major, minor, build), 0) << c.version;
        EXPECT_EQ(major, c.major) << c.version;
        EXPECT_EQ(minor, c.minor) << c.version;
        EXPECT_EQ(build, c.build) << c.version;
        EXPECT_EQ(text, "Lumvo MailServer " + std::string(c.version) + "(" +
                            tables()["Info"][0]["OsDescription"].get<std::string>() + ")");
        // The engine's rule: 6.5.2 or later.
        const bool acceptable =
            major > 6 || (major == 6 && (minor > 5 || (minor == 5 && build >= 2)));
        // Works on the parsed numbers: 6.5 counts as 6.5.0 and is too old like 6.5.1, 7..1 passes
        // by its major number alone, and 6.7.3 by its minor number. The rule is written out in
        // this test, so a change made to it elsewhere does not show here.
        EXPECT_EQ(acceptable, std::string(c.version) != "6.5.1" && std::string(c.version) != "6.5")
            << c.version;
        client_.reset();
        server_.reset();
        logText();
    }
}

TEST_F(ClientTest, KnownHostsAcrossServers) {
    // Two servers on one address and port, one after the other: the second
    // shows another certificate and must be refused, also on 127.0.0.1.
    const unsigned short port = lumvo::testsupport::freePort("127.0.0.1");
    unsigned short imapPort;
    do {
        // A port found free is not held, so two calls can return the same number; the loop repeats
        // until the two services have different ports.
        imapPort = lumvo::testsupport::freePort("127.0.0.1");  // may hand out the same port again
    } while (imapPort == port);
    TargetServerOptions options;
    options.address = "127.0.0.1";
    options.adminPort = port;
    options.imapPort = imapPort;
    // An ASSERT that fails inside start() ends start() and not the test. The macro stops the test
    // here instead of letting it go on without a client.
    ASSERT_NO_FATAL_FAILURE(start(options));
    ASSERT_EQ(client_->connect(true), 0);
    const std::string fingerprint = TargetServer::adminFingerprint();
    // The first contact stores the server: address, port and fingerprint on one line.
    EXPECT_EQ(lumvo::testsupport::readFile(home_.knownHosts()),
              "127.0.0.1:" + std::to_string(port) + ": " + fingerprint + "\n");
    client_.reset();
    server_.reset();

    options.adminSwapCertificate = true;
    ASSERT_NO_FATAL_FAILURE(start(options));
    // SessionNotOpened, not NotConnected: the connection ends before the login begins.
    EXPECT_EQ(client_->connect(true), ZuvoDuClient::SessionNotOpened);
    EXPECT_EQ(logText(),
              "ERROR: Error opening zuvodu connection: fingerprint refused (result 604)\n");
    EXPECT_EQ(server_->state()["admin"]["logins"].size(), 0u) << "credentials sent to an impostor";
    // The refused fingerprint must not replace the stored one, or a second attempt would be
    // accepted.
    EXPECT_EQ(lumvo::testsupport::readFile(home_.knownHosts()),
              "127.0.0.1:" + std::to_string(port) + ": " + fingerprint + "\n");
    client_.reset();
    server_.reset();

    // A second host is its own entry; the first stays intact.
    options.address = "127.0.0.2";
    ASSERT_NO_FATAL_FAILURE(start(options));
    EXPECT_EQ(client_->connect(true), 0);
    EXPECT_EQ(lumvo::testsupport::readFile(home_.knownHosts()),
              "127.0.0.1:" + std::to_string(port) + ": " + fingerprint + "\n127.0.0.2:" +
                  std::to_string(port) + ": " + TargetServer::adminFingerprint(true) + "\n");
}

TEST_F(ClientTest, AClientThatRemembersNoHostsLeavesTheFileAsItWas) {
    start();
    // Has to come before connect(), which is where an unknown server would be written to the file.
    client_->setRememberHosts(false);
    EXPECT_EQ(client_->connect(true), 0);
    // The file is not created at all, not even empty.
    EXPECT_FALSE(std::ifstream(home_.knownHosts()).good());
    // A new client starts with remembering switched on, so the same server is stored this time.
    client_ = newClient();
    EXPECT_EQ(client_->connect(true), 0);
    EXPECT_EQ(lumvo::testsupport::readFile(home_.knownHosts()),
              server_->address() + ":44337: " + TargetServer::adminFingerprint() + "\n");
}

TEST_F(ClientTest, NoHomeRefusesEveryServer) {
    // HOME is removed after the client has been built, so the client has to look for its known
    // hosts when it connects. With no place to check or store a fingerprint it refuses the server
    // instead of going on unchecked.
    start();
    ::unsetenv("HOME");
    EXPECT_EQ(client_->connect(true), ZuvoDuClient::SessionNotOpened);
    EXPECT_EQ(server_->state()["admin"]["logins"].size(), 0u);
}

TEST_F(ClientTest, ClientFromAUserRecord) {
    start();
    // The login is meant to fail: what matters is the name and password that reach the server,
    // taken from the record.
    ZuvoDuClient client(user("admin", ""), server_->address(), log_, server_->adminPort());
    // The record's password is "pw", the server wants "secret".
    EXPECT_EQ(client.connect(true), ZuvoDuClient::NotConnected);
    auto state = server_->state();
    // One entry also shows that a refused login is not tried again within connect().
    ASSERT_EQ(state["admin"]["logins"].size(), 1u);
    EXPECT_EQ(state["admin"]["logins"][0]["user"], "admin");
    EXPECT_EQ(state["admin"]["logins"][0]["password"], "pw");
}

}  // namespace
}  // namespace lumvo::zuvodu
