// Control requests as the core sends them to the driver on the test machine:
// a command block with its result words preset, the block framed in its
// SRB_IO_CONTROL header, the port device it goes to, the result words the
// driver wrote back, and the sends that wait for the answer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "Base/ErrorState.h"
#include "Base/LittleEndian.h"
#include "Platform/Kernel/tests/Machine.h"
#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/DriverAPI/SrbIoControl.h"

namespace Qvt::test {

// The result words of a block before the driver writes them.
inline constexpr int32_t kNoAnswer = 0x55555555;

inline std::vector<uint8_t> Block(uint32_t command, uint32_t size)
{
    std::vector<uint8_t> block(size, 0);
    StoreLE32(block.data(), DriverCommandHeader::kMagic);
    StoreLE32(block.data() + DriverCommandHeader::kCommandOffset, command);
    StoreLE32(block.data() + DriverCommandHeader::kResultCodeOffset, kNoAnswer);
    StoreLE32(block.data() + DriverCommandHeader::kSystemErrorOffset, kNoAnswer);
    return block;
}

// The control request that carries `block`.
inline std::vector<uint8_t> Frame(const std::vector<uint8_t>& block)
{
    std::vector<uint8_t> request(SrbIoControl::kSize + block.size());
    SrbIoControl::Fill(request.data(), static_cast<uint32_t>(block.size()));
    std::copy(block.begin(), block.end(), request.begin() + SrbIoControl::kSize);
    return request;
}

// The result words of an answered block.
inline CErrorState ResultOf(const std::vector<uint8_t>& block)
{
    return CErrorState(static_cast<int32_t>(LoadLE32(block.data() + DriverCommandHeader::kResultCodeOffset)),
                       LoadLE32(block.data() + DriverCommandHeader::kSystemErrorOffset));
}

// The device name of SCSI port `number`, where control requests go.
inline std::u16string PortDeviceName(Nt::ULONG number)
{
    const std::string digits = std::to_string(number);
    return u"\\Device\\ScsiPort" + std::u16string(digits.begin(), digits.end());
}

// Sends `block` as `process` to `port` while the machine's clock moves on,
// tick by tick, until the answer is back; the block as it came back.
inline std::vector<uint8_t> SendWhileTicking(Nt::test::Machine& machine, Nt::ULONG process,
                                             const std::u16string& port, const std::vector<uint8_t>& block,
                                             const Nt::test::UserBuffers* buffers)
{
    const std::vector<uint8_t> request = Frame(block);
    std::future<std::vector<uint8_t>> answer = std::async(std::launch::async, [&] {
        std::vector<uint8_t> out(request.size(), 0xCC);
        const Nt::test::ControlAnswer sent =
            Nt::test::Machine::DeviceIoControl(process, port, kIoctlScsiMiniport, request, out, buffers);
        EXPECT_EQ(sent.status, Nt::STATUS_SUCCESS);
        return out;
    });
    for (uint32_t tick = 0; answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++tick) {
        if (tick > 100000) {
            ADD_FAILURE() << "no answer";
            break;
        }
        machine.Advance(1);
    }
    const std::vector<uint8_t> out = answer.get();
    return std::vector<uint8_t>(out.begin() + SrbIoControl::kSize, out.end());
}

// Driver command 100 as `process` sends it to `port`, naming the first
// `registered` bytes of the ASPI request block `block`; `buffers` then holds
// the block and every buffer it names. The command's result code.
inline int32_t SendAspiCommand(Nt::ULONG process, const std::u16string& port, std::vector<uint8_t>& block,
                               size_t registered, Nt::test::UserBuffers& buffers)
{
    std::vector<uint8_t> command = Block(eQvtDriverCmd_Aspi, QvtAspiBlock::kSize);
    StoreLE32(command.data() + QvtAspiBlock::kRequestBlock,
              buffers.RegisterBuffer(block.data(), static_cast<Nt::ULONG>(registered)));
    const std::vector<uint8_t> request = Frame(command);
    std::vector<uint8_t> reply(request.size(), 0);
    const Nt::test::ControlAnswer answer =
        Nt::test::Machine::DeviceIoControl(process, port, kIoctlScsiMiniport, request, reply, &buffers);
    EXPECT_EQ(answer.status, Nt::STATUS_SUCCESS);
    return static_cast<int32_t>(
        LoadLE32(reply.data() + SrbIoControl::kSize + DriverCommandHeader::kResultCodeOffset));
}

} // namespace Qvt::test
