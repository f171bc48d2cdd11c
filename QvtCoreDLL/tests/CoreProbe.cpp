// A fresh process that loads a build of the core library with dlopen and
// calls it by symbol only, as another program would. One command a run:
//
//   QvtCoreProbe LIBRARY symbols SYMBOL-LIST
//       "missing NAME" for each listed symbol the library lacks, then the
//       answers of a few exports called through dlsym, then "done"
//   QvtCoreProbe LIBRARY factories
//       "counts CIPHERS MODES COMPRESSORS", "aes FOUND", then unloads the
//       library and appends "closed" to the file QVT_TEST_FACTORY_LOG names
//   QvtCoreProbe LIBRARY database TAG ROUNDS
//       adds TAG0, TAG1, ... to the image database, one a round under its
//       mutex (wait, load, add, save, release), then "done"
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "QvtCoreDLL/QvtCoreExports.h"
#include "TestSupport/ProbeSymbol.h"

namespace {

void* gLibrary = nullptr;

// An export found by its symbol, as a pointer of type Function.
template <typename Function>
Function Find(const char* symbol)
{
    return Qvt::test::ProbeSymbol<Function>(gLibrary, symbol);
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

int Database(const std::string& tag, int rounds)
{
    using namespace Qvt::Core;
    using Qvt::CErrorState;
    const auto open = Find<CErrorState* (*)(CErrorState*, CQvtImageDatabase**, HANDLE*)>(
        "_F36C6DF7735B96CEF4215D2740952C6A8DCC435C_");
    const auto wait = Find<CErrorState* (*)(CErrorState*, HANDLE, uint32_t)>("_3325B10FCA8A3CAE87777DAA9D49143256274E5B_");
    const auto release = Find<CErrorState* (*)(CErrorState*, HANDLE)>("_DD5A9F4E681A4EE4C2C70F9C29F6E4F9EAE2E300_");
    const auto load = Find<CErrorState* (*)(CErrorState*, CQvtImageDatabase*)>("_0A90782F5941D4CDEC52EF1FBAC2492F36FFAD34_");
    const auto add = Find<CErrorState* (*)(CErrorState*, CQvtImageDatabase*, const char*)>(
        "_807E6383157AF57E484DF6E9D270E295594A319A_");
    const auto save = Find<CErrorState* (*)(CErrorState*, CQvtImageDatabase*)>("_DFD9019CDD0A8035FD54482C5D87C5A18AA5AB4A_");
    const auto close = Find<decltype(&QvtCloseImageDatabase)>("_2B0A99ED804830E580A4833B971709831D19D691_");

    CErrorState error;
    CQvtImageDatabase* database = nullptr;
    HANDLE mutex = nullptr;
    auto failed = [&](const char* step) {
        std::cout << step << " " << error.ErrorCode() << " " << error.SystemError() << std::endl;
        if (database != nullptr)
            close(database, mutex);
        return 4;
    };
    if (open(&error, &database, &mutex)->IsError())
        return failed("open");
    for (int i = 0; i < rounds; ++i) {
        // The other process may take many turns in a row (a mutex promises
        // no order among its waiters), each one saving the file.
        if (wait(&error, mutex, 120000)->IsError())
            return failed("wait");
        const std::string path = tag + std::to_string(i);
        if (load(&error, database)->IsError() || add(&error, database, path.c_str())->IsError() ||
            save(&error, database)->IsError())
            return failed("change");
        if (release(&error, mutex)->IsError())
            return failed("release");
    }
    close(database, mutex);
    std::cout << "done" << std::endl;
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
    if (command == "database" && argc == 5)
        return Database(argv[3], std::atoi(argv[4]));
    return 1;
}
