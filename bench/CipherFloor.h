// The bare work a request of an encrypted image stands for, the floor its
// path is measured against: the data file's bytes read and decrypted, or
// encrypted and written (and, when asked, made durable), sector by sector of
// 512 bytes by the image's own cipher context. A floor without a key moves
// the bytes alone.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Shared/Cipher/CipherContext.h"

namespace Qvt::bench {

class CCipherFloor {
public:
    // `key`: the exported key of the image's `cipherId` in CBC mode, or
    // empty for an image without a cipher.
    CCipherFloor(const std::string& dataFile, int32_t cipherId, const std::vector<uint8_t>& key)
        : mFd(::open(dataFile.c_str(), O_RDWR | O_CLOEXEC)), mContext(cipherId, CBC_MODE), mCiphered(!key.empty())
    {
        mOk = mFd >= 0 && (!mCiphered || mContext.ImportKey(key.data(), static_cast<uint32_t>(key.size())).IsntError());
    }
    ~CCipherFloor()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    CCipherFloor(const CCipherFloor&) = delete;
    CCipherFloor& operator=(const CCipherFloor&) = delete;

    bool Ok() const { return mOk; }

    bool Read(uint64_t position, uint8_t* out, uint32_t length)
    {
        if (::pread(mFd, out, length, static_cast<off_t>(position)) != static_cast<ssize_t>(length))
            return false;
        return !mCiphered ||
               mContext.DecryptSectors(position / kSector, kSector, out, out, length / kSector).IsntError();
    }

    bool Write(uint64_t position, const uint8_t* data, uint32_t length, bool sync)
    {
        const uint8_t* bytes = data;
        if (mCiphered) {
            mScratch.resize(length);
            if (mContext.EncryptSectors(position / kSector, kSector, mScratch.data(), data, length / kSector).IsError())
                return false;
            bytes = mScratch.data();
        }
        if (::pwrite(mFd, bytes, length, static_cast<off_t>(position)) != static_cast<ssize_t>(length))
            return false;
        return !sync || ::fdatasync(mFd) == 0;
    }

private:
    static constexpr uint32_t kSector = 512;

    int mFd;
    CCipherContext mContext;
    bool mCiphered;
    std::vector<uint8_t> mScratch;
    bool mOk = false;
};

} // namespace Qvt::bench
