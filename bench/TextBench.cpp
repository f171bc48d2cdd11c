// Code page 936 conversion and path conversion speed: a passphrase-sized and
// a page-sized Chinese text each way, beside glibc's iconv converting the same
// text (whose mapping ours is read from), and a stored path to its Linux form,
// which has no peer: no library maps Windows paths onto a Linux tree.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"

namespace {

std::string ChineseText(size_t repeats)
{
    std::string text;
    for (size_t i = 0; i < repeats; ++i)
        text += "镜像文件的数据文件定位失败，请使用镜像医生修复此镜像 disk.001 ";
    return text;
}

void DecodeCp936(benchmark::State& state)
{
    std::string cp936;
    if (Qvt::Text::Cp936FromUtf8(ChineseText(static_cast<size_t>(state.range(0))), cp936).IsError())
        return state.SkipWithError("encoding failed");
    std::string utf8(cp936.size() * 3, '\0');
    size_t length = 0;
    for (auto _ : state) {
        if (Qvt::Text::Utf8FromCp936(cp936, utf8, length).IsError())
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(utf8.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cp936.size()));
}
BENCHMARK(DecodeCp936)->Arg(1)->Arg(64);

// One iconv conversion of `in` into `out`, from a fresh state.
void Iconv(benchmark::State& state, const char* to, const char* from, const std::string& in, std::string& out)
{
    const iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("no converter");
        return;
    }
    for (auto _ : state) {
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* inPointer = const_cast<char*>(in.data());
        size_t inLeft = in.size();
        char* outPointer = out.data();
        size_t outLeft = out.size();
        if (::iconv(cd, &inPointer, &inLeft, &outPointer, &outLeft) == static_cast<size_t>(-1))
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    ::iconv_close(cd);
}

void DecodeCp936Iconv(benchmark::State& state)
{
    std::string cp936;
    if (Qvt::Text::Cp936FromUtf8(ChineseText(static_cast<size_t>(state.range(0))), cp936).IsError())
        return state.SkipWithError("encoding failed");
    std::string utf8(cp936.size() * 3, '\0');
    Iconv(state, "UTF-8", "CP936", cp936, utf8);
}
BENCHMARK(DecodeCp936Iconv)->Arg(1)->Arg(64);

void EncodeCp936(benchmark::State& state)
{
    const std::string utf8 = ChineseText(static_cast<size_t>(state.range(0)));
    std::string cp936(utf8.size(), '\0');
    size_t length = 0;
    for (auto _ : state) {
        if (Qvt::Text::Cp936FromUtf8(utf8, cp936, length).IsError())
            state.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(cp936.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}
BENCHMARK(EncodeCp936)->Arg(1)->Arg(64);

void EncodeCp936Iconv(benchmark::State& state)
{
    const std::string utf8 = ChineseText(static_cast<size_t>(state.range(0)));
    std::string cp936(utf8.size(), '\0');
    Iconv(state, "CP936", "UTF-8", utf8, cp936);
}
BENCHMARK(EncodeCp936Iconv)->Arg(1)->Arg(64);

// A stored path whose first name is missing: the conversion plus one search
// of / for a name that differs in case only.
void HostPathOfStoredPath(benchmark::State& state)
{
    std::string host;
    for (auto _ : state) {
        if (Qvt::Text::HostPathFromWindows("Z:\\nonexistent-qvt-bench\\img\\data\\disk.001", host).IsError())
            state.SkipWithError("no host path");
        benchmark::DoNotOptimize(host.data());
    }
}
BENCHMARK(HostPathOfStoredPath);

} // namespace
