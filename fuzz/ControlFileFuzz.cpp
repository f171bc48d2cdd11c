// Control-file reading from arbitrary bytes: the chain read, the main header
// alone, the users and the mount info either fail with an error pair or give
// a chain that, written out again, reads back with as many headers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Platform/Text/WindowsPath.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Image/QvControlFile.h"

namespace {

// The files of this process under /tmp, removed when it ends.
class CFuzzFile {
public:
    explicit CFuzzFile(const char* name) : mHost("/tmp/qvt-fuzz-" + std::to_string(::getpid()) + "-" + name)
    {
        if (Qvt::Text::WindowsPathFromHost(mHost, mStored).IsError())
            __builtin_trap();
    }
    ~CFuzzFile() { std::remove(mHost.c_str()); }
    const char* Stored() const { return mStored.c_str(); }

private:
    std::string mHost;
    std::string mStored;
};

bool WriteFile(const char* path, const uint8_t* data, size_t size)
{
    Qvt::CFile file;
    return file.Open(path, Qvt::CFILE_CREATE_ALWAYS).IsntError() &&
           (size == 0 || file.Write(data, 0, static_cast<uint32_t>(size)).IsntError());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool factoryMade = Qvt::CCommonImpFactoryWin32::CreateInstance().IsntError();
    static const CFuzzFile input("input.qvt");
    static const CFuzzFile output("output.qvt");
    if (!factoryMade || size > (1u << 20) || !WriteFile(input.Stored(), data, size))
        return 0;

    Qvt::CFile file;
    if (file.Open(input.Stored(), Qvt::CFILE_READ_ONLY | Qvt::CFILE_SHARE_WRITE).IsError())
        __builtin_trap();
    Qvt::CQvControlFile control;
    Qvt::CQvtMainHeader mainHeader;
    const bool mainRead = control.ReadMainHeader(file, mainHeader).IsntError();
    if (control.Read(file).IsError()) {
        if (control.ControlFileRead() || control.HeaderCount() != 0)
            __builtin_trap();
        return 0;
    }
    if (!mainRead)
        __builtin_trap();

    Qvt::CQvtUser users[4];
    (void)control.GetUsers(users, 4);
    Qvt::CQvtMountInfo mountInfo;
    (void)control.GetMountInfo(mountInfo);

    // Written back whole, the chain reads again.
    Qvt::CFile rewritten;
    if (rewritten.Open(output.Stored(), Qvt::CFILE_CREATE_ALWAYS).IsError())
        __builtin_trap();
    if (control.HeaderCount() < 2 || control.Write(rewritten).IsError())
        return 0;
    Qvt::CQvControlFile again;
    if (again.Read(rewritten).IsError() || again.HeaderCount() != control.HeaderCount())
        __builtin_trap();
    return 0;
}
