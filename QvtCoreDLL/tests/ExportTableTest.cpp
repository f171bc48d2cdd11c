// The library as other programs see it: exactly the table's symbols leave
// it, each is found by dlsym in a fresh process, and loading and unloading
// it makes and destroys the global factories in their order, also when one
// of them fails; the table's generator gives exports that have not landed a
// body of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "QvtCoreDLL/tests/CoreTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace {

using Qvt::test::FileLines;
using Qvt::test::Lines;
using Qvt::test::RunProgram;

std::vector<std::string> ExpectedSymbols()
{
    return FileLines(QVT_CORE_EXPECTED_SYMBOLS);
}

TEST(CoreExports, TheTableListsTheEightyOneExports)
{
    const std::vector<std::string> symbols = ExpectedSymbols();
    EXPECT_EQ(symbols.size(), 81u);
    auto isHexName = [](const std::string& symbol) {
        return symbol.size() == 42 && symbol.front() == '_' && symbol.back() == '_' &&
               std::all_of(symbol.begin() + 1, symbol.end() - 1,
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
    };
    for (const std::string& symbol : symbols)
        EXPECT_TRUE(isHexName(symbol) || symbol == "OverrideDLLApplication") << symbol;
}

TEST(CoreExports, TheLibraryDefinesExactlyTheTablesSymbols)
{
    for (const char* library : {QVT_CORE_LIBRARY, QVT_CORE_SEAMED_LIBRARY}) {
        SCOPED_TRACE(library);
        EXPECT_EQ(Qvt::test::DefinedSymbols(library), ExpectedSymbols());
    }
}

TEST(CoreExports, AFreshProcessFindsEverySymbolAndCallsThem)
{
    const auto run = RunProgram({QVT_CORE_PROBE, QVT_CORE_LIBRARY, "symbols", QVT_CORE_EXPECTED_SYMBOLS});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Lines(run.output), (std::vector<std::string>{"format 2 KB", "ciphers 10", "done"}));
}

// An export whose module has not landed gets a body that answers "not
// implemented" in the caller's record and returns it, or nothing, false or
// 0; the exports that have landed get none.
TEST(CoreExports, ALaterExportGetsABodyThatAnswersNotImplemented)
{
    const std::string folder = Qvt::test::StateRootPath();
    std::ofstream(folder + "/small.table")
        << "_0000000000000000000000000000000000000001_ | Fill  | pair     | char* text, uint32_t size | later\n"
           "_0000000000000000000000000000000000000002_ | Close | void     | void* object | later\n"
           "_0000000000000000000000000000000000000003_ | Ready | bool     | | later\n"
           "_0000000000000000000000000000000000000004_ | Count | uint32_t | | later\n"
           "_0000000000000000000000000000000000000005_ | Done  | pair     |\n";
    const auto run = RunProgram({QVT_PYTHON, QVT_GENERATE_EXPORTS, folder + "/small.table", "--library", "libX.so",
                                 "--namespace", "Qvt::X", "--types", "T.h", "--header", folder + "/X.h",
                                 "--header-include", "X/X.h", "--version-script", folder + "/X.version",
                                 "--expected", folder + "/X.symbols", "--later", folder + "/Later.cpp"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> bodies = FileLines(folder + "/Later.cpp");
    bodies.erase(bodies.begin(), std::find(bodies.begin(), bodies.end(), "namespace Qvt::X {"));
    EXPECT_EQ(bodies, (std::vector<std::string>{"namespace Qvt::X {", "",
                                                "CErrorState* Fill(CErrorState* error, char*, uint32_t)", "{",
                                                "    error->SetError(eQvtError_NotImplemented);", "    return error;",
                                                "}", "", "void Close(void*)", "{", "}", "", "bool Ready()", "{",
                                                "    return false;", "}", "", "uint32_t Count()", "{", "    return 0;",
                                                "}", "", "} // namespace Qvt::X"}));
}

struct SStartCase {
    const char* failing; // the factory whose creation fails, or ""
    std::vector<std::string> log;
    std::vector<std::string> output;
};

TEST(CoreExports, LoadAndUnloadMakeAndDestroyTheFactoriesInOrder)
{
    const std::vector<std::string> allMade = {"counts 10 4 1", "aes 1"};
    const std::vector<std::string> noneMade = {"counts 0 0 0", "aes 0"};
    const std::vector<SStartCase> cases = {
        {"",
         {"create platform", "create cipher", "create compress", "create image stream", "destroy image stream",
          "destroy compress", "destroy cipher", "destroy platform", "closed"},
         allMade},
        {"platform", {"fail platform", "closed"}, noneMade},
        {"cipher", {"create platform", "fail cipher", "destroy platform", "closed"}, noneMade},
        {"compress",
         {"create platform", "create cipher", "fail compress", "destroy cipher", "destroy platform", "closed"},
         noneMade},
        {"image stream",
         {"create platform", "create cipher", "create compress", "fail image stream", "destroy compress",
          "destroy cipher", "destroy platform", "closed"},
         noneMade},
    };
    for (const SStartCase& c : cases) {
        SCOPED_TRACE(c.failing);
        const std::string log = Qvt::test::StateRootPath() + "/factories-" + std::to_string(&c - cases.data());
        const auto run = RunProgram({QVT_CORE_PROBE, QVT_CORE_SEAMED_LIBRARY, "factories"},
                                    {"QVT_TEST_FACTORY_LOG=" + log, std::string("QVT_TEST_FACTORY_FAIL=") + c.failing});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(Lines(run.output), c.output);
        // "closed" last: the factories went when the library was unloaded,
        // not at the process's end.
        EXPECT_EQ(FileLines(log), c.log);
    }
}

} // namespace
