/*
 * Gives the control-file tests the pieces declared in their header: running the Python reader on a
 * stored file and parsing its key=value lines, mount infos filled as the creators fill them, and
 * the scripted public-key library. The mount-info factories build a raw record, fill it through
 * its setters and hand it to a CQvtMountInfo holder. FakeKeyLibrary logs each call's name in calls
 * first, then answers from its key map and scripted fields. PrivateDecrypt needs a prior Login for
 * keys marked loginNeeded, and its XOR pad undoes what PublicEncrypt applied.
 */
#include "Shared/Image/tests/ControlFileTestSupport.h"

#include <cstring>
#include <sstream>

#include "Shared/Image/CdAddress.h"

namespace Qvt::test {

std::map<std::string, std::string> ControlFileTest::PythonReads(const std::string& name) const
{
    // Each path is put in single quotes for the shell, so spaces in it survive.
    const std::string command = std::string("'") + QVT_PYTHON + "' '" + QVT_CONTROL_FILE_READER + "' '" +
                                HostPath(name).string() + "'";
    std::map<std::string, std::string> fields;
    FILE* pipe = ::popen(command.c_str(), "r");
    // If the process cannot start the test fails and an empty map comes back, so the checks that
    // follow fail on their fields.
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return fields;
    }
    std::string output;
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, n);
    // The output is read whole before pclose; a nonzero exit fails the test, but the fields read
    // are still returned.
    EXPECT_EQ(::pclose(pipe), 0) << output;
    std::istringstream lines(output);
    // Lines without '=' are dropped, and a key that comes twice keeps its last value.
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

// ---- Mount infos ------------------------------------------------------------

namespace {

// The stored path every mount info here names as its control file.
const char kControlFilePath[] = "Z:\\images\\image.qvt";

// Adds one data-file entry of the given length and stored path to the info's file set.
void AddDataFile(CQvtFileDeviceMountInfo& info, uint64_t length, const char* path)
{
    CQvtFileInfo* entry;
    ASSERT_TRUE(info.FileInfoSet().AddFileInfo(length, &entry).IsntError());
    ASSERT_TRUE(entry->SetPath(path).IsntError());
}

std::unique_ptr<CQvtMountInfo> Hold(CQvtDeviceMountInfo* info)
{
    // Wraps the raw record, through AttachMountInfo, in the holder type the control file's
    // mount-info calls take.
    auto holder = std::make_unique<CQvtMountInfo>();
    holder->AttachMountInfo(info);
    return holder;
}

} // namespace

// Data size, data stream length and the single data file all equal size, such as 8 MiB for the
// tests' kImageSize, with the cipher and mode given.
std::unique_ptr<CQvtMountInfo> FileDiskMountInfo(uint64_t size, uint32_t cipher, uint32_t mode)
{
    auto* info = new CQvtFileDiskMountInfo;
    EXPECT_TRUE(info->SetControlFilePath(kControlFilePath).IsntError());
    info->SetTotalOrigionDataSize(size);
    info->SetCipherAlgorithm(cipher);
    info->SetCipherMode(mode);
    info->SetDataStreamLength(size);
    AddDataFile(*info, size, "Z:\\images\\image.qd0");
    return Hold(info);
}

// A memory disk has no data file: only its size, formatting on mount and the FAT16 choice.
std::unique_ptr<CQvtMountInfo> MemDiskMountInfo(uint64_t size)
{
    auto* info = new CQvtMemDiskMountInfo;
    EXPECT_TRUE(info->SetControlFilePath(kControlFilePath).IsntError());
    info->SetTotalOrigionDataSize(size);
    info->SetFormatWhenMounted(true);
    info->SetFileSystemChoice(eQvtFileSystemChoice_Fat16);
    return Hold(info);
}

std::unique_ptr<CQvtMountInfo> CdMountInfo(uint32_t blocks)
{
    // 1000 sectors of 2048 bytes give 2,048,000 bytes as data size, stream length, uncompressed
    // length and the one data file's length.
    constexpr uint32_t kSectors = 1000;
    auto* info = new CQvtFileCdromMountInfo;
    EXPECT_TRUE(info->SetControlFilePath(kControlFilePath).IsntError());
    info->SetTotalOrigionDataSize(kSectors * 2048);
    info->SetDataStreamLength(kSectors * 2048);
    info->SetUncompressedLength(kSectors * 2048);
    AddDataFile(*info, kSectors * 2048, "Z:\\images\\image.qd0");

    CQvtSession* session;
    EXPECT_TRUE(info->SessionSet().AddSession(&session).IsntError());
    session->SetEndSector(kSectors);
    session->SetSubchannelPosition(CQvtSession::kNoSubchannel);
    // Each entity gets the same SetAdrControl value and its point; the lambda returns it so the
    // caller can set its P-MSF.
    const auto add = [&](uint8_t point) {
        CQvtEntity* entity;
        EXPECT_TRUE(session->AddEntity(&entity).IsntError());
        entity->SetAdrControl(0x14);
        entity->SetPoint(point);
        return entity;
    };
    uint8_t m, s, f;
    // First and last track entries both carry P-MSF 1:0:0; the lead-out gets the MSF of sector
    // 1000 and track 1 that of sector 0, both from LbaToMsf.
    add(CQvtEntity::kPointFirstTrack)->SetPMsf(1, 0, 0);
    add(CQvtEntity::kPointLastTrack)->SetPMsf(1, 0, 0);
    LbaToMsf(kSectors, &m, &s, &f);
    add(CQvtEntity::kPointLeadOut)->SetPMsf(m, s, f);
    CQvtEntity* track = add(1);
    LbaToMsf(0, &m, &s, &f);
    track->SetPMsf(m, s, f);
    // Track 1 is Mode 1 user data in 2048-byte sectors, all 1000 of them stored from sector 0.
    track->SetModeWord(CQvtEntity::kModeMode1UserData);
    track->SetBytesPerSector(2048);
    track->SetSectors(0, kSectors);
    track->SetStoredSectors(0, kSectors);

    // With blocks 0 no index set is made; otherwise block i starts at i times the compress block
    // size with stored length 4000 + 4i, so block 2 starts at twice the block size with 4008
    // bytes.
    if (blocks != 0) {
        info->SetCompressAlgorithm(1);
        info->SetCompressLevel(3);
        CQvCompressIndexInfoSet* set;
        EXPECT_TRUE(info->CreateCompressIndexInfoSet(&set).IsntError());
        for (uint32_t i = 0; i < blocks; ++i)
            EXPECT_TRUE(set->AppendBlock(uint64_t{i} * info->CompressBlockSize(), 4000 + 4 * i).IsntError());
    }
    return Hold(info);
}

// ---- The public-key library's stand-in --------------------------------------

Bytes FakeKeyLibrary::CheckBlock(const uint8_t* keyId)
{
    // 128 bytes, byte i being keyId[i % kPublicKeyIdSize] * 7 + i kept to 8 bits; a key byte of
    // 0x10 at i = 0 gives 0x70.
    Bytes block(128);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(keyId[i % kPublicKeyIdSize] * 7 + i);
    return block;
}

const FakeKeyLibrary::Key* FakeKeyLibrary::Find(const uint8_t* keyId) const
{
    // Keys are looked up by the hex form of their identifier, as Id makes it.
    const auto key = keys.find(Id(keyId));
    return key != keys.end() ? &key->second : nullptr;
}

CErrorState FakeKeyLibrary::QuerySessionRefresh(bool& refresh)
{
    calls.push_back("QuerySessionRefresh");
    refresh = refreshDue;
    return {};
}

CErrorState FakeKeyLibrary::RefreshSession()
{
    calls.push_back("RefreshSession");
    return refreshAnswer;
}

CErrorState FakeKeyLibrary::GetKeyInfo(const uint8_t* keyId, bool& loginNeeded)
{
    calls.push_back("GetKeyInfo");
    const Key* key = Find(keyId);
    // An unknown key answers with a public-key error and a fixed detail value.
    if (key == nullptr)
        return CErrorState(eQvtError_PublicKey, static_cast<uint32_t>(-499990));
    loginNeeded = key->loginNeeded;
    return {};
}

CErrorState FakeKeyLibrary::Login(const uint8_t* keyId, const char* pin, uint32_t pinLength)
{
    calls.push_back("Login");
    // A scripted login error comes back before the key or PIN is looked at; the PIN must then
    // match exactly pinLength bytes.
    if (loginAnswer.IsError())
        return loginAnswer;
    const Key* key = Find(keyId);
    if (key == nullptr || pin == nullptr || std::string(pin, pinLength) != key->pin)
        return CErrorState(eQvtError_WrongPassphrase);
    mLoggedIn = true;
    return {};
}

CErrorState FakeKeyLibrary::Logout(const uint8_t*)
{
    calls.push_back("Logout");
    // Logs out whatever the key, even when the scripted answer is an error.
    mLoggedIn = false;
    return logoutAnswer;
}

CErrorState FakeKeyLibrary::GetKeySizes(const uint8_t* keyId, uint32_t& size1, uint32_t& size2, uint32_t& size3)
{
    calls.push_back("GetKeySizes");
    if (Find(keyId) == nullptr)
        return CErrorState(eQvtError_PublicKey, static_cast<uint32_t>(-499990));
    // The first size is always 128, the second the scripted encryptOutputSize.
    size1 = 128;
    size2 = encryptOutputSize;
    size3 = 0;
    return {};
}

CErrorState FakeKeyLibrary::PublicEncrypt(const uint8_t* keyId, const uint8_t* input, uint32_t inputLength,
                                          uint8_t* output, uint32_t& outputLength)
{
    calls.push_back("PublicEncrypt");
    // The output needs room for two length bytes plus the input; it is zeroed whole, the length
    // stored low byte first, and each input byte XORed with the key pad and 0x5A. For 32 bytes
    // into a 300-byte buffer the output begins 32, 0 and reports min(300, 256) = 256 unless
    // overridden.
    if (outputLength < inputLength + 2)
        return CErrorState(eQvtError_BufferTooSmall);
    std::memset(output, 0, outputLength);
    output[0] = static_cast<uint8_t>(inputLength);
    output[1] = static_cast<uint8_t>(inputLength >> 8);
    for (uint32_t i = 0; i < inputLength; ++i)
        output[2 + i] = input[i] ^ keyId[i % kPublicKeyIdSize] ^ 0x5A;
    outputLength = encryptLengthOverride.value_or(std::min(outputLength, encryptOutputSize));
    return {};
}

CErrorState FakeKeyLibrary::GetDecryptSize(const uint8_t* keyId, uint32_t& size1, uint32_t& size2,
                                           uint32_t& size3)
{
    calls.push_back("GetDecryptSize");
    if (Find(keyId) == nullptr)
        return CErrorState(eQvtError_PublicKey, static_cast<uint32_t>(-499990));
    size1 = decryptBufferSize;
    size2 = 0;
    size3 = 0;
    return {};
}

CErrorState FakeKeyLibrary::PrivateDecrypt(const uint8_t* keyId, const uint8_t* input, uint32_t inputLength,
                                           uint8_t* output, uint32_t& outputLength)
{
    calls.push_back("PrivateDecrypt");
    const Key* key = Find(keyId);
    // A key needing a login refuses to decrypt until Login succeeded.
    if (key == nullptr || (key->loginNeeded && !mLoggedIn))
        return CErrorState(eQvtError_PublicKey, static_cast<uint32_t>(-499991));
    // The length comes from the first two bytes, or is 0 with fewer than two; with 34 input bytes
    // a stored length of 32 fits, 33 does not.
    const uint32_t length = inputLength >= 2 ? input[0] | input[1] << 8 : 0;
    if (length + 2 > inputLength)
        return CErrorState(eQvtError_PublicKey, static_cast<uint32_t>(-499992));
    if (outputLength < length)
        return CErrorState(eQvtError_BufferTooSmall);
    // The same pad as PublicEncrypt, so decrypting its output gives back the input.
    for (uint32_t i = 0; i < length; ++i)
        output[i] = input[2 + i] ^ keyId[i % kPublicKeyIdSize] ^ 0x5A;
    outputLength = decryptLengthOverride.value_or(length);
    return {};
}

CErrorState FakeKeyLibrary::MakeKeyCheck(const uint8_t* keyId, uint8_t* check, uint32_t& length)
{
    calls.push_back("MakeKeyCheck");
    const Bytes block = CheckBlock(keyId);
    // Copies at most 128 bytes of the check block, then reports checkLength whatever was copied.
    std::memcpy(check, block.data(), std::min<size_t>(length, block.size()));
    length = checkLength;
    return {};
}

} // namespace Qvt::test
