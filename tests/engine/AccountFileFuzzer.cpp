// Arbitrary bytes as an account file: reading never fails once the file
// opens, and every account has a password and a domain, and no field of it
// holds a separator or a control character.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "charset/KIconv.h"
#include "engine/UsersInformation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool loaded = lumvo::utils::KIconv::init("", LUMVO_ICONV_DIR);
    static const int fd = memfd_create("accounts", 0);
    if (!loaded || fd < 0) std::abort();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    lumvo::migration::UsersInformation list;
    boost::shared_ptr<lumvo::migration::Logger> logger(new lumvo::migration::Logger);
    if (!list.loadUsers(std::wstring(path.begin(), path.end()), logger)) std::abort();
    std::vector<lumvo::migration::UserInfoData> users;
    list.getUsers(users);
    for (const auto& user : users) {
        if (user.password.empty() || user.domain.empty()) std::abort();
        for (const std::wstring* field : {&user.address, &user.password, &user.fullName}) {
            if (field->find_first_of(L",;") != std::wstring::npos) std::abort();
            for (const wchar_t c : *field)
                if ((c < 0x20 && c != L'\t') || (c >= 0x7F && c < 0xA0)) std::abort();
        }
    }
    return 0;
}
