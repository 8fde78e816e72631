// The target server's administration face, driven by a client of its own
// written in Python (ssl + struct) from the wire layout, so that the C++
// client's reading of the protocol is not what checks the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TargetServer.h"

namespace lumvo::testsupport {
namespace {

using nlohmann::json;

// argv: host, admin port, IMAP port, data folder. Each test appends code that
// prints one JSON value.
const char* const kClient = R"PY(
import hashlib, json, re, socket, ssl, struct, sys
HOST, PORT, IMAP, DATA = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]

def connect(version=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    if version:
        ctx.minimum_version = ctx.maximum_version = getattr(ssl.TLSVersion, version)
    return ctx.wrap_socket(socket.create_connection((HOST, PORT), timeout=10))

def exact(s, n):
    out = b""
    while len(out) < n:
        chunk = s.recv(n - len(out))
        if not chunk:
            raise EOFError("closed after %d of %d bytes" % (len(out), n))
        out += chunk
    return out

def closed(s):
    try:
        return s.recv(1) == b""
    except (ConnectionError, ssl.SSLError):
        return True

def login(s, user="admin", password="secret", level=True, name=b""):
    s.sendall(b"\x01")
    methods = []
    while True:
        b = exact(s, 1)[0]
        if b == 0:
            break
        methods.append(b)
    s.sendall(b"\x02" + (b"\x81" if level else b"\x01"))
    if exact(s, 1)[0] == 2:
        return {"methods": methods, "refused": "method", "closed": closed(s)}
    u, p = user.encode() + b"\0", password.encode() + b"\0"
    s.sendall(struct.pack(">I", len(u)) + u + struct.pack(">I", len(p)) + p)
    if exact(s, 1)[0] != 1:
        return {"methods": methods, "refused": "credentials", "closed": closed(s)}
    access, protocol = struct.unpack(">IB", exact(s, 5))
    _, v1, v2, v3 = struct.unpack(">HHHH", exact(s, 8))
    r = {"methods": methods, "level": access, "protocol": protocol, "version": [v1, v2, v3]}
    if protocol != 22:
        return r
    s.sendall(b"\x05" + name[:31].ljust(32, b"\0"))
    r["final"] = exact(s, 1)[0]
    if level:
        r["session"] = struct.unpack(">I", exact(s, 4))[0]
    return r

def frame(text):
    t = text if isinstance(text, bytes) else text.encode()
    return struct.pack(">B3xII", 1, len(t) + 1, 0) + t + b"\0"

def reply(s):
    try:
        _, length, status, error = struct.unpack(">IIII", exact(s, 16))
    except (EOFError, ConnectionError, ssl.SSLError):
        return {"closed": True}
    if status != 0:
        return {"status": status, "error": error, "length": length}
    body = exact(s, length)
    kind = body[1]
    columns, rows = struct.unpack(">HI", body[2:8])
    if kind != 0x73:
        return {"status": 0, "kind": kind, "length": length, "count": rows}
    pos = 20 + struct.unpack(">I", body[16:20])[0]
    names, types = [], []
    for _ in range(columns):
        n = struct.unpack(">I", body[pos + 3:pos + 7])[0]
        types.append(body[pos + 1])
        names.append(body[pos + 7:pos + 7 + n].split(b"\0")[0].decode())
        pos += 7 + n
    data = []
    for _ in range(rows):
        row = []
        for t in types:
            m = struct.unpack(">I", body[pos:pos + 4])[0]
            v = body[pos + 4:pos + 4 + m]
            pos += 4 + m
            if t == 1:
                assert v.endswith(b"\0") and b"\0" not in v[:-1], v
                row.append(v[:-1].decode())
            elif t == 2:
                row.append(struct.unpack(">I", v)[0])
            elif t == 7:
                row.append(struct.unpack(">H", v)[0])
            elif t == 4:
                row.append(".".join(str(b) for b in v))
            else:
                row.append(v.hex())
        data.append(row)
    assert pos == len(body), (pos, len(body))
    return {"status": 0, "kind": kind, "columns": names, "types": types, "rows": data}

def query(s, text):
    s.sendall(frame(text))
    return reply(s)

def session(**kw):
    s = connect()
    r = login(s, **kw)
    assert r.get("final") == 1, r
    return s

def state():
    u = socket.socket(socket.AF_UNIX)
    u.connect(DATA + "/control.sock")
    u.sendall(b"state\n")
    out = b""
    while True:
        chunk = u.recv(65536)
        if not chunk:
            return json.loads(out)
        out += chunk

def imap(lines):
    f = socket.create_connection((HOST, IMAP), timeout=10).makefile("rwb")
    out = [f.readline().decode()]
    for line in lines:
        if callable(line):
            line = line(out[-1])
        f.write(line.encode() + b"\r\n")
        f.flush()
        out.append(f.readline().decode())
    return out

def master_answer(password):
    def answer(continuation):
        challenge = re.search(r"<[^>]*>", continuation).group(0)
        return hashlib.md5((challenge + password).encode()).hexdigest()
    return answer

def show(value):
    print(json.dumps(value))
)PY";

// Runs the client against `server` with `code` and gives what it printed.
json runClient(TargetServer& server, const std::string& code) {
    auto result = runPython(std::string(kClient) + code,
                            {server.address(), std::to_string(server.adminPort()),
                             std::to_string(server.imapPort()), server.dataDir()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    if (result.exitCode != 0) return json();
    return json::parse(result.out, nullptr, false);
}

using Configure = void (*)(TargetServerOptions&);

TargetServerOptions options(Configure configure = nullptr) {
    TargetServerOptions o;
    if (configure) configure(o);
    return o;
}

// Every key of `expected` must appear in `actual` with the same value.
void expectSubset(const json& actual, const json& expected, const std::string& label) {
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        ASSERT_TRUE(actual.contains(it.key()))
            << label << ": no " << it.key() << " in " << actual.dump();
        EXPECT_EQ(actual[it.key()], it.value())
            << label << ": " << it.key() << " in " << actual.dump();
    }
}

TEST(AdminFace, ServesEveryTlsVersionWithTheBuildCertificate) {
    // openssl's colon form, without the colons, as Python's hashlib gives it.
    auto plain = [](std::string fingerprint) {
        fingerprint.erase(std::remove(fingerprint.begin(), fingerprint.end(), ':'),
                          fingerprint.end());
        return fingerprint;
    };
    const std::string a = plain(TargetServer::adminFingerprint(false));
    const std::string b = plain(TargetServer::adminFingerprint(true));
    ASSERT_EQ(a.size(), 40u);
    ASSERT_NE(a, b);
    const char* const probe = R"PY(
out = []
for version in ["TLSv1", "TLSv1_1", "TLSv1_2", "TLSv1_3"]:
    s = connect(version)
    out.append({"version": s.version(), "compression": s.compression(),
                "sha1": hashlib.sha1(s.getpeercert(True)).hexdigest(),
                "final": login(s).get("final")})
show(out)
)PY";
    struct Case {
        const char* name;
        bool swap;
        std::string fingerprint;
    } cases[] = {{"default certificate", false, a}, {"swapped certificate", true, b}};
    for (const auto& c : cases) {
        TargetServerOptions o;
        o.adminSwapCertificate = c.swap;
        TargetServer server(o);
        ASSERT_TRUE(server.running()) << c.name;
        json seen = runClient(server, probe);
        ASSERT_EQ(seen.size(), 4u) << c.name;
        const char* versions[] = {"TLSv1", "TLSv1.1", "TLSv1.2", "TLSv1.3"};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(seen[i]["version"], versions[i]) << c.name;
            EXPECT_TRUE(seen[i]["compression"].is_null()) << c.name << " " << versions[i];
            EXPECT_EQ(seen[i]["sha1"], c.fingerprint) << c.name << " " << versions[i];
            EXPECT_EQ(seen[i]["final"], 1) << c.name << " " << versions[i];
        }
    }
}

TEST(AdminFace, LoginVariations) {
    struct Case {
        const char* name;
        Configure configure;
        const char* code;  // prints the login's outcome
        json expected;
    } cases[] = {
        {"full administrator",
         [](TargetServerOptions& o) { o.version = "6.5.2"; },
         "show(login(connect()))",
         {{"methods", {1}}, {"level", 3}, {"protocol", 22}, {"version", {6, 5, 2}}, {"final", 1}}},
        {"methods offered in order",
         [](TargetServerOptions& o) {
             o.adminMethods = {3, 1, 7};
         },
         "show(login(connect()))",
         {{"methods", {3, 1, 7}}, {"final", 1}}},
        {"method choice refused",
         [](TargetServerOptions& o) { o.adminRefuseMethod = true; },
         "show(login(connect()))",
         {{"refused", "method"}, {"closed", true}}},
        {"wrong password",
         nullptr,
         "show(login(connect(), password='Secret'))",
         {{"refused", "credentials"}, {"closed", true}}},
        {"right password refused",
         [](TargetServerOptions& o) { o.adminRefuseLogin = true; },
         "show(login(connect()))",
         {{"refused", "credentials"}}},
        {"empty password",
         [](TargetServerOptions& o) { o.adminPassword = ""; },
         "show(login(connect(), password=''))",
         {{"level", 3}, {"final", 1}}},
        {"other credentials",
         [](TargetServerOptions& o) {
             o.adminUser = "root@example.com";
             o.adminPassword = "p'w\\";
         },
         "show(login(connect(), user='root@example.com', password=\"p'w\\\\\"))",
         {{"final", 1}}},
        {"wrong protocol byte",
         [](TargetServerOptions& o) { o.adminProtocolByte = 21; },
         "show(login(connect()))",
         {{"protocol", 21}}},
        {"version with two dots",
         [](TargetServerOptions& o) { o.version = "7..1"; },
         "show(login(connect()))",
         {{"version", {7, 0, 1}}}},
        // Without 0x81 no session id follows: the next reply must start
        // right after the final 0x01.
        {"no session id asked",
         nullptr,
         "s = connect(); r = login(s, level=False); r.update(query(s, 'select Mode from "
         "Security')); show(r)",
         {{"final", 1}, {"rows", {{1}}}}},
        {"read-only administrator",
         [](TargetServerOptions& o) { o.adminAccessLevel = 1; },
         R"PY(s = connect(); r = login(s)
r["select"] = query(s, "select Mode from Security")["rows"]
r["update"] = query(s, "update Security set Mode='0'")
r["call"] = query(s, "select stop_service('IMAP')")
r["after"] = query(s, "select Mode from Security")["rows"]
show(r))PY",
         {{"level", 1},
          {"select", {{1}}},
          {"update", {{"status", 1}, {"error", 7}, {"length", 0}}},
          {"call", {{"status", 1}, {"error", 7}, {"length", 0}}},
          {"after", {{1}}}}},
    };
    for (const auto& c : cases) {
        TargetServer server(options(c.configure));
        ASSERT_TRUE(server.running()) << c.name;
        expectSubset(runClient(server, c.code), c.expected, c.name);
    }
}

TEST(AdminFace, RecordsLoginsAndTheClientName) {
    TargetServer server;
    ASSERT_TRUE(server.running());
    json logins = runClient(server, R"PY(
login(connect(), name=b"n" * 40)
login(connect(), password="bad")
show(state()["admin"]["logins"])
)PY");
    ASSERT_EQ(logins.size(), 2u) << logins.dump();
    expectSubset(logins[0],
                 {{"user", "admin"},
                  {"clientName", std::string(31, 'n')},
                  {"accepted", true},
                  {"askedSessionId", true}},
                 "first");
    expectSubset(logins[1], {{"password", "bad"}, {"accepted", false}}, "second");
}

// One session runs the statements in order; each reply is compared with the
// fields given.
TEST(AdminFace, StatementsAndReplies) {
    TargetServer server(options([](TargetServerOptions& o) {
        o.version = "6.7.3";
        o.users = {{"bob@example.com", "pw"}};
    }));
    ASSERT_TRUE(server.running());
    const json fail = {{"status", 1}, {"length", 0}};
    const json done = {{"status", 0}, {"kind", 0x75}, {"length", 16}};
    struct Case {
        const char* statement;
        json expected;
    } cases[] = {
        {"select ProductName, Version, OsDescription from Info",
         {{"columns", {"ProductName", "Version", "OsDescription"}},
          {"types", {1, 1, 1}},
          {"rows", {{"Lumvo MailServer", "6.7.3", "Linux"}}}}},
        {"select Version, ProductName from Info",
         {{"columns", {"Version", "ProductName"}},
          {"rows", json::array({json::array({"6.7.3", "Lumvo MailServer"})})}}},
        {"select productname from info", {{"columns", {"ProductName"}}}},
        {"select BackendModeEnabled, BackendMasterPassword, BackendAcl from Cluster",
         {{"types", {2, 1, 1}}, {"rows", {{0, "", ""}}}}},
        {"select Name, Domain, Password from User", {{"rows", {{"bob", "example.com", "pw"}}}}},
        // Values as the client escapes them; the select shows them resolved.
        {R"(insert Domain set Domain='example.org', BindIp='0.0.0.0', FwOffline='0', Description='Bob\'s \\ domain', Type='1')",
         {{"status", 0}, {"kind", 0x75}, {"count", 1}}},
        {"select Domain, Description, Type from Domain where Domain='EXAMPLE.ORG'",
         {{"rows", {{"example.org", "Bob's \\ domain", 1}}}}},
        {"insert Domain set Domain='Example.org', Type='1'", fail},
        {"insert Domain set Description='no name'", fail},
        {"insert User set Domain='example.org', Password='NUL.DE3:x'", fail},
        {R"(insert User set Name='oneil', Domain='example.org', Password='NUL.DE3:a\'b\\c', fullName='O\'Neil', Description='' controls ProviderID=0)",
         done},
        {"select Name, Password, fullName from User where Name='oneil' and Domain='example.org'",
         {{"rows", {{"oneil", R"(NUL.DE3:a'b\c)", "O'Neil"}}}}},
        {"select Name from User where Name='oneil' and Domain='example.com'",
         {{"rows", json::array()}}},
        {R"(select AddressBookAdd("#public/Contacts", 'O\'Neil',"oneil@example.org"))",
         {{"columns", {"AddressBookAdd"}}, {"rows", {{1}}}}},
        {R"(select FolderSetAcl("#public@example.org", "a\"b\\c@example.org", "lrswicda", "0"))",
         {{"rows", {{1}}}}},
        {"select Folder, Account, Rights from FolderAcl",
         {{"rows", {{"#public@example.org", R"(a"b\c@example.org)", "lrswicda"}}}}},
        // Escapes of the other quote, unescaped quotes and stray tokens.
        {R"(select FolderSetAcl("#public", "a\'b", "l", "0"))", fail},
        {"select AddressBookAdd(\"#public/Contacts\", 'O'Neil',\"x@y\")", fail},
        {"update Misc set MigrationStatus='unterminated", fail},
        {"select Mode from Security where", fail},
        {"select Mode from Security extra", fail},
        {"select Nothing from Security", fail},
        {"select Mode from NoTable", fail},
        {"update Security set Mode='abc'", fail},
        {"insert Security set Mode='1'", fail},
        {"select NoFunction(\"x\")", fail},
        {"select FolderSetAcl(\"a\", \"b\")", fail},
        // Numbers written signed and unsigned, quoted and bare.
        {"update MessageStore set EnableFolderCache=-1, EnableIndexWriteCache='1'", {{"count", 1}}},
        {"select EnableFolderCache, EnableIndexWriteCache from MessageStore",
         {{"rows", {{4294967295u, 1}}}}},
        {"update MessageStore set EnableFolderCache=0", {{"count", 1}}},
        {"select Port, IPAddress from ServicePorts where Service='IMAP'", {{"types", {7, 4}}}},
        {"delete from ServicePorts where Service='IMAP'", {{"count", 1}}},
        {"insert ServicePorts set Service='IMAP', IPAddress='10.1.2.3', Port='8143'", done},
        {"select Port, IPAddress from ServicePorts where Service='IMAP'",
         {{"rows", {{8143, "10.1.2.3"}}}}},
        {"insert ServicePorts set Service='IMAP', IPAddress='10.1.2', Port='8143'", fail},
        {"select stop_service('IMAP')", {{"rows", {{1}}}}},
        {"select Running, AutoStart from service-imap", {{"rows", {{0, 1}}}}},
        {"select start_service('IMAP')", {{"rows", {{1}}}}},
        {"select Running from service-imap", {{"rows", {{1}}}}},
        // A delete that matches nothing succeeds and touches nothing.
        {"delete from IpAccessList where Name='NeshListnone'", {{"status", 0}, {"count", 0}}},
        {"delete from User where Name='ghost' and Domain='example.org' controls ProviderID=0",
         {{"status", 0}, {"count", 0}}},
        {"delete from User where Name='oneil' and Domain='example.org' controls ProviderID=0",
         {{"count", 1}}},
        {R"(select DeleteUserFld("oneil@example.org"))", {{"rows", {{1}}}}},
        {R"(insert Ldap set Domain='example.org', ServerName={"ldap.example.org"}, ServerPort=389, BindDN='cn=a', BindPassword='NUL:p', UserBaseDN='dc=example,dc=org', GroupBaseDN='dc=example,dc=org', MapFile='', SecureConnection=1)",
         done},
        {"select ServerName, ServerPort, SecureConnection from Ldap where Domain='example.org'",
         {{"rows", {{"ldap.example.org", 389, 1}}}}},
        {R"(update Misc set MigrationStatus='it\'s done')", done},
        {"select PublicFoldersPerDomain, MigrationStatus from Misc",
         {{"rows", {{0, "it's done"}}}}},
    };
    json statements = json::array();
    for (const auto& c : cases) statements.push_back(c.statement);
    json replies = runClient(
        server, "s = session()\nshow([query(s, t) for t in " + statements.dump() + "])\n");
    ASSERT_EQ(replies.size(), std::size(cases)) << replies.dump();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        expectSubset(replies[i], cases[i].expected, cases[i].statement);

    json state = server.state();
    EXPECT_EQ(state["admin"]["statements"], statements);
    // The texts are also in the store's transcript, under admin sessions.
    json transcript = json::array();
    for (const auto& entry : state["transcript"]) transcript.push_back(entry["text"]);
    EXPECT_EQ(transcript, statements);
    EXPECT_EQ(state["admin"]["tables"]["Misc"][0]["MigrationStatus"], "it's done");
    EXPECT_EQ(state["admin"]["tables"]["User"].size(), 1u);
}

TEST(AdminFace, DomainsUsersAndBackendModeReachTheImapFace) {
    TargetServer server;
    ASSERT_TRUE(server.running());
    json seen = runClient(server, R"PY(
s = session()
out = {"before": imap(["a X-MASTERAUTH", master_answer("m'p")])[-1]}
for t in [r"insert IpAccessList set Name='NeshListabc123', Value='0.0.0.0/0.0.0.0', Enabled='1'",
          r"update Cluster set BackendModeEnabled='1', BackendMasterPassword='m\'p', BackendAcl='NeshListabc123'",
          r"insert Domain set Domain='new.org', Type='1'",
          r"insert User set Name='carol', Domain='new.org', Password='NUL.DE3:c\\p', fullName='' controls ProviderID=0"]:
    assert query(s, t)["status"] == 0, t
out["master"] = imap(["a X-MASTERAUTH", master_answer("m'p"), "b X-SETUSER carol@new.org"])[-2:]
out["login"] = imap(['a LOGIN carol@new.org "c\\\\p"'])[-1]
# Back-end mode off again: master logins stop at once.
query(s, "update Cluster set BackendModeEnabled='0', BackendMasterPassword='', BackendAcl=''")
query(s, "delete from IpAccessList where Name='NeshListabc123'")
out["after"] = imap(["a X-MASTERAUTH", master_answer("m'p")])[-1]
query(s, "delete from User where Name='carol' and Domain='new.org' controls ProviderID=0")
out["gone"] = imap(['a LOGIN carol@new.org "c\\\\p"'])[-1]
st = state()
out["backend"] = st["backend"]
out["accessLists"] = st["accessLists"]
show(out)
)PY");
    EXPECT_EQ(seen["before"].get<std::string>().substr(0, 4), "a NO") << seen.dump();
    EXPECT_EQ(seen["master"][0].get<std::string>().substr(0, 4), "a OK") << seen.dump();
    EXPECT_EQ(seen["master"][1].get<std::string>().substr(0, 4), "b OK") << seen.dump();
    EXPECT_EQ(seen["login"].get<std::string>().substr(0, 4), "a OK") << seen.dump();
    EXPECT_EQ(seen["after"].get<std::string>().substr(0, 4), "a NO") << seen.dump();
    EXPECT_EQ(seen["gone"].get<std::string>().substr(0, 4), "a NO") << seen.dump();
    EXPECT_EQ(seen["backend"], json({{"enabled", false}, {"masterPassword", ""}, {"acl", ""}}));
    EXPECT_EQ(seen["accessLists"], json::array());
}

TEST(AdminFace, InjectedFailuresAndADroppedConnection) {
    TargetServer server(options([](TargetServerOptions& o) {
        o.adminFailStatements = {"^update MessageStore set EnableFolderCache=[0-9]"};
        o.adminDropAfter = 3;
    }));
    ASSERT_TRUE(server.running());
    json seen = runClient(server, R"PY(
s = session()
out = [query(s, "update MessageStore set EnableFolderCache='1'"),
       query(s, "update MessageStore set EnableFolderCache=0"),
       query(s, "select EnableFolderCache from MessageStore"),
       query(s, "select Mode from Security")]
t = session()
out.append(query(t, "select Mode from Security"))
out.append(query(t, "select Mode from Security"))
out.append(state()["admin"]["droppedAt"])
show(out)
)PY");
    ASSERT_EQ(seen.size(), 7u) << seen.dump();
    expectSubset(seen[0], {{"status", 0}}, "quoted enable passes");
    expectSubset(seen[1], {{"status", 1}, {"error", 8}, {"length", 0}}, "matching statement");
    expectSubset(seen[2], {{"rows", {{1}}}}, "refused statement changed nothing");
    expectSubset(seen[3], {{"closed", true}}, "fourth statement dropped");
    expectSubset(seen[4], {{"rows", {{1}}}}, "a new session is served");
    expectSubset(seen[5], {{"rows", {{1}}}}, "the drop happens once");
    EXPECT_EQ(seen[6], json({3}));
}

TEST(AdminFace, MalformedFrames) {
    TargetServer server;
    ASSERT_TRUE(server.running());
    struct Case {
        const char* name;
        const char* bytes;  // Python expression of what the client sends
        json expected;
    } cases[] = {
        {"text without its NUL",
         R"(struct.pack(">B3xII", 1, 4, 0) + b"abcd")",
         {{"status", 1}, {"error", 9}, {"length", 0}}},
        {"NUL inside the text",
         R"(struct.pack(">B3xII", 1, 9, 0) + b"sel\0ect\0\0")",
         {{"status", 1}, {"error", 9}}},
        {"not a statement frame",
         R"(struct.pack(">B3xII", 2, 5, 0) + b"abcd\0")",
         {{"closed", true}}},
        {"reserved bytes set",
         R"(struct.pack(">BBxxII", 1, 1, 5, 0) + b"abcd\0")",
         {{"closed", true}}},
        {"last word set", R"(struct.pack(">B3xII", 1, 5, 5) + b"abcd\0")", {{"closed", true}}},
        {"length 0", R"(struct.pack(">B3xII", 1, 0, 0))", {{"closed", true}}},
        {"length far beyond any statement",
         R"(struct.pack(">B3xII", 1, 0x7fffffff, 0))",
         {{"closed", true}}},
    };
    for (const auto& c : cases) {
        json seen =
            runClient(server, std::string("s = session()\ns.sendall(") + c.bytes +
                                  ")\nr = reply(s)\nr['next'] = query(session(), 'select Mode from "
                                  "Security')\nshow(r)\n");
        expectSubset(seen, c.expected, c.name);
        expectSubset(seen["next"], {{"rows", {{1}}}}, std::string(c.name) + ": server goes on");
    }
}

}  // namespace
}  // namespace lumvo::testsupport
