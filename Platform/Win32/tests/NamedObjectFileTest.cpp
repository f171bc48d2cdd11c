// The object files as outside input and across processes: files that other
// users could have written into the shared folder, leftovers of killed
// processes, and handles that a forked child inherits.
#include "Platform/Win32/NamedObjectFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/MemoryApi.h"
#include "Platform/Win32/SyncApi.h"
#include "Platform/Win32/tests/NamedObjectTestSupport.h"
#include "Platform/Win32/tests/Win32TestSupport.h"

namespace Qvt::Win32 {
namespace {

using test::CScopedHandle;

struct SCraftedHeader {
    char magic[8] = {'Q', 'v', 't', 'N', 'O', 'b', 'j', '\x1A'};
    uint32_t version = 1;
    uint32_t kind = 2;
    uint64_t dataSize = 4096;
    uint64_t dataOffset = 4096;
    uint32_t nameLength = 7;
    char name[264] = "Crafted";
};

// Writes an object file by hand and holds it open as a live process would:
// an OFD read lock on a descriptor of its own.
class CCraftedObject {
public:
    CCraftedObject(const SCraftedHeader& header, off_t fileSize, size_t headerBytes = sizeof(SCraftedHeader))
    {
        ::mkdir((Qvt::test::StateRootPath() + "/run").c_str(), 0755);
        ::mkdir(test::ObjectsFolder().c_str(), 0755);
        ::mkdir(test::GlobalFolder().c_str(), 01777);
        mPath = test::GlobalFolder() + "/Crafted";
        mFd = ::open(mPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
        EXPECT_GE(mFd, 0);
        EXPECT_EQ(::pwrite(mFd, &header, headerBytes, 0), static_cast<ssize_t>(headerBytes));
        EXPECT_EQ(::ftruncate(mFd, fileSize), 0);
        EXPECT_EQ(::pwrite(mFd, "Z", 1, 4096), 1);
        struct flock lock = {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        EXPECT_EQ(::fcntl(mFd, F_OFD_SETLK, &lock), 0);
    }
    ~CCraftedObject()
    {
        ::close(mFd);
        ::unlink(mPath.c_str());
    }

private:
    std::string mPath;
    int mFd = -1;
};

class NamedObjectFile : public test::NamedObjectTest {};

// A live object's file must be a whole object file of the right kind and
// name; anything else is refused with ERROR_INVALID_HANDLE and never mapped
// past the file's end.
TEST_F(NamedObjectFile, ALiveFileIsCheckedAtEachOpen)
{
    const struct {
        const char* what;
        std::function<void(SCraftedHeader&)> change;
        off_t fileSize;
        size_t headerBytes;
    } cases[] = {
        {"short header", [](SCraftedHeader&) {}, 100, 100},
        {"magic", [](SCraftedHeader& h) { h.magic[0] = 'X'; }, 8192, sizeof(SCraftedHeader)},
        {"version", [](SCraftedHeader& h) { h.version = 2; }, 8192, sizeof(SCraftedHeader)},
        {"kind", [](SCraftedHeader& h) { h.kind = 1; }, 8192, sizeof(SCraftedHeader)},
        {"name", [](SCraftedHeader& h) { std::memcpy(h.name, "Crafteb", 7); }, 8192, sizeof(SCraftedHeader)},
        {"name length", [](SCraftedHeader& h) { h.nameLength = 300; }, 8192, sizeof(SCraftedHeader)},
        {"size past the end", [](SCraftedHeader& h) { h.dataSize = 1 << 20; }, 8192, sizeof(SCraftedHeader)},
        {"file longer than said", [](SCraftedHeader&) {}, 12288, sizeof(SCraftedHeader)},
        {"data offset", [](SCraftedHeader& h) { h.dataOffset = 8192; }, 8192, sizeof(SCraftedHeader)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SCraftedHeader header;
        c.change(header);
        CCraftedObject crafted(header, c.fileSize, c.headerBytes);
        EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Global\\Crafted"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Global\\Crafted"),
                  nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }

    // The same file, whole, opens; and a mutex's file carries no data.
    CCraftedObject sound(SCraftedHeader{}, 8192);
    CScopedHandle mapping(OpenFileMappingA(FILE_MAP_READ, FALSE, "Global\\Crafted"));
    ASSERT_NE(mapping.Get(), nullptr);
    void* view = MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(static_cast<char*>(view)[0], 'Z');
    UnmapViewOfFile(view);
    mapping.Reset();
    SCraftedHeader mutexWithData;
    mutexWithData.kind = 1;
    CCraftedObject badMutex(mutexWithData, 8192);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Global\\Crafted"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(NamedObjectFile, WhatIsNotAFileIsNeitherFollowedNorWaitedOn)
{
    CScopedHandle made(CreateMutexA(nullptr, FALSE, "Global\\Made"));
    const std::string folder = test::GlobalFolder();
    ASSERT_EQ(::mkfifo((folder + "/Fifo").c_str(), 0666), 0);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Global\\Fifo"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    const std::string target = Qvt::test::StateRootPath() + "/target";
    { std::ofstream(target) << "not an object"; }
    ASSERT_EQ(::symlink(target.c_str(), (folder + "/Link").c_str()), 0);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Global\\Link"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Global\\Link"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    ASSERT_EQ(::mkdir((folder + "/Folder").c_str(), 0777), 0);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Global\\Folder"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    std::ifstream check(target);
    std::string content;
    std::getline(check, content);
    EXPECT_EQ(content, "not an object") << "the link's target is untouched";
    ::unlink((folder + "/Fifo").c_str());
    ::unlink((folder + "/Link").c_str());
    ::rmdir((folder + "/Folder").c_str());
}

// A file that nobody holds is the leftover of a killed process: an open
// removes it, a creation makes the object afresh.
TEST_F(NamedObjectFile, ALeftoverIsRemovedOrMadeAfresh)
{
    ::mkdir((Qvt::test::StateRootPath() + "/run").c_str(), 0755);
    ::mkdir(test::ObjectsFolder().c_str(), 0755);
    ::mkdir(test::GlobalFolder().c_str(), 01777);
    const std::string path = test::GlobalFolder() + "/Left";
    { std::ofstream(path) << "whatever a killed process left"; }

    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Global\\Left"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(test::FileInode(path), 0u) << "removed";

    { std::ofstream(path) << "again"; }
    CScopedHandle mutex(CreateMutexA(nullptr, FALSE, "Global\\Left"));
    ASSERT_NE(mutex.Get(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
}

// Runs `body` in a forked child that ends with its result; the child waits
// for a byte on `go` where the body asks for it.
pid_t Fork(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    return pid;
}

int WaitFor(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct SPipe {
    int read = -1, write = -1;
    SPipe()
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read = fds[0];
        write = fds[1];
    }
    ~SPipe()
    {
        ::close(read);
        ::close(write);
    }
    void Signal() const { EXPECT_EQ(::write(write, "x", 1), 1); }
    bool Await() const
    {
        char c;
        return ::read(read, &c, 1) == 1;
    }
};

TEST_F(NamedObjectFile, AKilledHoldersObjectsAreGoneOrAbandoned)
{
    SPipe ready;
    const pid_t child = Fork([&] {
        HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Global\\Block");
        auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        std::memcpy(view, "stale", 5);
        HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\Owned");
        WaitForSingleObject(mutex, INFINITE);
        WaitForSingleObject(mutex, INFINITE);
        ready.Signal();
        ::pause();
        return 0;
    });
    ASSERT_TRUE(ready.Await());
    CScopedHandle mutex(CreateMutexA(nullptr, FALSE, "Global\\Owned"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_TIMEOUT);
    ::kill(child, SIGKILL);
    EXPECT_EQ(WaitFor(child), 128 + SIGKILL);

    EXPECT_EQ(WaitForSingleObject(mutex.Get(), 5000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
    EXPECT_FALSE(ReleaseMutex(mutex.Get())) << "the dead owner's depth is not inherited";

    CScopedHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Global\\Block"));
    ASSERT_NE(mapping.Get(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "made afresh";
    auto* view = static_cast<char*>(MapViewOfFile(mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    EXPECT_EQ(std::memcmp(view, "\0\0\0\0\0", 5), 0);
    UnmapViewOfFile(view);
}

// A forked child holds the objects it inherited on its own: either side's
// close leaves the object to the other, and the last one removes it.
TEST_F(NamedObjectFile, AForkedChildHoldsWhatItInherited)
{
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Global\\Inherited");
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    const std::string path = test::GlobalFolder() + "/Inherited";
    SPipe parentClosed, childDone;
    const pid_t child = Fork([&] {
        if (!parentClosed.Await())
            return 1;
        // The parent's handle is closed; the child's is still good.
        std::memcpy(view, "child", 5);
        HANDLE again = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Global\\Inherited");
        if (again == nullptr)
            return 2;
        CloseHandle(again);
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? 3 : 0;
    });
    UnmapViewOfFile(view);
    ASSERT_TRUE(CloseHandle(mapping));
    EXPECT_NE(test::FileInode(path), 0u) << "the child holds it";
    parentClosed.Signal();
    EXPECT_EQ(WaitFor(child), 0) << "the child's last close removed it";
    EXPECT_EQ(test::FileInode(path), 0u);

    // The other way round: the child ends first, the parent's hold stays.
    CScopedHandle mine(CreateMutexA(nullptr, FALSE, "Global\\Both"));
    const pid_t second = Fork([] { return 0; });
    EXPECT_EQ(WaitFor(second), 0);
    CScopedHandle again(CreateMutexA(nullptr, FALSE, "Global\\Both"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    const pid_t third = Fork([&] { return CloseHandle(mine.Get()) ? 0 : 1; });
    EXPECT_EQ(WaitFor(third), 0);
    EXPECT_NE(test::FileInode(test::GlobalFolder() + "/Both"), 0u) << "the child's close left the parent's hold";
}

// The child of a fork owns none of the parent's mutexes, so its end abandons
// none of them.
TEST_F(NamedObjectFile, AForkedChildsEndLeavesTheParentsMutexesAlone)
{
    CScopedHandle mutex(CreateMutexA(nullptr, FALSE, "Global\\Parents"));
    ASSERT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_OBJECT_0);
    const pid_t child = Fork([&] {
        const bool owned = ReleaseMutex(mutex.Get());
        std::exit(owned ? 1 : 0); // runs the thread's exit handlers
        return 2;
    });
    EXPECT_EQ(WaitFor(child), 0) << "the child does not own it";
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
    DWORD waited = 0;
    std::thread([&] {
        waited = WaitForSingleObject(mutex.Get(), 0);
        ReleaseMutex(mutex.Get());
    }).join();
    EXPECT_EQ(waited, WAIT_OBJECT_0);
}

} // namespace
} // namespace Qvt::Win32
