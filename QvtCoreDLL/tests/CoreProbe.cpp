// A fresh process that loads a build of the core library with dlopen and
// calls it by symbol only, as another program would. One command a run:
//
//   QvtCoreProbe LIBRARY symbols SYMBOL-LIST
//       "missing NAME" for each listed symbol the library lacks, then the
//       answers of a few exports called through dlsym, then "done"
//   QvtCoreProbe LIBRARY factories
//       "counts CIPHERS MODES COMPRESSORS", "aes FOUND", then unloads the
//       library and appends "closed" to the file QVT_TEST_FACTORY_LOG names
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "QvtCoreDLL/QvtCoreExports.h"

namespace {

void* gLibrary = nullptr;

// An export found by its symbol, as a pointer of type Function.
template <typename Function>
Function Find(const char* symbol)
{
    void* address = dlsym(gLibrary, symbol);
    if (address == nullptr) {
        std::cout << "missing " << symbol << std::endl;
        std::exit(2);
    }
    return reinterpret_cast<Function>(address);
}

int Symbols(const char* listPath)
{
    std::ifstream list(listPath);
    std::string symbol;
    while (list >> symbol) {
        if (dlsym(gLibrary, symbol.c_str()) == nullptr)
            std::cout << "missing " << symbol << "\n";
    }
    using namespace Qvt::Core;
    char text[16];
    Find<decltype(&QvtFormatByteSize)>("_706674200D186C7C7354BD7FDB865A246DFE40F4_")(1536, text, sizeof text);
    std::cout << "format " << text << "\n";
    std::cout << "ciphers " << Find<decltype(&QvtGetCipherCount)>("_458B571460468F50682BDA0BCDF831908907D4B1_")() << "\n";
    Qvt::CErrorState error(1, 1);
    uint32_t type = 0;
    Qvt::CErrorState* answered =
        Find<Qvt::CErrorState* (*)(Qvt::CErrorState*, const char*, uint32_t*)>("_477188366092E663F37EA99C218EAC12D7B699BE_")(&error, "Z:\\a.QVT", &type);
    std::cout << "later " << error.ErrorCode() << " " << error.SystemError() << " " << (answered == &error) << "\n";
    std::cout << "done" << std::endl;
    return 0;
}

int Factories()
{
    using namespace Qvt::Core;
    std::cout << "counts " << Find<decltype(&QvtGetCipherCount)>("_458B571460468F50682BDA0BCDF831908907D4B1_")() << " "
              << Find<decltype(&QvtGetCipherModeCount)>("_202A32349391C217C37D8C93B5673F49C89F981B_")() << " "
              << Find<decltype(&QvtGetCompressCount)>("_412CCDAB21D61DDF8EA913DD31C12BA586C1F588_")() << "\n";
    CipherInfo aes{};
    std::cout << "aes " << Find<decltype(&QvtFindCipherInfo)>("_F1F547E812CE904FBDFA5D7AA879FCAAA8500726_")(3, &aes)
              << std::endl;
    if (dlclose(gLibrary) != 0)
        return 3;
    if (const char* path = std::getenv("QVT_TEST_FACTORY_LOG")) {
        std::ofstream log(path, std::ios::app);
        log << "closed\n";
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 1;
    gLibrary = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (gLibrary == nullptr) {
        std::cout << "dlopen " << dlerror() << std::endl;
        return 1;
    }
    const std::string command = argv[2];
    if (command == "symbols" && argc == 4)
        return Symbols(argv[3]);
    if (command == "factories")
        return Factories();
    return 1;
}
