/*
 * Sets up what the logind bridge tests run on. The first part is a dbus-daemon child, started from
 * a config written under the state root; the address it prints is handed to later programs through
 * DBUS_SYSTEM_BUS_ADDRESS. The second is a driver that speaks to the fake logind child through
 * CPeerProcess's command and answer lines. The third is a /proc scan that tells whether a process
 * holds a given pipe. The bus must be built and exported before the fake starts, because the fake
 * joins whatever bus that variable names when it starts.
 */
#include "Platform/Messages/Logind/tests/LogindTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Platform/StateRoot/StateRoot.h"

namespace Qvt::Messages::test {

CPrivateBus::CPrivateBus()
{
    // The mkdir result is not checked: a folder left from an earlier run is reused, and any other
    // failure shows up later as an empty Address().
    const std::string folder = Win32::StateRoot() + "/bus";
    ::mkdir(folder.c_str(), 0755);
    const std::string config = folder + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>custom</type>\n"
                             "  <listen>unix:path="
                          << folder
                          << "/socket</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow user=\"*\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "    <allow send_destination=\"*\"/>\n"
                             "    <allow receive_sender=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    // address[1] becomes the child's stdout through dup2, whose copy does not carry O_CLOEXEC; the
    // flag keeps both original ends out of the daemon.
    int address[2];
    if (::pipe2(address, O_CLOEXEC) != 0)
        return;
    // If fork fails, mPid is -1: the write end is closed below with no writer left, the read sees
    // end of file, Address() stays empty and the destructor kills nothing.
    mPid = ::fork();
    if (mPid == 0) {
        // The bus goes with the test, however the test ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(address[1], STDOUT_FILENO);
        ::execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork", "--nopidfile",
                 "--print-address=1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(address[1]);
    // The daemon prints its address once it listens.
    std::string line;
    // One byte per read, so nothing after the first newline is taken. Each byte may take up to 10
    // s, and a timeout, poll error or end of file (daemon exited, exec failed) ends the loop.
    for (char c; line.find('\n') == std::string::npos;) {
        pollfd ready{address[0], POLLIN, 0};
        if (::poll(&ready, 1, 10000) <= 0 || ::read(address[0], &c, 1) != 1)
            break;
        line += c;
    }
    ::close(address[0]);
    // Only a complete line counts, so a partial address leaves mAddress empty.
    if (line.find('\n') != std::string::npos)
        mAddress = line.substr(0, line.find('\n'));
}

CPrivateBus::~CPrivateBus()
{
    // SIGTERM followed by a blocking waitpid reaps the daemon, so no zombie outlives the object.
    if (mPid > 0) {
        ::kill(mPid, SIGTERM);
        int status = 0;
        ::waitpid(mPid, &status, 0);
    }
}

void CPrivateBus::Export() const
{
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", mAddress.c_str(), 1);
}

namespace {

std::vector<std::string> FakeLogindCommand(const std::vector<std::string>& options)
{
    // The fake's executable comes from the QVT_FAKE_LOGIND macro, and the options follow as its
    // arguments.
    std::vector<std::string> command = {QVT_FAKE_LOGIND};
    command.insert(command.end(), options.begin(), options.end());
    return command;
}

} // namespace

CFakeLogind::CFakeLogind(const std::vector<std::string>& options) : mProcess(FakeLogindCommand(options)) {}

bool CFakeLogind::Ready()
{
    // The fake gets 30 s to print its ready line, whose rest must be exactly "ok".
    return mProcess.Expect("ready", 30000) == "ok";
}

std::string CFakeLogind::Ask(const std::string& command, const std::string& answer)
{
    mProcess.Command(command);
    return mProcess.Expect(answer, 30000);
}

uint64_t CFakeLogind::WaitForLock()
{
    // A reply other than "1", including the empty one after a timeout, gives 0.
    if (Ask("wait-locks 1", "locks") != "1")
        return 0;
    // strtoull gives 0 for an empty or non-numeric lock line, so a missing lock line also gives 0.
    return std::strtoull(mProcess.Expect("lock", 30000).c_str(), nullptr, 10);
}

bool HoldsPipe(uint64_t inode, pid_t pid)
{
    // pid 0 selects this process through /proc/self.
    const std::string folder = pid == 0 ? "/proc/self/fd" : "/proc/" + std::to_string(pid) + "/fd";
    const std::string wanted = "pipe:[" + std::to_string(inode) + "]";
    std::error_code error;
    // With the error_code overloads, a folder that is missing or unreadable (process gone) gives
    // an empty loop and false instead of an exception, and an unreadable link gives an empty path
    // that matches nothing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (std::filesystem::read_symlink(entry.path(), error).string() == wanted)
            return true;
    }
    return false;
}

} // namespace Qvt::Messages::test
