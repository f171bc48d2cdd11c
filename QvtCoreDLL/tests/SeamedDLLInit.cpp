// The helper of the tests' build of the library: the real factories, with
// each creation, failure and destruction appended as a line ("create
// cipher", "fail cipher", "destroy cipher") to the file that
// QVT_TEST_FACTORY_LOG names, and the creation of the factory that
// QVT_TEST_FACTORY_FAIL names failed with {-99998, 0} instead of made.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "QvtCoreDLL/DLLInitHelper.h"

namespace {

using Qvt::CErrorState;

constexpr size_t kCount = 4;
std::array<bool, kCount> gMade{};

void Log(const char* what, size_t index)
{
    const char* path = std::getenv("QVT_TEST_FACTORY_LOG");
    if (path == nullptr)
        return;
    if (FILE* log = std::fopen(path, "a")) {
        std::fprintf(log, "%s %s\n", what, CoreFactories()[index].name);
        std::fclose(log);
    }
}

template <size_t I>
CErrorState Create()
{
    const char* failing = std::getenv("QVT_TEST_FACTORY_FAIL");
    if (failing != nullptr && std::strcmp(failing, CoreFactories()[I].name) == 0) {
        Log("fail", I);
        return CErrorState(Qvt::eQvtError_OutOfMemory);
    }
    const CErrorState error = CoreFactories()[I].create();
    gMade[I] = error.IsntError();
    Log(error.IsntError() ? "create" : "fail", I);
    return error;
}

template <size_t I>
void Destroy()
{
    if (gMade[I])
        Log("destroy", I);
    gMade[I] = false;
    CoreFactories()[I].destroy();
}

template <size_t... I>
std::array<SCoreFactory, kCount> MakeSeamed(std::index_sequence<I...>)
{
    return {SCoreFactory{CoreFactories()[I].name, &Create<I>, &Destroy<I>}...};
}

std::span<const SCoreFactory> SeamedFactories()
{
    static const std::array<SCoreFactory, kCount> factories = MakeSeamed(std::make_index_sequence<kCount>());
    return factories;
}

} // namespace

__attribute__((init_priority(101))) CDLLInitHelper gDLLInitHelper(SeamedFactories());
