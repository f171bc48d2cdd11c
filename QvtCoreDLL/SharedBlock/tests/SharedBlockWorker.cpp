// The other process of the shared-block process tests: it reads commands
// from stdin, one a line, runs each through the core's exports and answers
// each with one line on stdout.
//
//   mutex NAME            QvtCreateNamedMutex          -> code sys lastError
//   raw-mutex NAME        CreateMutexA, no security    -> handle? lastError
//   wait MS | release     on the last mutex            -> code sys
//   release-other-thread  ReleaseMutex from a thread   -> code sys
//   thread-hold           a thread takes it and ends   -> code sys
//   close                 QvtCloseSyncHandle           -> 1 or 0
//   open-block            QvtOpenSharedMemory          -> code sys
//   read-block            one guarded read             -> code sys Version Flags SkinId console service
//   write-block F V       one guarded write of field F -> code sys
//   increment             console field += 1, guarded  -> code sys
//   close-block           QvtCloseSharedMemory         -> ok
//   instance              the console's single-instance check -> acquired | running W
//   pid                                                -> the process id
//
// NAME is one of driver, console or any other text, with the "Global\"
// rule applied. End of input ends the program.
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "Base/LastError.h"
#include "Platform/Win32/SyncApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedObjects.h"
#include "QvtCoreDLL/SharedBlock/QvtSharedMemoryApi.h"
#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"

using namespace Qvt;
using namespace Qvt::Win32;

namespace {

HANDLE gMutex = nullptr;
SharedMemory* gBlock = nullptr;
HANDLE gBlockMutex = nullptr;

const char* BaseName(const std::string& name)
{
    if (name == "driver")
        return kQvtDriverMutexName;
    if (name == "console")
        return kQvtConsoleInstanceMutexName;
    static std::string other;
    other = name;
    return other.c_str();
}

std::string Pair(const CErrorState& error)
{
    return std::to_string(error.ErrorCode()) + " " + std::to_string(error.SystemError());
}

// One access to the block, through the open block when there is one.
template <class Access>
std::string Guarded(Access access)
{
    if (gBlock != nullptr) {
        CQvtShareMemoryHelper helper(gBlock, gBlockMutex);
        if (helper.IsntError())
            return access(helper, *helper.Block());
        return Pair(helper);
    }
    CQvtShareMemoryHelper helper;
    if (helper.IsntError())
        return access(helper, *helper.Block());
    return Pair(helper);
}

std::string Run(const std::string& line)
{
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "mutex" || command == "raw-mutex") {
        std::string name;
        words >> name;
        const CQvtObjectName objectName(BaseName(name));
        if (command == "raw-mutex") {
            gMutex = CreateMutexA(nullptr, FALSE, objectName.Text());
            return std::to_string(gMutex != nullptr) + " " + std::to_string(GetLastError());
        }
        CErrorState error;
        QvtCreateNamedMutex(&error, objectName.Text(), &gMutex);
        return Pair(error) + " " + std::to_string(GetLastError());
    }
    if (command == "wait") {
        DWORD milliseconds = 0;
        words >> milliseconds;
        CErrorState error;
        QvtWaitNamedMutex(&error, gMutex, milliseconds);
        return Pair(error);
    }
    if (command == "release") {
        CErrorState error;
        QvtReleaseNamedMutex(&error, gMutex);
        return Pair(error);
    }
    if (command == "release-other-thread" || command == "thread-hold") {
        CErrorState error;
        std::thread([&] {
            if (command == "release-other-thread") {
                QvtReleaseNamedMutex(&error, gMutex);
            } else {
                QvtWaitNamedMutex(&error, gMutex, 10000);
                CErrorState again;
                QvtWaitNamedMutex(&again, gMutex, 10000);
            }
        }).join();
        return Pair(error);
    }
    if (command == "close")
        return std::to_string(QvtCloseSyncHandle(gMutex));
    if (command == "open-block") {
        CErrorState error;
        QvtOpenSharedMemory(&error, &gBlock, &gBlockMutex);
        return Pair(error);
    }
    if (command == "close-block") {
        QvtCloseSharedMemory(gBlock, gBlockMutex);
        gBlock = nullptr;
        gBlockMutex = nullptr;
        return "ok";
    }
    if (command == "read-block") {
        return Guarded([](const CErrorState& error, const QvtSharedBlock& block) {
            std::ostringstream out;
            out << Pair(error) << " " << block.Version << " " << block.Flags << " " << block.SkinId << " "
                << block.MainConsoleWindow << " " << block.ServiceWindow;
            return out.str();
        });
    }
    if (command == "write-block" || command == "increment") {
        std::string field = "console";
        uint32_t value = 0;
        if (command == "write-block")
            words >> field >> value;
        return Guarded([&](const CErrorState& error, QvtSharedBlock& block) {
            uint32_t& target = field == "skin"      ? block.SkinId
                               : field == "service" ? block.ServiceWindow
                               : field == "version" ? block.Version
                               : field == "flags"   ? block.Flags
                                                    : block.MainConsoleWindow;
            target = command == "increment" ? target + 1 : value;
            return Pair(error);
        });
    }
    if (command == "instance") {
        // The console's start: the single-instance mutex for 250 ms, else the
        // running console's window from the block.
        const CQvtObjectName name(kQvtConsoleInstanceMutexName);
        CErrorState error;
        HANDLE mutex = nullptr;
        QvtCreateNamedMutex(&error, name.Text(), &mutex);
        if (error.IsntError()) {
            QvtWaitNamedMutex(&error, mutex, kQvtInstanceWaitMilliseconds);
            if (error.IsntError()) {
                gMutex = mutex;
                return "acquired";
            }
            QvtCloseSyncHandle(mutex);
        }
        return Guarded([](const CErrorState&, const QvtSharedBlock& block) {
            return "running " + std::to_string(block.MainConsoleWindow);
        });
    }
    if (command == "pid")
        return std::to_string(::getpid());
    return "unknown command";
}

} // namespace

int main()
{
    std::string line;
    while (std::getline(std::cin, line))
        std::cout << Run(line) << std::endl;
    return 0;
}
