// An ASPI manager for tests: it keeps a copy of every request block it is
// sent, with the data that went out, and answers through a script that may
// fill the request's data buffer and set its status.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "QvtCoreDLL/Aspi/AspiRecords.h"
#include "QvtCoreDLL/Aspi/IWnAspi32.h"
#include "QvtCoreDLL/Aspi/UserPointers.h"

namespace Qvt::test {

class CRecordingWnAspi32 final : public IWnAspi32 {
public:
    struct Sent {
        std::vector<uint8_t> block;    // as it came in
        std::vector<uint8_t> dataOut;  // the data buffer as it came in
        bool bufferResolved = false;
    };

    // Answers an execute request: fills `data` (the resolved buffer) and
    // returns the final status.
    using ExecScript = std::function<uint8_t(Aspi::SRB_ExecSCSICmd& request, uint8_t* data, uint32_t length)>;

    uint32_t supportInfo = 0x0101;
    ExecScript exec = [](Aspi::SRB_ExecSCSICmd&, uint8_t*, uint32_t) { return Aspi::SS_COMP; };
    // Fills a request of another command; answers its status.
    std::function<uint8_t(uint8_t* block)> direct = [](uint8_t*) { return Aspi::SS_COMP; };
    std::vector<Sent> sent;

    uint32_t GetASPI32SupportInfo() override { return supportInfo; }

    uint32_t SendASPI32Command(void* request) override
    {
        auto* bytes = static_cast<uint8_t*>(request);
        const size_t size = BlockSize(bytes[0]);
        Sent record;
        record.block.assign(bytes, bytes + size);
        if (bytes[0] != Aspi::SC_EXEC_SCSI_CMD) {
            bytes[1] = direct(bytes);
            sent.push_back(std::move(record));
            return bytes[1];
        }
        auto* exec_request = static_cast<Aspi::SRB_ExecSCSICmd*>(request);
        void* data = nullptr;
        uint32_t length = 0;
        record.bufferResolved = ResolveUserPointer(exec_request->SRB_BufPointer, data, length);
        if (record.bufferResolved)
            record.dataOut.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
        sent.push_back(std::move(record));
        exec_request->SRB_Status = exec(*exec_request, static_cast<uint8_t*>(data), length);
        return exec_request->SRB_Status;
    }

    static size_t BlockSize(uint8_t command)
    {
        switch (command) {
        case Aspi::SC_HA_INQUIRY: return sizeof(Aspi::SRB_HAInquiry);
        case Aspi::SC_GET_DEV_TYPE: return sizeof(Aspi::SRB_GDEVBlock);
        case Aspi::SC_GET_DISK_INFO: return sizeof(Aspi::SRB_GetDiskInfo);
        default: return sizeof(Aspi::SRB_ExecSCSICmd);
        }
    }
};

} // namespace Qvt::test
