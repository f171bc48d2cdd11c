// The building operations of CFSImage: the member list and the packing of the
// whole archive, in the order that lets a failure at any step leave no main
// header behind: the key and headers first, then the filler, the encrypted
// region member by member, and the plain main header last.
#include <cstring>

#include "Base/QvtAssert.h"
#include "Shared/FsArchive/FSArchiveKey.h"
#include "Shared/FsArchive/FSDisplayName.h"
#include "Shared/FsArchive/FSImage.h"
#include "Shared/FsArchive/FSMemberData.h"
#include "Shared/FsArchive/FileStream.h"
#include "Shared/FsArchive/WriteBackStream.h"

namespace Qvt {

CErrorState CFSImage::AddMember(const char* name, const char* sourcePath, uint32_t dosDateTime, uint32_t attributes)
{
    QVT_ASSERT(name);
    auto* member = new SMemberInfo;
    if (member == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    CErrorState error = member->mSourcePath.SetText(sourcePath != nullptr ? sourcePath : "");
    if (error.IsntError())
        error = member->mHeader.Init(name, dosDateTime, attributes);
    if (error.IsError()) {
        delete member;
        return error;
    }
    mMembers.AddTail(member);
    return {};
}

CErrorState CFSImage::PackArchive(CStream& output, EFSLayout layout, bool optionFlag, int32_t algorithm,
                                  int32_t level, int32_t cipherId, uint32_t modeField,
                                  const CQvtGlobalRandomPool& pool, IFSProgress& progress)
{
    QVT_ASSERT(layout == FS_LAYOUT_STANDALONE || layout == FS_LAYOUT_APPENDED);
    if (IsError())
        return ErrorState();
    const uint64_t start = output.GetPosition();

    // A new key wrapped into the main header, opened again from there as a
    // reader will, so the region is written under the key a reader gets.
    CErrorState error = InitMainHeader(mMainHeader, cipherId, modeField, pool, mPassphrase.Data());
    if (error.IsntError())
        error = InitMainHeaderEx(mMainHeaderEx, algorithm, level);
    if (error.IsntError()) {
        CCipherContext context;
        error = OpenArchiveKey(mMainHeader, mPassphrase.Data(), context);
        if (error.IsntError())
            error = mCipherStream.Init(context);
    }
    if (error.IsntError()) {
        if (mCompress.IsInitialized())
            error = mCompress.Uninit();
        if (error.IsntError())
            error = mCompress.Init(mMainHeaderEx.GetAlgorithm(), mMainHeaderEx.GetLevel(), true);
    }

    // The filler makes a whole sector present at S before the first
    // encrypted write reads it back.
    if (error.IsntError()) {
        const uint8_t filler[FS_FILLER_SIZE] = {};
        error = output.Write(FS_FILLER_SIZE, filler);
        output.SetPosition(start);
    }
    if (error.IsError())
        return error;

    const uint64_t extendedAt = PlaceFSArchive(layout, start, start + FS_FILLER_SIZE).extendedHeader;
    {
        // The region goes to the output in long runs: each member's headers,
        // data and the sectors read back around them meet in memory first.
        CWriteBackStream gathered;
        if (gathered.IsError())
            return gathered.ErrorState();
        const CLentStream lentOutput(gathered, output);
        const CLentStream lent(mCipherStream, gathered);
        if (optionFlag)
            mMainHeaderEx.SetFlags(mMainHeaderEx.GetFlags() | CFSMainHeaderEx::kOptionFlag);
        // Without members the link is 0: nothing follows the extended header.
        mMainHeaderEx.SetLink(mMembers.Count() != 0 ? extendedAt + CFSMainHeaderEx::kLength : 0);
        error = mMainHeaderEx.Write(mCipherStream, extendedAt);
        if (error.IsntError())
            error = progress.UpdateProgress(FS_PROGRESS_TEXT | FS_PROGRESS_MEMBER | FS_PROGRESS_OVERALL, "", 0, 0);

        const uint32_t count = mMembers.Count();
        uint32_t done = 0;
        for (SMemberInfo* member = mMembers.Head(); member != nullptr && error.IsntError(); member = member->Next()) {
            CFSMemberHeader& header = member->mHeader;
            const uint64_t at = mCipherStream.GetPosition();
            header.SetLink(0);
            error = progress.UpdateProgress(FS_PROGRESS_TEXT, FSFileNamePart(header.GetName()).c_str(), 0, 0);
            // Written a first time with sizes 0, so that the data follows a
            // header in place; written again once the sizes are known.
            if (error.IsntError())
                error = header.Write(mCipherStream, at);
            if (error.IsntError() && !header.IsFolder()) {
                CFileStream source;
                error = source.Open(member->mSourcePath.Text(), CFILE_READ_ONLY | CFILE_SHARE_WRITE);
                if (error.IsntError())
                    error = PackMemberData(header, mCompress, source, mCipherStream, progress);
            }
            if (error.IsntError()) {
                const uint64_t next = mCipherStream.GetPosition();
                if (member->Next() != nullptr)
                    header.SetLink(next);
                error = header.Write(mCipherStream, at);
                mCipherStream.SetPosition(next);
            }
            if (error.IsntError())
                error = progress.UpdateProgress(FS_PROGRESS_MEMBER | FS_PROGRESS_OVERALL, "", 100,
                                                static_cast<uint32_t>(uint64_t{++done} * 100 / count));
        }
        if (error.IsntError())
            error = mCipherStream.Flush();
    }
    if (error.IsError())
        return error;

    // The plain main header, last: at S stand-alone, after everything
    // written when appended.
    const uint64_t mainAt = PlaceFSArchive(layout, start, output.GetHighWater()).mainHeader;
    mMainHeader.SetLink(extendedAt);
    return mMainHeader.Write(output, mainAt);
}

} // namespace Qvt
