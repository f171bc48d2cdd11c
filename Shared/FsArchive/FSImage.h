// An FS archive as the builder and the extractor hold it: the main and
// extended headers, the members in chain order, the compressor, the cipher
// stream over the encrypted region and the passphrase. The object is the
// same in both programs; each adds the operations it carries. The building
// operations are defined in FSImageBuilder.cpp; the reading operations in
// FSImageReader.cpp (library QvtFsReader), which both programs can link.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/QvtArray.h"
#include "Base/QvtList.h"
#include "Base/QvtMemory.h"
#include "Shared/Cipher/RandomPool.h"
#include "Shared/Common/QvtString.h"
#include "Shared/Compress/CompressContext.h"
#include "Shared/FsArchive/CipherStream.h"
#include "Shared/FsArchive/FSHeader.h"
#include "Shared/FsArchive/FSLayout.h"
#include "Shared/FsArchive/FSProgress.h"
#include "Shared/FsArchive/Stream.h"

namespace Qvt {

// One member: its header and, when building, the file it is packed from.
// The source path's construction error stays in its pair.
struct SMemberInfo : public CListableObject<SMemberInfo>, public CHeapObject {
    CString mSourcePath;
    CFSMemberHeader mHeader;
};

class CFSImage : public CErrorState, public CHeapObject {
public:
    // Keeps a copy of `passphrase` (its bytes up to the NUL, any number);
    // -99998 stays in the pair when memory runs out.
    explicit CFSImage(const char* passphrase);
    // Deletes the members; the passphrase's copy and the cipher stream's
    // work buffer are released zero-filled.
    ~CFSImage();
    CFSImage(const CFSImage&) = delete;
    CFSImage& operator=(const CFSImage&) = delete;

    const CFSMainHeader& GetMainHeader() const { return mMainHeader; }
    const CFSMainHeaderEx& GetMainHeaderEx() const { return mMainHeaderEx; }
    uint32_t GetMemberCount() const { return mMembers.Count(); }
    // The first member for null, else the member after `member`; null after
    // the last.
    SMemberInfo* NextMember(const SMemberInfo* member) const
    {
        return member == nullptr ? mMembers.Head() : member->Next();
    }

    // Building.

    // Appends a member: `name` (code page 936, the relative path the
    // extractor recreates, stored unchanged) packed from the file at
    // `sourcePath` (a Windows path in code page 936), with its DOS date-time
    // and attributes; a member with the directory bit is a folder and has no
    // source. -99975 for a name longer than a header holds, -99998 when
    // memory runs out; the list is then unchanged.
    CErrorState AddMember(const char* name, const char* sourcePath, uint32_t dosDateTime, uint32_t attributes);

    // Packs the archive into `output` at its position S (0 for a new file,
    // the program's length when appended) in `layout`: a new key and main
    // header from `pool` (cipher `cipherId` in ECB, `modeField` stored
    // beside it), the extended header with `algorithm` and `level` (and the
    // option bit when `optionFlag`), the 512 filler bytes at S, then through
    // the cipher stream the extended header and each member's header and
    // data, and last, once all of that succeeded, the plain main header.
    // Reports to `progress`: (14, "", 0, 0) first; per member (2, its
    // file-name part), the member percent from PackMemberData and (12, "",
    // 100, members done x 100 / count). Without members the extended
    // header's link is 0. Each call makes a new key and headers.
    // The first failure ends the build and is returned, what was written
    // staying in `output`: -99975 for a passphrase the header cannot take
    // (1 to 254 bytes), -99993 / -99992 / -99991 with the system error for a
    // source that does not open, a failed read (also a source that shrinks)
    // and a failed write, -99973 for a header at or past 4 GiB, a report's
    // failure (-99987 after Cancel). `output` is lent, never kept.
    CErrorState PackArchive(CStream& output, EFSLayout layout, bool optionFlag, int32_t algorithm, int32_t level,
                            int32_t cipherId, uint32_t modeField, const CQvtGlobalRandomPool& pool,
                            IFSProgress& progress);

    // Reading.

    // Reads the archive in `file` of `layout` (stand-alone or appended):
    // the main header, the archive key under the passphrase, the extended
    // header and the chain of member headers, appended to the member list
    // in chain order. Every header and its data lie inside the encrypted
    // region (before the main header when appended, from its end to the
    // file's end when stand-alone) and each link lies at or after the end of
    // the data before it, so the walk ends.
    // -99938 for a header that fails its checks or lies elsewhere, -99936
    // for another format version, -99940 for a wrong passphrase, -99966 /
    // -99965 for a cipher / compressor this build lacks, else the file's
    // read failure. Members read before a failure stay in the list; the
    // caller then destroys the object. Called once per object; `file` is
    // lent, never kept.
    CErrorState Open(CStream& file, EFSLayout layout);

    // Decompresses the data of `member` (one of this archive's members, read
    // by Open) from the archive `file` into `output`, reporting to
    // `progress` as DecompressMember does. `file` is lent, never kept.
    CErrorState ExtractMember(CStream& file, const SMemberInfo& member, CStream& output,
                              IFSProgress& progress);

    // Reads the stored bytes of `member` (one of this archive's members, at
    // most one piece of 64 KiB of them) from the archive `file` into
    // `stored`, for DecompressMember to inflate elsewhere. Reports to
    // `progress` as DecompressMember does up to its read: (4, "", 0, 0)
    // first, (4, "", 100, 0) once they are read. -99938 when they run past
    // the file's end, -99975 for a member stored in more than one piece;
    // else the file's or a report's failure. `stored` is then empty.
    CErrorState ReadStoredData(CStream& file, const SMemberInfo& member, std::vector<uint8_t>& stored,
                               IFSProgress& progress);

    // Inflates the stored bytes of `member` from `cipher` at its position
    // into `output` through `compress` (a stream-mode context), in pieces of
    // 64 KiB, and checks the result against the header's sizes and CRC-32.
    // Reports (4, "", 0, 0) first, the member percent of the stored bytes
    // read after each piece, and (4, "", 100, 0) at the end. -99938 when the
    // stored bytes run past the stream's end, stop before the zlib stream's
    // end or go on after it, when the output would pass the uncompressed
    // size or ends short of it (nothing beyond the size is written) and for
    // a wrong CRC-32; -99978 / -99980 from the decompressor; a report's
    // failure (-99987 after Cancel) ends it at once; else the streams'
    // failures.
    static CErrorState DecompressMember(const CFSMemberHeader& member, CCompressContext& compress,
                                        CStream& cipher, CStream& output, IFSProgress& progress);

private:
    CFSMainHeader mMainHeader;
    CFSMainHeaderEx mMainHeaderEx;
    CList<SMemberInfo> mMembers;
    CCompressContext mCompress;
    CCipherStream mCipherStream;
    // The passphrase and its NUL.
    CArray<char> mPassphrase;
};

} // namespace Qvt
