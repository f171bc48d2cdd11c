// What the wizards ask of the world around them, each behind a small
// interface so that their logic runs and is tested without a screen: the
// user-interface thread, message boxes, help, the clock and the machine.
// The real implementations: CSystemClock and CSystemInfo here, the
// user-interface ones beside the forms (WizardServices.h); the tests' fakes
// in testing/WizardTesting.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Ui/MessageBox.h"
#include "Platform/Win32/Win32Time.h"

namespace Qvt {

// A wait of the user-interface thread for a worker.
class IUiWait {
public:
    virtual ~IUiWait() = default;
    // Ends the wait, now or when it begins. Any thread.
    virtual void Wake() = 0;
    // On the user-interface thread: serves synchronised calls (and whatever
    // else the thread has to do) until woken. When the application starts
    // ending meanwhile, `ending` runs once and serving goes on until the
    // wake, so the worker can finish.
    virtual void Run(const std::function<void()>& ending) = 0;
};

// The user-interface thread, as a worker reaches it.
class IUiInvoker {
public:
    virtual ~IUiInvoker() = default;
    // Runs `call` on the user-interface thread and waits until it ran; an
    // exception it raises is raised again in the caller. On that thread
    // itself the call runs at once.
    virtual void Synchronize(const std::function<void()>& call) = 0;
    virtual std::unique_ptr<IUiWait> NewWait() = 0;
};

// Message boxes: a text and a caption (UTF-8), the platform's button and
// icon flags (Ui::MB_*), the platform's answer (Ui::IDYES, ...).
class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    virtual int MessageBox(std::string_view text, std::string_view caption, Win32::UINT flags) = 0;
    // The same with `details`, lines that the box lists whole under its
    // text, scrolling when they are many. The base adds them to the text.
    virtual int MessageBoxWithDetails(std::string_view text, std::string_view caption, Win32::UINT flags,
                                      const std::vector<std::string>& details);
};

// The help file's page of a topic id.
class IHelpTopic {
public:
    virtual ~IHelpTopic() = default;
    virtual void ShowHelpTopic(uint32_t topic) = 0;
};

class IClock {
public:
    virtual ~IClock() = default;
    virtual Win32::SYSTEMTIME LocalTime() = 0;
};

// What a name stands for on disk.
enum class EPathKind : uint8_t {
    Missing, // nothing by that name (or a folder on its way is missing)
    File,    // a regular file, or a link to one
    Folder,
    Other,   // a FIFO, a device, a socket, or a name that cannot be looked at
};

// The volume that holds a folder: its mount point (UTF-8, Windows form,
// ending in a backslash), which tells volumes apart, and the bytes this
// user may still write on it.
struct SVolumeSpace {
    std::string mountPoint;
    uint64_t freeBytes = 0;
};

// The machine. Paths are UTF-8 in Windows form, as the wizard's context holds them.
class ISystemInfo {
public:
    virtual ~ISystemInfo() = default;
    // Bytes of physical memory.
    virtual uint64_t TotalMemoryBytes() = 0;
    // False when the volume cannot be asked (the folder is missing, the path
    // has no Linux form).
    virtual bool VolumeSpace(std::string_view folder, SVolumeSpace& space) = 0;
    virtual EPathKind PathKind(std::string_view path) = 0;
};

// The seams a page works with, handed to it when it is made.
struct SWizardServices {
    IUiInvoker& invoker;
    IMessageBoxes& messageBoxes;
    IHelpTopic& help;
    IClock& clock;
    ISystemInfo& systemInfo;
};

// The machine's local time (Win32 GetLocalTime).
class CSystemClock final : public IClock {
public:
    Win32::SYSTEMTIME LocalTime() override;
};

// The machine, through the Win32 stand-in: GlobalMemoryStatusEx,
// GetVolumePathNameA with GetDiskFreeSpaceExA, GetFileAttributesA.
class CSystemInfo final : public ISystemInfo {
public:
    uint64_t TotalMemoryBytes() override;
    bool VolumeSpace(std::string_view folder, SVolumeSpace& space) override;
    EPathKind PathKind(std::string_view path) override;
};

} // namespace Qvt
