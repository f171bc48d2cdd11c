// Helpers for the kernel stand-in's tests: counted strings over test text,
// files in the test's state root by their object names, and a check that a
// test leaves no kernel handle and no pool block behind.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Platform/Kernel/KernelClock.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/Pool.h"
#include "Platform/Kernel/RtlString.h"
#include "Platform/Kernel/ZwFile.h"
#include "TestSupport/TestSupport.h"

namespace Nt::test {

// A UNICODE_STRING over a text that the caller keeps alive.
inline UNICODE_STRING Counted(const std::u16string& text)
{
    UNICODE_STRING counted;
    counted.Buffer = const_cast<WCHAR*>(text.c_str());
    counted.Length = static_cast<USHORT>(text.size() * 2);
    counted.MaximumLength = static_cast<USHORT>(text.size() * 2 + 2);
    return counted;
}

// ASCII text as UTF-16.
inline std::u16string Wide(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// A Linux path in the test's state root, and its object name "\??\Z:\...".
inline std::string HostPath(const std::string& name)
{
    return Qvt::test::StateRootPath() + "/" + name;
}

inline std::u16string ObjectName(const std::string& hostPath)
{
    std::u16string name = u"\\??\\Z:";
    for (char c : hostPath)
        name += c == '/' ? u'\\' : static_cast<char16_t>(c);
    return name;
}

// Fails the test when it leaves a kernel handle open or a pool block live.
class KernelTest : public testing::Test {
protected:
    void SetUp() override
    {
        mHandles = Host::OpenHandleCount();
        mBlocks = Host::TotalPoolUsage().blocks;
    }
    void TearDown() override
    {
        EXPECT_EQ(Host::OpenHandleCount(), mHandles) << "kernel handles left open";
        EXPECT_EQ(Host::TotalPoolUsage().blocks, mBlocks) << "pool blocks left allocated";
    }

private:
    size_t mHandles = 0;
    uint64_t mBlocks = 0;
};

// Opens a file by its Linux path; the status of the open.
inline NTSTATUS OpenFile(const std::string& hostPath, ACCESS_MASK access, ULONG share, ULONG disposition,
                         HANDLE& handle, ULONG options = FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT,
                         IO_STATUS_BLOCK* status = nullptr)
{
    std::u16string text = ObjectName(hostPath);
    UNICODE_STRING name = Counted(text);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK ioStatus;
    const NTSTATUS result = ZwCreateFile(&handle, access, &attributes, &ioStatus, nullptr, FILE_ATTRIBUTE_NORMAL,
                                         share, disposition, options, nullptr, 0);
    if (status != nullptr)
        *status = ioStatus;
    return result;
}

} // namespace Nt::test
