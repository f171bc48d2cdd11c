// A fresh process that loads the archive builder's library with dlopen and
// calls it by its symbols only, as the helper server would:
//
//   QvtFsProbe LIBRARY UNOPENED SOURCE TARGET
//
// First, before the process has an application, a build into UNOPENED;
// then, on an offscreen application handed to the library, the refusals of
// bad arguments and a stand-alone build of SOURCE (one file) and a folder
// into TARGET under the passphrase "secret", with the option flag. Paths
// are Windows paths. Prints one line a step, then "done".
#include <QApplication>

#include <dlfcn.h>

#include <iostream>
#include <string>

#include "QvtFsDLL/QvtFsExports.h"
#include "TestSupport/ProbeSymbol.h"

namespace {

using namespace Qvt::Fs;
using Qvt::CErrorState;
using Qvt::CFSImage;

void* gLibrary = nullptr;

// An export found by its symbol, as a pointer of type Function.
template <typename Function>
Function Find(const char* symbol)
{
    return Qvt::test::ProbeSymbol<Function>(gLibrary, symbol);
}

std::ostream& operator<<(std::ostream& out, const CErrorState& error)
{
    return out << error.ErrorCode() << " " << error.SystemError();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return 64;
    gLibrary = dlopen(argv[1], RTLD_NOW);
    if (gLibrary == nullptr) {
        std::cout << "dlopen " << dlerror() << std::endl;
        return 2;
    }
    using Create = CErrorState* (*)(CErrorState*, CFSImage**, const char*);
    using Add = CErrorState* (*)(CErrorState*, CFSImage*, const char*, const char*, uint32_t, uint32_t);
    using Build = CErrorState* (*)(CErrorState*, CFSImage*, const char*, uint8_t, uint32_t);
    using Free = CErrorState* (*)(CErrorState*, CFSImage*);
    const auto override = Find<decltype(&OverrideFSDLLApplication)>("OverrideFSDLLApplication");
    const auto create = Find<Create>("_69BB45EABFB1EC0254C78EF8DF4C6EF0921E7DF7_");
    const auto add = Find<Add>("_46D37C174164FEC44F7DB73C33EAA17B232142D0_");
    const auto build = Find<Build>("_47658C52C43F5588E716B7A549C6E5D839D8EB4F_");
    const auto release = Find<Free>("_65319C2BDAC8C54B8AD02A8B5A313FC9640E750E_");

    CErrorState error(1, 1);
    CFSImage* image = nullptr;
    create(&error, &image, "secret");
    add(&error, image, "folder", "", 0, 0x10);
    std::cout << "without application " << *build(&error, image, argv[2], 0, 0) << std::endl;
    release(&error, image);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    override(&application);

    const std::string tooLong(255, 'x');
    std::cout << "empty passphrase " << *create(&error, &image, "") << " " << (image == nullptr) << "\n";
    std::cout << "long passphrase " << *create(&error, &image, tooLong.c_str()) << " " << (image == nullptr) << "\n";
    std::cout << "add to null " << *add(&error, nullptr, "a", argv[3], 0, 0x20) << "\n";
    std::cout << "build null " << *build(&error, nullptr, argv[4], 0, 0) << "\n";
    std::cout << "free null " << *release(&error, nullptr) << "\n";

    create(&error, &image, "secret");
    std::cout << "create " << error << "\n";
    std::cout << "add file " << *add(&error, image, "source.txt", argv[3], 0x5A2C6E1F, 0x20) << "\n";
    std::cout << "add folder " << *add(&error, image, "folder", "", 0x5A2C6E20, 0x10) << "\n";
    std::cout << "build " << *build(&error, image, argv[4], 0, 7) << "\n";
    std::cout << "free " << *release(&error, image) << "\n";
    std::cout << "done" << std::endl;
    return 0;
}
