// What a benchmark's requests cost beyond their wall time: the CPU time and
// context switches of this process and of the process that serves it (the
// driver host), read before and after the loop and set per iteration as the
// counters "client_cpu_us", "host_cpu_us" and "switches". The client's
// figures hold the floor's share too (one system call, no switch). The
// host's switches are counted thread by thread: a thread that ended during
// the loop takes its switches along (they are not counted), and one that
// began during it counts from zero.
#pragma once

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

namespace Qvt::bench {

class CProcessCost {
public:
    // `host` 0: this process alone.
    explicit CProcessCost(pid_t host = 0) : mHost(host) { Read(mStart); }

    void Report(benchmark::State& state) const
    {
        if (state.iterations() == 0)
            return;
        SFigures end;
        Read(end);
        const auto perIteration = [&](double value) { return value / static_cast<double>(state.iterations()); };
        state.counters["client_cpu_us"] = perIteration((end.clientCpu - mStart.clientCpu) * 1e6);
        if (mHost != 0)
            state.counters["host_cpu_us"] = perIteration((end.hostCpu - mStart.hostCpu) * 1e6);
        state.counters["switches"] =
            perIteration(static_cast<double>(end.clientSwitches - mStart.clientSwitches) +
                         static_cast<double>(SwitchesSince(mStart.hostSwitches, end.hostSwitches)));
    }

private:
    // Each thread's switches so far, by its id.
    using TThreadSwitches = std::map<pid_t, uint64_t>;

    // The switches the threads made between the two readings. A total over
    // all threads could fall when a thread ends; the threads' own counts
    // only grow, save for an id used again by a later thread, which counts
    // from zero.
    static uint64_t SwitchesSince(const TThreadSwitches& start, const TThreadSwitches& end)
    {
        uint64_t total = 0;
        for (const auto& [thread, count] : end) {
            const auto before = start.find(thread);
            total += before != start.end() && before->second <= count ? count - before->second : count;
        }
        return total;
    }

    struct SFigures {
        double clientCpu = 0;
        double hostCpu = 0;
        uint64_t clientSwitches = 0;
        TThreadSwitches hostSwitches;
    };

    static double CpuSeconds(clockid_t clock)
    {
        timespec now{};
        return ::clock_gettime(clock, &now) == 0 ? static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9 : 0;
    }

    // The switches of every thread the process has now.
    static TThreadSwitches ThreadSwitches(pid_t pid)
    {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        TThreadSwitches threads;
        DIR* folder = ::opendir(tasks.c_str());
        if (folder == nullptr)
            return threads;
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] == '.')
                continue;
            FILE* status = std::fopen((tasks + "/" + entry->d_name + "/status").c_str(), "r");
            if (status == nullptr)
                continue;
            uint64_t total = 0;
            char line[256];
            while (std::fgets(line, sizeof line, status) != nullptr) {
                unsigned long long count = 0;
                if (std::sscanf(line, "voluntary_ctxt_switches: %llu", &count) == 1 ||
                    std::sscanf(line, "nonvoluntary_ctxt_switches: %llu", &count) == 1)
                    total += count;
            }
            std::fclose(status);
            threads[static_cast<pid_t>(std::atoi(entry->d_name))] = total;
        }
        ::closedir(folder);
        return threads;
    }

    void Read(SFigures& figures) const
    {
        figures.clientCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        rusage usage{};
        if (::getrusage(RUSAGE_SELF, &usage) == 0)
            figures.clientSwitches = static_cast<uint64_t>(usage.ru_nvcsw + usage.ru_nivcsw);
        clockid_t hostClock;
        if (mHost != 0 && ::clock_getcpuclockid(mHost, &hostClock) == 0) {
            figures.hostCpu = CpuSeconds(hostClock);
            figures.hostSwitches = ThreadSwitches(mHost);
        }
    }

    pid_t mHost;
    SFigures mStart;
};

} // namespace Qvt::bench
