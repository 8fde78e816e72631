// ZuvoDuClient: domains, users, folder rights, contacts, directory servers
// and the migration status.
#include "admin/ZuvoDuClient.h"
#include "admin/ZuvoDuStatement.h"

namespace lumvo::zuvodu {

using detail::QueryResult;
using detail::readNumber;

namespace {
std::string addressOf(const LvxUser& user) {
    return user.name + "@" + user.domain;
}
}  // namespace

namespace {
// A work-phase operation whose session was lost runs once more.
constexpr int kWorkAttempts = 2;
}  // namespace

int ZuvoDuClient::createDomain(const boost::shared_ptr<LvxDomain>& domain) {
    tiny::KMutexGuard guard(&mutex_);
    return retried(kWorkAttempts, 0, [&] { return createDomainOnce(domain); });
}

int ZuvoDuClient::createDomainOnce(const boost::shared_ptr<LvxDomain>& domain) {
    int rc = probe(true);
    if (rc != Success) return rc;
    if (!domain || domain->name.empty()) {
        logError("There is no domain name in ZuvoDuClient::createDomain");
        return Failed;
    }
    if (!domain->hasValidName()) {
        logError("Invalid domain name '%s' in ZuvoDuClient::createDomain", domain->name.c_str());
        return Failed;
    }
    if ((rc = domainExists(domain)) != Success) return rc;
    Statement insert("insert Domain set Domain=");
    insert.quoted(domain->name)
        .raw(", BindIp='0.0.0.0', FwOffline='0', Description=")
        .quoted(domain->description)
        .raw(
            ", FwMode='0', FwAliasMode='0', MaxOutgoingMessageSize='0', "
            "DeletedMsgExpiration='0', MaxUserCount='0'");
    if (!domain->alias.empty())
        insert.raw(", Type='2', Alias=").quoted(domain->alias);
    else
        insert.raw(", Type='1'");
    if (!domain->kerberosRealm.empty())
        insert.raw(", KerberosRealm=").quoted(domain->kerberosRealm);
    return execute(insert);
}

int ZuvoDuClient::domainExists(const boost::shared_ptr<LvxDomain>& domain) {
    tiny::KMutexGuard guard(&mutex_);
    int rc = probe(true);
    if (rc != Success) return rc;
    if (!domain) return Failed;
    QueryResult r;
    if (execute(Statement("select Domain from Domain where Domain=").quoted(domain->name), &r) !=
        Success)
        return StatementFailed;
    return r.rows() > 0 ? DomainExists : Success;
}

int ZuvoDuClient::deleteDomain(const boost::shared_ptr<LvxDomain>& domain) {
    tiny::KMutexGuard guard(&mutex_);
    int rc = probe(true);
    if (rc != Success) return rc;
    if (!domain || domain->name.empty()) {
        logError("There is no domain name in ZuvoDuClient::deleteDomain");
        return Failed;
    }
    if (execute(Statement("delete from Domain where Domain=").quoted(domain->name)) != Success) {
        logError("Error deleting domain %s", domain->name.c_str());
        return StatementFailed;
    }
    return Success;
}

int ZuvoDuClient::createUser(const boost::shared_ptr<LvxUser>& user, bool publish,
                             bool publicFolderManager) {
    tiny::KMutexGuard guard(&mutex_);
    bool insertSent = false;
    bool inserted = false;
    return retried(kWorkAttempts, 0, [&] {
        return createUserOnce(user, publish, publicFolderManager, insertSent, inserted);
    });
}

int ZuvoDuClient::createUserOnce(const boost::shared_ptr<LvxUser>& user, bool publish,
                                 bool publicFolderManager, bool& insertSent, bool& inserted) {
    int rc = probe(true);
    if (rc != Success) return rc;
    if (!user || !user->hasValidName()) return InvalidUserName;
    if (!inserted) {
        QueryResult r;
        if (execute(Statement("select Name from User where Name=")
                        .quoted(user->name)
                        .raw(" and Domain=")
                        .quoted(user->domain),
                    &r) != Success)
            return StatementFailed;
        // Found after an insert whose reply was lost: the user this call
        // made, whose rights or contact are still to come.
        if (r.rows() > 0 && !insertSent) return UserExists;
        inserted = r.rows() > 0;
    }
    if (!inserted) {
        insertSent = true;
        if (execute(Statement("insert User set Name=")
                        .quoted(user->name)
                        .raw(", Domain=")
                        .quoted(user->domain)
                        .raw(", Account_enabled='1', Auth_type='0', Password=")
                        .quoted("NUL.DE3:" + user->password)
                        .raw(", Rights='0', ForwardMode='0', Qstorage='0', Qmessage='0', "
                             "MaxOutgoingMessageSize='0', DefSpamFilter='1', fullName=")
                        .quoted(user->fullName)
                        .raw(", Description='' controls ProviderID=0")) != Success)
            return StatementFailed;
        inserted = true;
    }
    if (publicFolderManager) {
        return execute(Statement("select FolderSetAcl(")
                           .doubleQuoted("#public@" + user->domain)
                           .raw(", ")
                           .doubleQuoted(addressOf(*user))
                           .raw(", \"lrswicda\", \"0\")")) == Success
                   ? Success
                   : RightsFailed;
    }
    return publish ? publishUserAsContact(user) : Success;
}

int ZuvoDuClient::publishUserAsContact(const boost::shared_ptr<LvxUser>& user) {
    tiny::KMutexGuard guard(&mutex_);
    if (!connected_) return NotConnected;
    if (!user) return AddressBookFailed;
    uint32_t perDomain;
    {
        QueryResult r;
        if (execute(Statement("select PublicFoldersPerDomain from Misc"), &r) != Success ||
            !readNumber(r, 0, 0, perDomain))
            return AddressBookFailed;
    }
    const std::string folder =
        "#public" + (perDomain != 0 ? "@" + user->domain : std::string()) + "/Contacts";
    const std::string contact = user->fullName.empty() ? user->name : user->fullName;
    return execute(Statement("select AddressBookAdd(")
                       .doubleQuoted(folder)
                       .raw(", ")
                       .quoted(contact)
                       .raw(",")
                       .doubleQuoted(addressOf(*user))
                       .raw(")")) == Success
               ? Success
               : AddressBookFailed;
}

int ZuvoDuClient::setFolderAcl(const boost::shared_ptr<LvxUser>& user, const std::string& folder,
                               const std::string& rights) {
    tiny::KMutexGuard guard(&mutex_);
    int rc = probe(false);
    if (rc != Success) return rc;
    if (!user) return StatementFailed;
    return execute(Statement("select FolderSetAcl(")
                       .doubleQuoted(folder)
                       .raw(", ")
                       .doubleQuoted(addressOf(*user))
                       .raw(", ")
                       .doubleQuoted(rights)
                       .raw(", \"0\")"));
}

int ZuvoDuClient::deleteUser(const boost::shared_ptr<LvxUser>& user, bool deleteFolders) {
    tiny::KMutexGuard guard(&mutex_);
    int rc = probe(true);
    if (rc != Success) return rc;
    if (!user) return Failed;
    rc = execute(Statement("delete from User where Name=")
                     .quoted(user->name)
                     .raw(" and Domain=")
                     .quoted(user->domain)
                     .raw(" controls ProviderID=0"));
    if (rc == Success && deleteFolders)
        rc = execute(Statement("select DeleteUserFld(").doubleQuoted(addressOf(*user)).raw(")"));
    if (rc != Success) {
        logError("Error deleting user %s", user->name.c_str());
        return Failed;
    }
    return Success;
}

int ZuvoDuClient::storeMigrationStatus(std::string& status) {
    tiny::KMutexGuard guard(&mutex_);
    int rc = probe(false);
    if (rc != Success) return rc;
    return execute(Statement("update Misc set MigrationStatus=").quoted(status));
}

int ZuvoDuClient::ldapExists(const boost::shared_ptr<LvxLdap>& ldap) {
    tiny::KMutexGuard guard(&mutex_);
    int rc = probe(true);
    if (rc != Success) return rc;
    if (!ldap) return Failed;
    QueryResult r;
    if (execute(Statement("select Domain from Ldap where Domain=").quoted(ldap->domain), &r) !=
        Success)
        return StatementFailed;
    return r.rows() > 0 ? DomainExists : Success;
}

int ZuvoDuClient::createLdap(boost::shared_ptr<LvxLdap>& ldap) {
    tiny::KMutexGuard guard(&mutex_);
    int rc = probe(true);
    if (rc != Success) return rc;
    if (!ldap || ldap->domain.empty()) {
        logError("There is no domain name in ZuvoDuClient::createLdap");
        return Failed;
    }
    if ((rc = ldapExists(ldap)) != Success) return rc;
    // Built as a string of any length: a cut statement would store a cut
    // value or lose the settings after it.
    return execute(Statement("insert Ldap set Domain=")
                       .quoted(ldap->domain)
                       .raw(", ServerName={")
                       .doubleQuoted(ldap->serverName)
                       .raw("}, ServerPort=")
                       .raw(std::to_string(ldap->serverPort))
                       .raw(", BindDN=")
                       .quoted(ldap->bindDn)
                       .raw(", BindPassword=")
                       .quoted("NUL:" + ldap->bindPassword)
                       .raw(", UserBaseDN=")
                       .quoted(ldap->userBaseDn)
                       .raw(", GroupBaseDN=")
                       .quoted(ldap->groupBaseDn)
                       .raw(", MapFile=")
                       .quoted(ldap->mapFile)
                       .raw(", SecureConnection=")
                       .raw(std::to_string(ldap->secureConnection)));
}

int ZuvoDuClient::createLdapDomain(const boost::shared_ptr<LvxDomain>& domain,
                                   boost::shared_ptr<LvxLdap>& ldap) {
    tiny::KMutexGuard guard(&mutex_);
    int rc = createLdap(ldap);
    return rc == Success ? createDomain(domain) : rc;
}

}  // namespace lumvo::zuvodu
