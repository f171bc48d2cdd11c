// A logind for the tests, on the bus that DBUS_SYSTEM_BUS_ADDRESS names: it
// owns "org.freedesktop.login1", serves Manager.Inhibit with a pipe (the
// caller's lock is the write end; the lock ends when every copy of it is
// closed) and emits the signals it is told to. One command a line on stdin,
// one answer a line on stdout:
//
//   sleep 0|1 | shutdown 0|1   emits PrepareForSleep or PrepareForShutdown  -> emitted ok
//   stranger sleep 0|1         the same from a connection that owns no name -> emitted ok
//   badsig sleep               PrepareForSleep with an integer argument     -> emitted ok
//   locks                      the locks held now                           -> locks N
//   wait-locks N               waits (at most 20 s) until N are held        -> locks N
//   inhibits                   the Inhibit calls served so far              -> inhibits N
//   exit
//
// Each lock it hands out it tells as "lock <inode of the pipe>".
// ("emitted failed" when the bus refused.) Started with --refuse it answers
// every Inhibit with AccessDenied. It says "ready ok" once it owns the name
// ("ready failed" when it cannot).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";

struct SState {
    bool refuse = false;
    std::vector<int> locks; // the read ends of the locks handed out
    int inhibits = 0;
};

void Say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int Inhibit(sd_bus_message* message, void* userdata, sd_bus_error* error)
{
    auto& state = *static_cast<SState*>(userdata);
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    if (::sd_bus_message_read(message, "ssss", &what, &who, &why, &mode) < 0)
        return ::sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "four strings");
    ++state.inhibits;
    if (state.refuse)
        return ::sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "not for this user");
    if (std::strcmp(what, "sleep:shutdown") != 0 || std::strcmp(who, "Qvtarken") != 0 ||
        std::strcmp(mode, "delay") != 0)
        return ::sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "not the lock the service takes");
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return ::sd_bus_error_set_errno(error, errno);
    const int result = ::sd_bus_reply_method_return(message, "h", ends[1]);
    ::close(ends[1]);
    struct stat st{};
    ::fstat(ends[0], &st);
    state.locks.push_back(ends[0]);
    Say("lock " + std::to_string(st.st_ino));
    return result;
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", &Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_SIGNAL("PrepareForShutdown", "b", 0),
    SD_BUS_VTABLE_END,
};

// Closes the locks whose every write end has gone.
void ReapLocks(SState& state)
{
    for (auto it = state.locks.begin(); it != state.locks.end();) {
        pollfd ready{*it, POLLIN, 0};
        if (::poll(&ready, 1, 0) > 0) {
            ::close(*it);
            it = state.locks.erase(it);
        } else {
            ++it;
        }
    }
}

bool Emit(sd_bus* bus, const std::string& member, const char* signature, int value)
{
    const std::string name = member == "sleep" ? "PrepareForSleep" : "PrepareForShutdown";
    return ::sd_bus_emit_signal(bus, kPath, kManager, name.c_str(), signature, value) >= 0 &&
           ::sd_bus_flush(bus) >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    SState state;
    state.refuse = argc > 1 && std::strcmp(argv[1], "--refuse") == 0;
    sd_bus* bus = nullptr;
    if (::sd_bus_open_system(&bus) < 0 ||
        ::sd_bus_add_object_vtable(bus, nullptr, kPath, kManager, kVtable, &state) < 0 ||
        ::sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) {
        Say("ready failed");
        return 1;
    }
    Say("ready ok");

    using Clock = std::chrono::steady_clock;
    std::string input;
    long waitFor = -1; // a wait-locks in progress
    Clock::time_point deadline;
    for (;;) {
        while (::sd_bus_process(bus, nullptr) > 0) {
        }
        ReapLocks(state);
        if (waitFor >= 0 && (static_cast<long>(state.locks.size()) == waitFor || Clock::now() > deadline)) {
            Say("locks " + std::to_string(state.locks.size()));
            waitFor = -1;
        }
        for (size_t end; waitFor < 0 && (end = input.find('\n')) != std::string::npos;) {
            std::istringstream line(input.substr(0, end));
            input.erase(0, end + 1);
            std::string command, what;
            int value = 0;
            line >> command >> what >> value;
            if (command == "exit")
                return 0;
            if (command == "sleep" || command == "shutdown") {
                Say(Emit(bus, command, "b", std::stoi(what)) ? "emitted ok" : "emitted failed");
            } else if (command == "stranger") {
                sd_bus* stranger = nullptr;
                const bool sent = ::sd_bus_open_system(&stranger) >= 0 && Emit(stranger, what, "b", value);
                ::sd_bus_flush_close_unref(stranger);
                Say(sent ? "emitted ok" : "emitted failed");
            } else if (command == "badsig") {
                Say(Emit(bus, what, "u", 1) ? "emitted ok" : "emitted failed");
            } else if (command == "locks") {
                Say("locks " + std::to_string(state.locks.size()));
            } else if (command == "inhibits") {
                Say("inhibits " + std::to_string(state.inhibits));
            } else if (command == "wait-locks") {
                waitFor = std::stol(what);
                deadline = Clock::now() + std::chrono::seconds(20);
            }
        }

        std::vector<pollfd> ready = {{::sd_bus_get_fd(bus), static_cast<short>(::sd_bus_get_events(bus)), 0},
                                     {STDIN_FILENO, POLLIN, 0}};
        for (const int lock : state.locks)
            ready.push_back({lock, POLLIN, 0});
        ::poll(ready.data(), ready.size(), waitFor >= 0 ? 50 : 1000);
        if (ready[1].revents != 0) {
            char chunk[256];
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0)
                return 0;
            input.append(chunk, static_cast<size_t>(got));
        }
    }
}
