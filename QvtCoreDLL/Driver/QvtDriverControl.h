// The user-mode end of the road to the driver: finding the SCSI port device
// of the driver's adapter, opening it for overlapped I/O, and sending one
// command block wrapped in an SRB_IO_CONTROL header as IOCTL_SCSI_MINIPORT,
// with the same buffer in and out. The driver's own result travels in the
// command block; the pair these calls answer is the transport's.
#pragma once

#include <cstdint>
#include <string>

#include "Base/ErrorState.h"
#include "Base/Win32Types.h"

namespace Qvt {

// "\\.\SCSI%d:" for the port whose DEVICEMAP entry names the driver; on the
// Windows 9x family "\\.\SCSIPORT". Empty when no port is found.
std::string FindDriverDevicePath();

// The open port device: the handle and the completion event of every
// request sent on it. One request at a time. The driver's host may be
// restarted while the device is open: a request that finds its connection
// gone opens the port afresh (where the device map now names it) and is
// sent once more, so that a long-lived caller finds the new host.
class CQvtDriverControl : public CErrorState {
public:
    CQvtDriverControl() = default;
    ~CQvtDriverControl();
    CQvtDriverControl(const CQvtDriverControl&) = delete;
    CQvtDriverControl& operator=(const CQvtDriverControl&) = delete;

    bool IsInitialized() const { return mInitialized; }

    // {0, system error} when the device or the event cannot be had.
    CErrorState Open(const std::string& path);
    void Close();
    // Sends the control request and waits for it without limit.
    CErrorState Send(void* input, uint32_t inputSize, void* output, uint32_t outputSize);

private:
    CErrorState SendOnce(void* input, uint32_t inputSize, void* output, uint32_t outputSize);
    // Opens the port device again in place of the one whose host went.
    bool Reopen();

    bool mInitialized = false;
    Win32::HANDLE mDriverHandle = Win32::INVALID_HANDLE_VALUE;
    Win32::HANDLE mEventHandle = nullptr;
};

// One request in flight: a copy of the caller's command block behind a
// filled header. Attached at construction (-99998 without memory).
class CQvtSrbIoControl : public CErrorState {
public:
    CQvtSrbIoControl(void* commandBlock, uint32_t size);
    ~CQvtSrbIoControl();
    CQvtSrbIoControl(const CQvtSrbIoControl&) = delete;
    CQvtSrbIoControl& operator=(const CQvtSrbIoControl&) = delete;

    bool IsCommandAttached() const { return mAttached; }

    // Sends the request; on success the answer is copied back over the
    // caller's block, on a transport failure the block stays as it was.
    CErrorState Send(CQvtDriverControl& driverControl);
    // Hands back the caller's block and frees the request.
    void Detach(void*& commandBlock, uint32_t& size);

private:
    CErrorState Attach(void* commandBlock, uint32_t size);

    bool mAttached = false;
    uint8_t* mRequest = nullptr;
    uint8_t* mCommandBlock = nullptr;
    uint32_t mSize = 0;
};

} // namespace Qvt
