// Fixtures of the wiper's tests: images in the test's own folder (a control
// file without cipher naming data files of the test's choosing), files of a
// known content and their bytes, the image database, and a window of the
// message stand-in that records what is broadcast.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Win32Types.h"
#include "QvtCoreDLL/ImageDatabase/tests/ListedImages.h"
#include "Shared/Image/tests/ImageTestSupport.h"

namespace Qvt::test {

using Bytes = std::vector<uint8_t>;

// One data-file record: the path as stored, in UTF-8 (absolute, or relative
// to the control file's folder), and the length the record gives.
struct SDataFileRecord {
    std::string storedPath;
    uint64_t length = 0;
};

// The image tests' platform factory, and files in a folder of the test's
// own (its state root, or a fresh folder in it).
class WiperTest : public ImageTest {
protected:
    // Makes the folder `name` of the state root the one the names below
    // lead into.
    void UseFolder(const std::string& name);

    // A file of the folder (an absolute path stays as it is): its Linux
    // path, its stored path, and the form the wizard's context holds.
    std::string Host(const std::string& name) const;
    std::string Stored(const std::string& name) const;
    std::string Context(const std::string& name) const;

    // A control file without cipher, at `name`, of `deviceType`, naming
    // `dataFiles`.
    void WriteImage(const std::string& name, uint32_t deviceType, const std::vector<SDataFileRecord>& dataFiles) const;
    // `name` filled with `size` bytes counting up from `first`.
    void WriteFile(const std::string& name, uint64_t size, uint8_t first = 0) const;

private:
    std::string mFolder;
};

// A file's bytes, and whether a name is there (a link is not followed).
Bytes ReadFile(const std::string& hostPath);
bool Exists(const std::string& hostPath);

// A new list in place of the image database's entries (ListedImages() reads
// them).
void SetDatabaseEntries(const std::vector<std::string>& entries);

// A top-level window of the message stand-in on a thread of its own, which
// records the wParam of every registered message it receives.
class CBroadcastListener {
public:
    CBroadcastListener();
    ~CBroadcastListener();
    CBroadcastListener(const CBroadcastListener&) = delete;
    CBroadcastListener& operator=(const CBroadcastListener&) = delete;

    std::vector<uint32_t> Heard() const;

private:
    mutable std::mutex mMutex;
    std::vector<uint32_t> mHeard;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mReady{false};
    std::thread mThread;
};

} // namespace Qvt::test
