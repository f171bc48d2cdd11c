/*
 * Serves ASPI requests on NT through a driver interface opened in the constructor and closed in
 * the destructor. Every request block goes to the driver. Execute requests first have the caller's
 * user-pointer token swapped for a driver buffer token and get it back afterwards. The support
 * query is an adapter inquiry sent through that same path.
 */
#include "QvtCoreDLL/Aspi/WnAspi32WinNT.h"

#include <cstring>

#include "Base/QvtAssert.h"
#include "Platform/Win32/DriverDevice.h"
#include "QvtCoreDLL/Aspi/AspiRecords.h"
#include "QvtCoreDLL/Aspi/UserPointers.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"

namespace Qvt {

using namespace Aspi;

WnAspi32WinNT::WnAspi32WinNT()
{
    CreateDriverInterface(this, &mDriverAPI, &mDriverMutex);
}

WnAspi32WinNT::~WnAspi32WinNT()
{
    if (mDriverAPI != nullptr && mDriverMutex != nullptr)
        DestroyDriverInterface(mDriverAPI, mDriverMutex);
}

uint32_t WnAspi32WinNT::GetASPI32SupportInfo()
{
    QVT_ASSERT(mDriverAPI);
    union {
        SRB_HAInquiry srb;
        uint8_t bytes[64];
    } inquiry;
    std::memset(&inquiry, 0, sizeof inquiry);
    inquiry.srb.SRB_Cmd = SC_HA_INQUIRY;
    uint32_t status = SendASPI32Command(&inquiry.srb);
    uint32_t count = 0;
    if (status == SS_COMP) {
        count = inquiry.srb.HA_Count;
        status = count > 0 ? SS_COMP : SS_NO_ADAPTERS;
    }
    // E.g. a completed inquiry with 2 adapters answers SS_COMP << 8 | 2; a failed inquiry keeps
    // count 0 under its own status.
    return status << 8 | count;
}

uint32_t WnAspi32WinNT::SendASPI32Command(void* request)
{
    QVT_ASSERT(mDriverAPI);
    QVT_ASSERT(request != nullptr);
    auto* header = static_cast<uint8_t*>(request);
    if (header[0] != SC_EXEC_SCSI_CMD) {
        if (mDriverAPI->SendAspiCommand(request).IsError())
            header[1] = SS_ERR;
        return header[1];
    }

    // The data buffer goes to the driver with the request: the block
    // carries the driver's token for it while the request runs.
    auto* exec = static_cast<SRB_ExecSCSICmd*>(request);
    const QvtUserPtr32 ownToken = exec->SRB_BufPointer;
    if (ownToken != 0) {
        void* data = nullptr;
        uint32_t length = 0;
        // An unknown token, or a buffer shorter than SRB_BufLen, fails the request before the
        // driver sees it.
        if (!ResolveUserPointer(ownToken, data, length) || length < exec->SRB_BufLen) {
            exec->SRB_Status = SS_ERR;
            return SS_ERR;
        }
        const auto access =
            (exec->SRB_Flags & SRB_DIR_IN) != 0 ? Win32::EDriverBuffer::InOut : Win32::EDriverBuffer::In;
        exec->SRB_BufPointer = Win32::RegisterDriverBuffer(data, length, access);
        if (exec->SRB_BufPointer == 0) {
            exec->SRB_BufPointer = ownToken;
            exec->SRB_Status = SS_ERR;
            return SS_ERR;
        }
    }
    const bool sent = mDriverAPI->SendAspiCommand(request).IsntError();
    // The caller's token goes back whether or not the send succeeded, so the block never keeps the
    // driver's token.
    exec->SRB_BufPointer = ownToken;
    if (!sent)
        exec->SRB_Status = SS_ERR;
    return exec->SRB_Status;
}

} // namespace Qvt
