// What a console that a test starts as a process of its own (the test
// program run again) says and hears: each report is a line "console ..." on
// its standard output, and each line of its standard input goes to the
// test's handler on the user-interface thread.
#pragma once

#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

namespace Qvt::test {

inline void Say(const std::string& line)
{
    std::printf("console %s\n", line.c_str());
    std::fflush(stdout);
}

class CHelperInput {
public:
    explicit CHelperInput(std::function<void(const std::string& line)> onLine) : mOnLine(std::move(onLine))
    {
        QObject::connect(&mInput, &QSocketNotifier::activated, [this] { Read(); });
    }

private:
    void Read()
    {
        char buffer[512];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            mInput.setEnabled(false);
            return;
        }
        mPartial.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = mPartial.find('\n')) != std::string::npos;) {
            const std::string line = mPartial.substr(0, end);
            mPartial.erase(0, end + 1);
            mOnLine(line);
        }
    }

    std::function<void(const std::string& line)> mOnLine;
    QSocketNotifier mInput{STDIN_FILENO, QSocketNotifier::Read};
    std::string mPartial;
};

} // namespace Qvt::test
