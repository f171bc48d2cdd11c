// Local users for the tests that run as root and act as further users: real
// accounts, each with a group of its own, whose numbers differ from machine
// to machine (a uid is never taken for a gid).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Qvt::test {

// Local users with accounts, made for one test with useradd (each with a
// group of its own) and removed again with userdel; where they cannot be
// made, Made() is false and Why() says why, for the test's skip message.
class CLocalUsers {
public:
    explicit CLocalUsers(int count);
    ~CLocalUsers();
    CLocalUsers(const CLocalUsers&) = delete;
    CLocalUsers& operator=(const CLocalUsers&) = delete;

    bool Made() const { return mWhy.empty(); }
    const std::string& Why() const { return mWhy; }
    uint32_t Uid(size_t index) const { return mUids.at(index); }
    // The user's own group, which its account names.
    uint32_t Gid(size_t index) const { return mGids.at(index); }
    // The user's name, which is also its group's.
    const std::string& Name(size_t index) const { return mNames.at(index); }

private:
    std::vector<std::string> mNames;
    std::vector<uint32_t> mUids;
    std::vector<uint32_t> mGids;
    std::string mWhy;
};

// The primary gid of the account of `uid`; -1 when it has none.
int64_t AccountGid(uint32_t uid);

// The account "nobody": its uid and the gid its account gives (65534 for
// either when there is no such account).
struct SAccount {
    uint32_t uid = 65534;
    uint32_t gid = 65534;
};
SAccount Nobody();

} // namespace Qvt::test
