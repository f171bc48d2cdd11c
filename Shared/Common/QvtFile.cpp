/*
 * CFile forwards each call to a CFileImp that it gets from the installed factory when it is built
 * and gives back when it is destroyed. Only Read adds work of its own: it zero-fills whatever part
 * of the buffer a short read leaves.
 */
#include "Shared/Common/QvtFile.h"

#include <cstring>

#include "Base/QvtAssert.h"

namespace Qvt {

CFileImp::CFileImp()
{
    // A failure to set up the path string becomes the object's construction error, which the
    // factory's Make checks.
    KeepFirstError(mPath);
}

CFile::CFile()
{
    CCommonImpFactory* factory = CCommonImpFactory::Instance();
    QVT_ASSERT(factory);
    // A failed create leaves mImp null, with the error kept in the file's own pair.
    SetErrorState(factory->CreateFileImp(&mImp));
}

CFile::~CFile()
{
    // mImp is null after a failed create, so there is nothing to give back.
    if (mImp != nullptr)
        CCommonImpFactory::Instance()->DestroyFileImp(&mImp);
}

bool CFile::IsOpened() const
{
    return mImp != nullptr && mImp->IsOpened();
}

const char* CFile::GetPath() const
{
    // Without an implementation the path is the empty string, not null.
    return mImp != nullptr ? mImp->GetPath() : "";
}

CErrorState CFile::Open(const char* path, uint32_t openFlags)
{
    QVT_ASSERT(mImp);
    return mImp->Open(path, openFlags);
}

CErrorState CFile::Close()
{
    QVT_ASSERT(mImp);
    return mImp->Close();
}

CErrorState CFile::Read(void* buf, uint64_t position, uint32_t count, uint32_t* moved)
{
    QVT_ASSERT(mImp);
    uint32_t got = 0;
    const CErrorState result = mImp->Read(buf, position, count, &got);
    QVT_ASSERT(got <= count);
    // Runs on failure too: getting 10 of 16 bytes zeroes the last 6.
    std::memset(static_cast<char*>(buf) + got, 0, count - got);
    if (moved != nullptr)
        *moved = got;
    return result;
}

CErrorState CFile::Write(const void* buf, uint64_t position, uint32_t count)
{
    QVT_ASSERT(mImp);
    return mImp->Write(buf, position, count);
}

CErrorState CFile::GetSize(uint64_t* size)
{
    QVT_ASSERT(mImp);
    return mImp->GetSize(size);
}

CErrorState CFile::GetFileIndex(uint64_t* index)
{
    QVT_ASSERT(mImp);
    return mImp->GetFileIndex(index);
}

CErrorState CFile::SetCompression(bool on)
{
    QVT_ASSERT(mImp);
    return mImp->SetCompression(on);
}

CErrorState CFile::SetLength(uint64_t length)
{
    QVT_ASSERT(mImp);
    return mImp->SetLength(length);
}

CErrorState CFile::Flush()
{
    QVT_ASSERT(mImp);
    return mImp->Flush();
}

CErrorState CFile::Delete(const char* path)
{
    QVT_ASSERT(mImp);
    return mImp->Delete(path);
}

CErrorState CFile::Move(const char* oldPath, const char* newPath)
{
    QVT_ASSERT(mImp);
    return mImp->Move(oldPath, newPath);
}

} // namespace Qvt
