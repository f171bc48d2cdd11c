// A program the console's process tests start: its standard input and output
// piped, read line by line with a time-out, ended by a signal or waited for.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace Qvt::test {

class CChildProcess {
public:
    CChildProcess() = default;
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts `argv` with the test's environment and the `environment`
    // entries ("NAME=value") over it; false when it did not start.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

    void Send(const std::string& line);
    // The rest of the next unread line that starts with `prefix`; nothing at
    // the time-out or the end of the output.
    std::optional<std::string> Expect(const std::string& prefix, int timeoutMs = 30000);
    // Every line it wrote so far (reading what is there without waiting).
    const std::vector<std::string>& Lines();

    void Signal(int signal) const;
    // Its exit status (128 + the signal when a signal ended it); -1 when it
    // did not end within the time, after which it is killed.
    int Wait(int timeoutMs = 30000);
    pid_t Pid() const { return mPid; }

private:
    enum class ERead { Some, Nothing, End };
    // Reads what arrives within the time into whole lines.
    ERead ReadSome(int timeoutMs);
    // Reads what is there without waiting.
    void Drain();

    pid_t mPid = -1;
    int mInput = -1;
    int mOutput = -1;
    std::string mPartial;
    std::vector<std::string> mLines;
    size_t mUnread = 0;
};

} // namespace Qvt::test
