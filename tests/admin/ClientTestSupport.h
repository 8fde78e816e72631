// The fixture of the tests of ZuvoDuClient against the target test server:
// a server of its own, a client logged in to it, a known-hosts file in a
// temporary HOME, the statements the server received and its tables; and
// the records and target settings the tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/regex.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AdminTestSupport.h"
#include "admin/ZuvoDuClient.h"
#include "support/TargetServer.h"

namespace lumvo::testsupport {

using Statements = std::vector<std::string>;

inline const std::string P = "select ProductName from Info";  // the probe before operations

inline boost::shared_ptr<zuvodu::LvxUser> user(const std::string& name, const std::string& domain,
                                               const std::string& password = "pw",
                                               const std::string& fullName = "") {
    return boost::make_shared<zuvodu::LvxUser>(zuvodu::LvxUser{domain, name, password, fullName});
}

inline boost::shared_ptr<zuvodu::LvxDomain> domain(const std::string& name,
                                                   const std::string& alias = "",
                                                   const std::string& realm = "",
                                                   const std::string& description = "") {
    return boost::make_shared<zuvodu::LvxDomain>(
        zuvodu::LvxDomain{name, description, alias, "", realm});
}

// Access-list names end in six random digits; tests compare them masked.
inline std::string masked(const std::string& text) {
    static const boost::regex name("NeshList[0-9a-f]{6}");
    return boost::regex_replace(text, name, "NeshList######");
}

// A target server of its own, a client logged in to it, and a known-hosts
// file in a temporary HOME.
class ClientTest : public testing::Test {
protected:
    void start(TargetServerOptions options = {}) {
        server_ = std::make_unique<TargetServer>(options);
        ASSERT_TRUE(server_->running());
        client_ = newClient();
    }
    std::unique_ptr<zuvodu::ZuvoDuClient> newClient(const std::string& password = "secret") {
        return std::make_unique<zuvodu::ZuvoDuClient>("admin", password, server_->address(), log_,
                                                      server_->adminPort());
    }
    Statements statements() {
        Statements out;
        for (const auto& s : TargetServer::adminStatements(server_->state()))
            out.push_back(masked(s));
        return out;
    }
    // The statements that `op` sends.
    Statements sentBy(const std::function<void()>& op) {
        const size_t before = statements().size();
        op();
        Statements all = statements();
        return Statements(all.begin() + std::min(before, all.size()), all.end());
    }
    nlohmann::json tables() { return server_->state()["admin"]["tables"]; }
    std::string logText() {
        std::string text;
        log_->getData(text);
        return text;
    }

    TemporaryHome home_;
    boost::shared_ptr<zuvodu::LogStream> log_ = boost::make_shared<zuvodu::LogStream>(nullptr);
    std::unique_ptr<TargetServer> server_;
    std::unique_ptr<zuvodu::ZuvoDuClient> client_;
};

// Values the target holds before a run, with quotes and backslashes where a
// text can carry them.
inline TargetServerOptions preparedTarget() {
    TargetServerOptions options;
    options.adminExec = {
        "update Cluster set BackendModeEnabled='0', BackendMasterPassword='old\\'pw\\\\', "
        "BackendAcl='Corp'",
        "insert IpAccessList set Name='Corp', Value='10.0.0.0/255.0.0.0', Enabled='1'",
        "update MessageStore set EnableFolderCache='0'",
        "update MessageStore set EnableIndexWriteCache='0'",
        "update Security set Mode='2'",
    };
    return options;
}

inline bool holdsAccessList(const nlohmann::json& tables) {
    return tables["IpAccessList"].dump().find("NeshList") != std::string::npos;
}

}  // namespace lumvo::testsupport
