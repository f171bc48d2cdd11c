// The image list file with 10 000 images: an export (the list written into
// a new ini document and saved) and an import (the file read and its paths
// decoded), each beside the floor of one fwrite or fread of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Win32/IniDocument.h"
#include "QvtMainUI/ImageListFile.h"
#include "bench/BenchStateRoot.h"

namespace {

using Qvt::Win32::CIniDocument;

// Each benchmark counts kRows items per iteration, and ImportImageList skips with an error when
// the read list holds any other number of paths.
constexpr int kRows = 10000;

// One state root for the whole run, built on first call; every benchmark writes the same list file
// under it, so each overwrites the file the one before left.
const Qvt::bench::CBenchStateRoot& Root()
{
    static const Qvt::bench::CBenchStateRoot root;
    return root;
}

// The kRows rows, built once on first call and shared by all four benchmarks; each path has
// non-ASCII folder names and carries its row number twice, so no two rows are equal, e.g. row 7
// ends in image-7.QVT.
const std::vector<Qvt::CUtf8Text>& Paths()
{
    static const std::vector<Qvt::CUtf8Text> paths = [] {
        std::vector<Qvt::CUtf8Text> made;
        for (int i = 0; i < kRows; ++i)
            made.emplace_back("Z:\\home\\user\\镜像\\工作 " + std::to_string(i) + "\\image-" + std::to_string(i) + ".QVT");
        return made;
    }();
    return paths;
}

std::string ListFile()
{
    return Root().Path() + "/list.QVL";
}

// The bytes an export saves, built outside any timed loop so that the floors write or read exactly
// what ExportImageList saves and ImportImageList loads.
std::string ListBytes()
{
    CIniDocument list;
    Qvt::IgnoreError(Qvt::WriteImageList(list, Paths()), "the rows all have a stored form");
    return list.Bytes();
}

void ExportImageList(benchmark::State& state)
{
    for (auto _ : state) {
        CIniDocument list;
        // Both the write into a fresh document and the save are timed; a failure of either skips
        // the benchmark with an error.
        if (Qvt::WriteImageList(list, Paths()).IsError() || !list.Save(ListFile()))
            state.SkipWithError("save failed");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(ExportImageList)->Unit(benchmark::kMillisecond);

void ExportFloorFwrite(benchmark::State& state)
{
    const std::string bytes = ListBytes();
    for (auto _ : state) {
        // Opening and closing sit inside the loop, so the floor pays for them on each iteration as
        // the export's Save does.
        FILE* file = std::fopen(ListFile().c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(ExportFloorFwrite)->Unit(benchmark::kMillisecond);

void ImportImageList(benchmark::State& state)
{
    // The file is written once before the loop, so every iteration loads the same bytes and only
    // Load and ReadImageList are timed.
    CIniDocument written(ListBytes());
    written.Save(ListFile());
    for (auto _ : state) {
        CIniDocument list;
        if (!list.Load(ListFile()))
            state.SkipWithError("load failed");
        const std::vector<Qvt::CUtf8Text> paths = Qvt::ReadImageList(list);
        if (paths.size() != static_cast<size_t>(kRows))
            state.SkipWithError("paths lost");
        benchmark::DoNotOptimize(paths.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(ImportImageList)->Unit(benchmark::kMillisecond);

void ImportFloorFread(benchmark::State& state)
{
    const std::string bytes = ListBytes();
    // Saved through a document built from the same bytes, so the floor reads the file
    // ImportImageList loads.
    CIniDocument(bytes).Save(ListFile());
    // Sized to the byte count once, so the loop reads into it without allocating.
    std::string read(bytes.size(), '\0');
    for (auto _ : state) {
        FILE* file = std::fopen(ListFile().c_str(), "rb");
        benchmark::DoNotOptimize(std::fread(read.data(), 1, read.size(), file));
        std::fclose(file);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(ImportFloorFread)->Unit(benchmark::kMillisecond);

} // namespace
