// The test side of MessagePeer (or of another program that answers one line
// a command): starts the peer program, writes its commands and reads its
// lines. While it waits for a line it keeps handling
// the test thread's messages, so a peer may send to the test's windows.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Qvt::Messages::test {

class CPeerProcess {
public:
    // Starts the peer; with `uid` set (the test runs as root) it runs as
    // that user.
    explicit CPeerProcess(int uid = -1);
    // Starts another program that speaks the same way: `command` is the
    // program and its arguments.
    explicit CPeerProcess(const std::vector<std::string>& command);
    ~CPeerProcess();
    CPeerProcess(const CPeerProcess&) = delete;
    CPeerProcess& operator=(const CPeerProcess&) = delete;

    void Command(const std::string& line);
    // The next line that starts with `prefix` and a space, without the
    // prefix; the lines before it are kept (Got). Empty at the time-out.
    std::string Expect(const std::string& prefix, int timeoutMs = 15000);
    // Makes a window ("window " + spec) and answers its handle.
    uint32_t MakeWindow(const std::string& spec);
    // Every "got" line so far, without "got ", after waiting until there are
    // at least `count` of them (or the time-out).
    std::vector<std::string> Got(size_t count = 0, int timeoutMs = 15000);
    // Lets the peer finish what it was given: a round trip through a
    // command, then every "got" line so far.
    std::vector<std::string> Settle();

    void Kill();
    pid_t Pid() const { return mPid; }

private:
    void Start(const std::vector<std::string>& command);
    // Reads what the peer wrote within the time; false when nothing came.
    bool ReadSome(int timeoutMs);

    pid_t mPid = -1;
    int mInput = -1;
    int mOutput = -1;
    std::string mBuffer;
    std::vector<std::string> mLines; // not yet taken by Expect
    std::vector<std::string> mGot;
};

// "%08X" of a handle, as the peer prints and reads it (with 0x).
std::string HandleText(uint32_t handle);
// A message as the peer reports one it received: its window, number and
// parameters, separated by spaces.
std::string Got(uint32_t window, uint32_t message, long long wParam, long long lParam);

} // namespace Qvt::Messages::test
