// The control file of an image (".QVT"): a chain of CRC-guarded headers, the
// main header first, then the user headers, then the mount-info header.
// CQvControlFile holds the chain in memory: the image creators build it and
// write it, the image doctor reads and rewrites its mount info, and the
// image analyst reads it, gathers its users, unlocks one and takes the mount
// info. The caller opens the file and hands it to each operation.
//
// The file is outside input (users can edit it): a damaged, truncated,
// cyclic or crafted chain is refused with -99938, and the object is then
// left unread.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtList.h"
#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/RandomPool.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Image/PublicKeyLibrary.h"
#include "Shared/Image/QvtHeader.h"
#include "Shared/Image/QvtMainHeader.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/QvtUser.h"

namespace Qvt {

class CQvControlFile {
public:
    // Where a new image's creation time comes from: seconds since 1970 UTC.
    using UnixClock = uint32_t (*)();
    static uint32_t SystemUnixTime();

    explicit CQvControlFile(UnixClock clock = SystemUnixTime) : mClock(clock) {}
    ~CQvControlFile() { Clear(); }
    CQvControlFile(const CQvControlFile&) = delete;
    CQvControlFile& operator=(const CQvControlFile&) = delete;

    // Builds the chain of a new image in memory. With a cipher, the context
    // (initialised here when it is not) gets a new image key from the
    // random pool, and two user headers carry it: a passphrase user named
    // `userName` wrapping it with `adminPassphrase` (twice), or with
    // `usePublicKey` a public-key user for each non-zero 32-byte identifier
    // (the first one twice when the second is all zero). Without a cipher
    // there are no users. The caller adds the mount info (SetMountInfo).
    CErrorState Create(uint32_t deviceType, const char* imageName, uint32_t dataFileCount,
                       int32_t cipherAlgorithm, int32_t cipherMode, uint32_t fileSystemType,
                       uint64_t imageSize, bool usePublicKey, const char* adminPassphrase,
                       const char* userName, IPublicKeyLibrary* publicKeys,
                       const uint8_t* publicKeyId1, const uint8_t* publicKeyId2,
                       const CQvtGlobalRandomPool* randomPool, CCipherContext* cipher);
    // Reads the whole chain. Besides the headers' own checks, -99938 for a
    // header of another type, a chain that comes back to a header it has
    // read, and one of more headers than the file has 32-byte pieces.
    CErrorState Read(CFile& file);
    // Reads and validates only the main header, into the caller's object.
    CErrorState ReadMainHeader(CFile& file, CQvtMainHeader& mainHeader) const;
    // Writes the chain from offset 0, back to back, each header with its
    // CRC. The file is not truncated: bytes behind the chain stay.
    CErrorState Write(CFile& file);
    // Deletes every header; the object is unread.
    void Clear();

    bool ControlFileRead() const { return mRead; }
    uint32_t HeaderCount() const { return mHeaders.Count(); }

    // Imports the records of the first `userCount` user headers not marked
    // to be skipped; -99975 when the chain has fewer.
    CErrorState GetUsers(CQvtUser* users, uint32_t userCount) const;
    // Unlocks the user with the main header's cipher and key IV.
    CErrorState UnlockUser(CQvtUser& user, const char* passphrase, uint32_t passphraseLength,
                           IPublicKeyLibrary* publicKeys) const;
    // Imports the first mount-info header's payload into an empty holder;
    // -99939 when the chain has none.
    CErrorState GetMountInfo(CQvtMountInfo& mountInfo) const;
    // `add`: appends a new mount-info header (to a chain that has none).
    // Otherwise refills the first one; -99939 when there is none.
    CErrorState SetMountInfo(const CQvtMountInfo& mountInfo, bool add);

    // The main header's fields; each setter changes the chain in memory
    // until the next Write.
    uint32_t GetCipherAlgorithm() const;
    void SetCreationTime(uint32_t creationTime);
    // The creation time := now, by the object's clock (an image finished
    // long after its control file was made in memory).
    void StampCreationTime() { SetCreationTime(mClock()); }
    void SetImageName(const char* imageName);
    void SetDataFileCount(uint32_t dataFileCount);
    void SetCipherAlgorithm(uint32_t cipherAlgorithm);
    void SetCipherMode(uint32_t cipherMode);
    void SetFileSystemType(uint32_t fileSystemType);
    void SetImageSize(uint64_t imageSize);

private:
    CQvtMainHeader& MainHeader() const;
    CQvtHeader* FirstOfType(uint32_t headerType) const;
    // Makes the image key and puts the two user headers at the chain's head.
    CErrorState CreateUsers(int32_t cipherAlgorithm, int32_t cipherMode, bool usePublicKey,
                            const char* adminPassphrase, const char* userName,
                            IPublicKeyLibrary* publicKeys, const uint8_t* publicKeyId1,
                            const uint8_t* publicKeyId2, const CQvtGlobalRandomPool& randomPool,
                            CCipherContext& cipher, uint8_t* keyIV);
    CErrorState AddUserHeader(const CQvtUser& user);
    CErrorState ReadChain(CFile& file);

    const UnixClock mClock;
    CList<CQvtHeader> mHeaders;
    bool mRead = false;
};

} // namespace Qvt
