/*
 * Keeps an image's control file as an in-memory list of headers: the main header first, then user
 * and mount-info headers. Create builds the list from nothing, making an image key and two user
 * headers when a cipher is chosen. Read loads the list by following each header's next-header
 * offset, and Write lays the headers out back to back, rewriting those offsets. mRead marks a
 * complete list; most accessors assert it and reach the main header through the list's head. A
 * failing Create or Read clears the list, so no partial list is left behind.
 */
#include "Shared/Image/QvControlFile.h"

#include <algorithm>
#include <chrono>

#include "Base/QvtAssert.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Image/QvtMountInfoHeader.h"
#include "Shared/Image/QvtUserHeader.h"

namespace Qvt {
namespace {

// After the main header, ReadChain accepts only these three types; any other type rejects the file
// as malformed.
bool IsChainHeaderType(uint32_t headerType)
{
    return headerType == QVT_MAIN_HEADER_TYPE || headerType == QVT_USER_HEADER_TYPE ||
           headerType == QVT_MOUNT_INFO_HEADER_TYPE;
}

// A new, empty header of one of the chain's header types; null when memory
// runs out.
CQvtHeader* NewTypedHeader(uint32_t headerType)
{
    // ReadChain filters with IsChainHeaderType first, so the default branch can only be a
    // mount-info header.
    switch (headerType) {
    case QVT_MAIN_HEADER_TYPE:
        return new CQvtMainHeader;
    case QVT_USER_HEADER_TYPE:
        return new CQvtUserHeader;
    default:
        QVT_ASSERT(headerType == QVT_MOUNT_INFO_HEADER_TYPE);
        return new CQvtMountInfoHeader;
    }
}

} // namespace

// Seconds since the Unix epoch, cut to 32 bits by the cast.
uint32_t CQvControlFile::SystemUnixTime()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// User headers are added first, and the main header is then added at the head so that it ends up
// first. Without a cipher, no users are made and the main header receives the zero-filled keyIV.
CErrorState CQvControlFile::Create(uint32_t deviceType, const char* imageName, uint32_t dataFileCount,
                                   int32_t cipherAlgorithm, int32_t cipherMode, uint32_t fileSystemType,
                                   uint64_t imageSize, bool usePublicKey, const char* adminPassphrase,
                                   const char* userName, IPublicKeyLibrary* publicKeys,
                                   const uint8_t* publicKeyId1, const uint8_t* publicKeyId2,
                                   const CQvtGlobalRandomPool* randomPool, CCipherContext* cipher)
{
    Clear();
    QVT_ASSERT(!usePublicKey || NO_ALGORITHM != cipherAlgorithm);

    uint8_t keyIV[OnDiskMainHeader::kKeyIVSize] = {};
    if (cipherAlgorithm != NO_ALGORITHM) {
        QVT_ASSERT(cipher && randomPool && (adminPassphrase || publicKeys));
        const CErrorState error =
            CreateUsers(cipherAlgorithm, cipherMode, usePublicKey, adminPassphrase, userName, publicKeys,
                        publicKeyId1, publicKeyId2, *randomPool, *cipher, keyIV);
        if (error.IsError()) {
            Clear();
            return error;
        }
    }

    CQvtMainHeader* mainHeader = new CQvtMainHeader;
    if (mainHeader == nullptr) {
        Clear();
        return CErrorState(eQvtError_OutOfMemory);
    }
    // The creation time comes from mClock.
    const CErrorState error = mainHeader->Fill(deviceType, imageName, dataFileCount,
                                               static_cast<uint32_t>(cipherAlgorithm),
                                               static_cast<uint32_t>(cipherMode), keyIV, fileSystemType,
                                               imageSize, mClock());
    if (error.IsError()) {
        delete mainHeader;
        Clear();
        return error;
    }
    mHeaders.AddHead(mainHeader);
    // Setting mRead lets the accessors, which assert ControlFileRead(), work on the newly built
    // list.
    mRead = true;
    return {};
}

CErrorState CQvControlFile::CreateUsers(int32_t cipherAlgorithm, int32_t cipherMode, bool usePublicKey,
                                        const char* adminPassphrase, const char* userName,
                                        IPublicKeyLibrary* publicKeys, const uint8_t* publicKeyId1,
                                        const uint8_t* publicKeyId2,
                                        const CQvtGlobalRandomPool& randomPool, CCipherContext& cipher,
                                        uint8_t* keyIV)
{
    // An already initialized cipher keeps its own algorithm and mode; the arguments are used only
    // to initialize one that is not.
    if (!cipher.IsInitialized()) {
        if (CErrorState error = cipher.Init(cipherAlgorithm, cipherMode); error.IsError())
            return error;
    }

    // The image key: key material, IV, more key material, in that order.
    const uint32_t materialSize = cipher.GetKeyMaterialSize();
    CSecureArray<unsigned char, 0> material1;
    CSecureArray<unsigned char, 0> material2;
    uint8_t iv[kCipherIVSize];
    // Each step runs only if the ones before it succeeded. The random bytes are drawn in
    // key-material, IV, key-material order, matching GenerateKey's arguments.
    CErrorState error = material1.SetSize(materialSize);
    if (error.IsntError())
        error = material2.SetSize(materialSize);
    if (error.IsntError())
        error = randomPool.GetRandomBytes(material1.Data(), materialSize);
    if (error.IsntError())
        error = randomPool.GetRandomBytes(iv, sizeof iv);
    if (error.IsntError())
        error = randomPool.GetRandomBytes(material2.Data(), materialSize);
    if (error.IsntError())
        error = cipher.GenerateKey(material1.Data(), material2.Data(), materialSize, iv);
    if (error.IsError())
        return error;
    // The main header stores this IV as its key IV, and UnlockUser later passes it to
    // CQvtUser::Unlock.
    cipher.GetIV(keyIV);

    // Two user headers: the first user, and the second public-key user or
    // else the first user once more. Each goes in front, so the second ends
    // up first.
    CQvtUser user;
    // A passphrase user is marked as admin; a public-key user is not.
    if (usePublicKey) {
        error = user.CreatePublicKeyUser(cipher, publicKeys, publicKeyId1, false, false);
    } else {
        error = user.CreatePassphraseUser(cipher, userName, adminPassphrase, false);
        if (error.IsntError())
            user.SetAdminFlag(true);
    }
    if (error.IsntError())
        error = AddUserHeader(user);
    // A second user is made only with public keys and a non-null second id that is not all zero.
    // Otherwise the same `user` is added again, so there are always two user headers.
    if (error.IsntError() && usePublicKey && publicKeyId2 != nullptr &&
        !IsAllZero(publicKeyId2, kPublicKeyIdSize))
        error = user.CreatePublicKeyUser(cipher, publicKeys, publicKeyId2, false, true);
    if (error.IsntError())
        error = AddUserHeader(user);
    return error;
}

// On a failed Fill the header is deleted here; on success the list owns it.
CErrorState CQvControlFile::AddUserHeader(const CQvtUser& user)
{
    CQvtUserHeader* header = new CQvtUserHeader;
    if (header == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    if (CErrorState error = header->Fill(user); error.IsError()) {
        delete header;
        return error;
    }
    mHeaders.AddHead(header);
    return {};
}

// The list is cleared both before and after a failed read, so a failure never leaves a partial
// list.
CErrorState CQvControlFile::Read(CFile& file)
{
    Clear();
    QVT_ASSERT(file.IsOpened());
    const CErrorState error = ReadChain(file);
    if (error.IsError()) {
        Clear();
        return error;
    }
    mRead = true;
    return {};
}

// The header count is capped by the file size. A 4096-byte file allows at most 4096 / 32 = 128
// headers, which bounds the walk even without the cycle check.
CErrorState CQvControlFile::ReadChain(CFile& file)
{
    uint64_t fileSize = 0;
    if (CErrorState error = file.GetSize(&fileSize); error.IsError())
        return error;
    // Every header takes at least 32 bytes of the file.
    const uint64_t maxHeaders = fileSize / kMinHeaderLength;

    CQvtMainHeader* mainHeader = new CQvtMainHeader;
    if (mainHeader == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    if (CErrorState error = mainHeader->Read(file, 0); error.IsError()) {
        delete mainHeader;
        return error;
    }
    mHeaders.AddTail(mainHeader);

    // A chain that leads back to a header it has read would never end. The
    // walk keeps one offset it passed, moved on at the 2nd, 4th, 8th ...
    // header (Brent's cycle finding): once the walk runs in a loop, it meets
    // that offset again within one round of the loop.
    uint32_t checkpoint = 0;
    uint64_t nextCheckpoint = 2;
    // The checkpoint starts at 0, which is the main header's own offset; a chain that points back
    // there is caught at once.
    for (uint32_t offset = mainHeader->NextHeader(); offset != 0;) {
        // The count includes the main header, so the cap applies to the whole list.
        if (offset == checkpoint || mHeaders.Count() >= maxHeaders)
            return kHeaderMalformed;
        // Each header is first read without a type, so its type can be checked, and is then copied
        // into a header of the matching class.
        CQvtHeader plain;
        if (CErrorState error = plain.Read(file, offset); error.IsError())
            return error;
        if (!IsChainHeaderType(plain.HeaderType()))
            return kHeaderMalformed;
        CQvtHeader* header = NewTypedHeader(plain.HeaderType());
        if (header == nullptr)
            return CErrorState(eQvtError_OutOfMemory);
        if (CErrorState error = header->Assign(plain); error.IsError()) {
            delete header;
            return error;
        }
        mHeaders.AddTail(header);
        // When the list reaches 2, 4, 8 … headers, the checkpoint moves to the offset just read.
        if (mHeaders.Count() == nextCheckpoint) {
            checkpoint = offset;
            nextCheckpoint *= 2;
        }
        offset = plain.NextHeader();
    }
    return {};
}

CErrorState CQvControlFile::ReadMainHeader(CFile& file, CQvtMainHeader& mainHeader) const
{
    QVT_ASSERT(file.IsOpened());
    return mainHeader.Read(file, 0);
}

// Offsets are reassigned in list order: with headers of 200, 300 and 100 bytes, they are written
// at 0, 200 and 500 with next offsets 200, 500 and 0. A next offset of 0 ends the chain.
CErrorState CQvControlFile::Write(CFile& file)
{
    QVT_ASSERT(ControlFileRead());
    QVT_ASSERT(file.IsOpened());
    CQvtHeader* header = mHeaders.Head();
    header->SetNextHeader(header->TotalLength());
    if (CErrorState error = header->Write(file, 0); error.IsError())
        return error;
    // The list is expected to hold more than the main header, as Create always adds user headers
    // before it.
    QVT_ASSERT(NULL != header->Next());

    for (CQvtHeader* previous = header; (header = previous->Next()) != nullptr; previous = header) {
        const uint32_t offset = previous->NextHeader();
        uint32_t next = 0;
        if (header->Next() != nullptr) {
            const uint64_t end = uint64_t{offset} + header->TotalLength();
            // Next-header offsets are 32-bit, so the laid-out headers must end below 4 GiB.
            QVT_ASSERT(end <= UINT32_MAX);
            next = static_cast<uint32_t>(end);
        }
        header->SetNextHeader(next);
        if (CErrorState error = header->Write(file, offset); error.IsError())
            return error;
    }
    return {};
}

// Deletes every header and marks the list as not read, so accessors that assert ControlFileRead()
// stop passing until the next Create or Read.
void CQvControlFile::Clear()
{
    while (CQvtHeader* header = mHeaders.Head())
        delete mHeaders.Remove(header);
    mRead = false;
}

// Users are filled in list order, skipping skipped headers. Fewer usable headers than `userCount`
// gives an invalid-argument error, and extra headers are ignored. On an import failure, the users
// before it stay filled.
CErrorState CQvControlFile::GetUsers(CQvtUser* users, uint32_t userCount) const
{
    QVT_ASSERT(users && userCount);
    QVT_ASSERT(ControlFileRead());
    uint32_t found = 0;
    for (CQvtHeader* header = mHeaders.Head(); header != nullptr && found < userCount;
         header = header->Next()) {
        if (header->HeaderType() != QVT_USER_HEADER_TYPE)
            continue;
        const auto* userHeader = static_cast<const CQvtUserHeader*>(header);
        if (userHeader->IsSkipped())
            continue;
        if (CErrorState error = users[found].Import(userHeader->Payload(), userHeader->PayloadLength());
            error.IsError())
            return error;
        ++found;
    }
    if (found < userCount)
        return CErrorState(eQvtError_InvalidArgument);
    return {};
}

// The cipher algorithm and key IV come from the main header, so the list must have been read or
// created first.
CErrorState CQvControlFile::UnlockUser(CQvtUser& user, const char* passphrase, uint32_t passphraseLength,
                                       IPublicKeyLibrary* publicKeys) const
{
    QVT_ASSERT(user.IsAssigned());
    const CQvtMainHeader& mainHeader = MainHeader();
    return user.Unlock(passphrase, passphraseLength, static_cast<int32_t>(mainHeader.CipherAlgorithm()),
                       mainHeader.KeyIV(), publicKeys);
}

// Only the first mount-info header is used; later ones are ignored.
CErrorState CQvControlFile::GetMountInfo(CQvtMountInfo& mountInfo) const
{
    QVT_ASSERT(ControlFileRead());
    const CQvtHeader* header = FirstOfType(QVT_MOUNT_INFO_HEADER_TYPE);
    if (header == nullptr)
        return CErrorState(eQvtError_HeaderMissing);
    return static_cast<const CQvtMountInfoHeader*>(header)->ImportTo(mountInfo);
}

// With `add`, a new header is appended without asserting ControlFileRead(), so it can be used
// while a list is being built. Otherwise the first existing mount-info header is refilled.
CErrorState CQvControlFile::SetMountInfo(const CQvtMountInfo& mountInfo, bool add)
{
    if (add) {
        CQvtMountInfoHeader* header = new CQvtMountInfoHeader;
        if (header == nullptr)
            return CErrorState(eQvtError_OutOfMemory);
        if (CErrorState error = header->Fill(mountInfo); error.IsError()) {
            delete header;
            return error;
        }
        mHeaders.AddTail(header);
        return {};
    }
    QVT_ASSERT(ControlFileRead());
    CQvtHeader* header = FirstOfType(QVT_MOUNT_INFO_HEADER_TYPE);
    if (header == nullptr)
        return CErrorState(eQvtError_HeaderMissing);
    // A refilled header has no next header yet; the next Write links it.
    return static_cast<CQvtMountInfoHeader*>(header)->Fill(mountInfo);
}

uint32_t CQvControlFile::GetCipherAlgorithm() const
{
    return MainHeader().CipherAlgorithm();
}

// These setters change only the in-memory main header; the file changes on the next Write.
void CQvControlFile::SetCreationTime(uint32_t creationTime)
{
    MainHeader().SetCreationTime(creationTime);
}

void CQvControlFile::SetImageName(const char* imageName)
{
    MainHeader().SetImageName(imageName);
}

void CQvControlFile::SetDataFileCount(uint32_t dataFileCount)
{
    MainHeader().SetDataFileCount(dataFileCount);
}

void CQvControlFile::SetCipherAlgorithm(uint32_t cipherAlgorithm)
{
    MainHeader().SetCipherAlgorithm(cipherAlgorithm);
}

void CQvControlFile::SetCipherMode(uint32_t cipherMode)
{
    MainHeader().SetCipherMode(cipherMode);
}

void CQvControlFile::SetFileSystemType(uint32_t fileSystemType)
{
    MainHeader().SetFileSystemType(fileSystemType);
}

void CQvControlFile::SetImageSize(uint64_t imageSize)
{
    MainHeader().SetImageSize(imageSize);
}

// Create and ReadChain both put the main header at the head. The method is const yet returns a
// mutable header, which the setters rely on.
CQvtMainHeader& CQvControlFile::MainHeader() const
{
    QVT_ASSERT(ControlFileRead());
    CQvtHeader* header = mHeaders.Head();
    QVT_ASSERT(header->HeaderType() == QVT_MAIN_HEADER_TYPE);
    return *static_cast<CQvtMainHeader*>(header);
}

// A linear walk from the head that returns the first match, or null when no header has the type.
CQvtHeader* CQvControlFile::FirstOfType(uint32_t headerType) const
{
    for (CQvtHeader* header = mHeaders.Head(); header != nullptr; header = header->Next()) {
        if (header->HeaderType() == headerType)
            return header;
    }
    return nullptr;
}

} // namespace Qvt
