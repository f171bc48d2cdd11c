// Helpers of the control-file tests: the factories, a fixed clock and a quick
// key-wrap measurement around each test, files in the test's own folder, the
// independent Python reader, mount infos as the creators fill them, and a
// scripted stand-in for the public-key library.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Text/WindowsPath.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Image/PublicKeyLibrary.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/tests/ImageTestSupport.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/TickCount.h"

namespace Qvt::test {

using Bytes = std::vector<uint8_t>;

inline constexpr int32_t kMalformed = eQvtError_HeaderMalformed;

// Creation time of every image the tests make: 2021-01-02 03:04:05 UTC.
inline constexpr uint32_t kCreationTime = 1609556645;
inline uint32_t FixedClock() { return kCreationTime; }

inline std::string Hex(const uint8_t* data, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}
inline std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }
inline std::string Hex(const std::string& text)
{
    return Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

inline uint32_t LE32(const Bytes& bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}
inline void PutLE32(Bytes& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The CRC a header stores, as zlib computes it.
inline uint32_t ReferenceCrc32(const uint8_t* data, size_t size)
{
    return static_cast<uint32_t>(::crc32(0, data, static_cast<uInt>(size)));
}

// Recomputes the stored CRC of the header of `length` bytes at `at`.
inline void Reseal(Bytes& file, size_t at, uint32_t length)
{
    PutLE32(file, at + 12, 0);
    PutLE32(file, at + 12, ReferenceCrc32(file.data() + at, length));
}

// The platform and cipher factories live for the test; key wrapping
// measures a handful of repetitions instead of 500 ms of them.
class ControlFileTest : public ImageTest {
protected:
    void SetUp() override
    {
        ImageTest::SetUp();
        ASSERT_TRUE(CCipherFactory::CreateInstance().IsntError());
    }
    void TearDown() override
    {
        CCipherFactory::DestroyInstance();
        ImageTest::TearDown();
    }

    // A file in this test's folder: its Linux path and its stored path.
    std::filesystem::path HostPath(const std::string& name) const
    {
        return std::filesystem::path(StateRootPath()) / name;
    }
    std::string StoredPath(const std::string& name) const
    {
        std::string windows;
        EXPECT_TRUE(Text::WindowsPathFromHost(HostPath(name).string(), windows).IsntError());
        return windows;
    }
    Bytes FileBytes(const std::string& name) const
    {
        std::ifstream in(HostPath(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    void WriteHostFile(const std::string& name, const Bytes& bytes) const
    {
        std::ofstream(HostPath(name), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Writes the chain into a new file (created or truncated, as the
    // creators open it).
    void WriteChain(CQvControlFile& control, const std::string& name) const
    {
        CFile file;
        ASSERT_TRUE(file.Open(StoredPath(name).c_str(), CFILE_CREATE_ALWAYS).IsntError());
        ASSERT_TRUE(control.Write(file).IsntError());
        ASSERT_TRUE(file.Close().IsntError());
    }
    // Reads a chain as the readers open it (read-only, sharing writes).
    CErrorState ReadChain(CQvControlFile& control, const std::string& name) const
    {
        CFile file;
        EXPECT_TRUE(file.Open(StoredPath(name).c_str(), CFILE_READ_ONLY | CFILE_SHARE_WRITE).IsntError());
        return control.Read(file);
    }
    CErrorState ReadChainFrom(CQvControlFile& control, const Bytes& bytes) const
    {
        WriteHostFile("input.qvt", bytes);
        return ReadChain(control, "input.qvt");
    }

    // What the Python reader makes of a file: its key=value lines.
    std::map<std::string, std::string> PythonReads(const std::string& name) const;

    ScopedTickCount mQuickMeasurement{0, 60};
};

// Mount infos as the creators fill them, in their holder.
std::unique_ptr<CQvtMountInfo> FileDiskMountInfo(uint64_t size, uint32_t cipher, uint32_t mode);
std::unique_ptr<CQvtMountInfo> MemDiskMountInfo(uint64_t size);
// A CD of 1000 sectors, compressed in `blocks` indexed blocks when blocks is
// not 0 (no index set otherwise).
std::unique_ptr<CQvtMountInfo> CdMountInfo(uint32_t blocks);

inline Bytes ExportOf(const CQvtInfoBase& record)
{
    Bytes bytes(record.GetSizeForExport());
    uint32_t used = 0;
    EXPECT_TRUE(record.Export(bytes.data(), static_cast<uint32_t>(bytes.size()), used).IsntError());
    return bytes;
}

// A stand-in for the public-key library. Its keys "encrypt" by XOR with a
// pad made from the key identifier, behind a two-byte length, into an
// output of the size it announces; each key's check block is fixed by its
// identifier. Every answer and length can be scripted, and every call is
// logged by name.
class FakeKeyLibrary : public IPublicKeyLibrary {
public:
    struct Key {
        bool loginNeeded = false;
        std::string pin;
    };

    // Keys the library holds, by identifier.
    std::map<std::string, Key> keys;
    // Sizes and lengths it answers.
    uint32_t encryptOutputSize = 256;
    uint32_t decryptBufferSize = 256;
    uint32_t checkLength = 128;
    std::optional<uint32_t> encryptLengthOverride;
    std::optional<uint32_t> decryptLengthOverride;
    // Scripted answers (success unless set).
    bool refreshDue = false;
    CErrorState refreshAnswer;
    CErrorState loginAnswer;
    CErrorState logoutAnswer;
    // Call names in order.
    std::vector<std::string> calls;

    static std::string Id(const uint8_t* keyId) { return Hex(keyId, kPublicKeyIdSize); }
    static Bytes CheckBlock(const uint8_t* keyId);
    size_t CallCount(const std::string& name) const
    {
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
    }

    CErrorState QuerySessionRefresh(bool& refresh) override;
    CErrorState RefreshSession() override;
    CErrorState GetKeyInfo(const uint8_t* keyId, bool& loginNeeded) override;
    CErrorState Login(const uint8_t* keyId, const char* pin, uint32_t pinLength) override;
    CErrorState Logout(const uint8_t* keyId) override;
    CErrorState GetKeySizes(const uint8_t* keyId, uint32_t& size1, uint32_t& size2, uint32_t& size3) override;
    CErrorState PublicEncrypt(const uint8_t* keyId, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                              uint32_t& outputLength) override;
    CErrorState GetDecryptSize(const uint8_t* keyId, uint32_t& size1, uint32_t& size2, uint32_t& size3) override;
    CErrorState PrivateDecrypt(const uint8_t* keyId, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                               uint32_t& outputLength) override;
    CErrorState MakeKeyCheck(const uint8_t* keyId, uint8_t* check, uint32_t& length) override;

private:
    const Key* Find(const uint8_t* keyId) const;
    bool mLoggedIn = false;
};

} // namespace Qvt::test
