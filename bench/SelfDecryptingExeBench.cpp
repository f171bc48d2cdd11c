// The archive menu's command on a tree of 200 files (32 MiB of text-like
// bytes) through the helper server, beside its floor: the same members
// packed by the archive builder library in this process (CreateFsImage,
// AddFsMember for each, BuildFsArchive into a stand-alone file), the work
// the command cannot avoid. The brief run (bench/SmallRun.h) packs 20
// files of 2 MiB in all, once.
//
// BM_WalkCopyAndBuild: the walk adding each member through the helper, the
// stub's copy and the helper's build of the archive appended to it. Goal:
// the ratio at least 1 / 1.1, so that the walk, the stub's copy and the
// helper's hops add at most 10%.
// BM_WholeCommand: the same with the passphrase asked of the helper
// (answered from its script) and the save dialog (answered at once) before.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Win32/tests/RegistryText.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"
#include "QvtFsDLL/QvtFsExports.h"
#include "QvtShellExt/SelfDecryptingExe.h"
#include "Shared/Compress/tests/CompressTestData.h"
#include "bench/AgainstFloor.h"
#include "bench/BenchStateRoot.h"
#include "bench/SmallRun.h"

namespace {

using namespace Qvt;
namespace fs = std::filesystem;

const size_t kTreeBytes = bench::SmallRun() ? 2u << 20 : 32u << 20;
const int kFiles = bench::SmallRun() ? 20 : 200;
constexpr char kPassphrase[] = "benchmark";
// How long each benchmark measures; the brief run stops after one iteration.
const double kMeasureSeconds = bench::SmallRun() ? 1e-3 : 5;

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

std::string Stored(const fs::path& host)
{
    std::string stored;
    Require(Text::WindowsPathFromHost(host.string(), stored).IsntError());
    return stored;
}

// Accepts each save dialog with the name it proposes, as a user pressing
// Enter does.
class CSaveAnswerer : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QFileDialog*>(watched))
                QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
        return false;
    }
};

// The state root, the installation (the library and the stub), the helper
// registered with its answers, the application and the tree, once.
struct Environment {
    Environment()
    {
        const fs::path root = stateRoot.Path();
        const fs::path install = root / "install";
        fs::create_directories(install);
        fs::create_symlink(fs::path(QVT_INSTALL_FOLDER) / "libQvtFs.so", install / "libQvtFs.so");
        fs::copy_file(fs::path(QVT_INSTALL_FOLDER) / "QvtFsStub.SFX", install / "QvtFsStub.SFX");
        Require(std::system((std::string(QVT_EXTHLPR) + " /RegServer").c_str()) == 0);
        Require(Win32::testing::SetRegistryText(Win32::HKEY_LOCAL_MACHINE, kQvtProductKey, kQvtRootValue,
                                                Stored(install)));
        std::ofstream answers(root / "answers");
        for (int i = 0; i < 100000; ++i)
            answers << kPassphrase << "\n";
        ::setenv("QVT_EXTHLPR_ANSWERS", (root / "answers").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

        application = new QApplication(argc, argv);
        Ui::AdoptApplication(application);
        application->installEventFilter(&answerer);
        Fs::OverrideFSDLLApplication(application);

        // One engine for every run: the helper ends as its last client goes,
        // and an engine made at that moment would meet the helper ending.
        engine = new CShellExtEngine;

        tree = root / "tree";
        fs::create_directories(tree);
        const std::vector<uint8_t> bytes = test::TextBytes(kTreeBytes, 11);
        const size_t each = kTreeBytes / kFiles;
        for (int i = 0; i < kFiles; ++i) {
            const fs::path file = tree / ("file" + std::to_string(i) + ".txt");
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data() + i * each), static_cast<std::streamsize>(each));
            files.push_back(file);
        }
    }

    bench::CBenchStateRoot stateRoot;
    int argc = 1;
    char name[16] = "sfx-bench";
    char* argv[2] = {name, nullptr};
    QApplication* application = nullptr; // lives for the process
    CSaveAnswerer answerer;
    CShellExtEngine* engine = nullptr; // lives for the process
    fs::path tree;
    std::vector<fs::path> files;
};

Environment& Env()
{
    static Environment* environment = new Environment;
    return *environment;
}

// The floor: the members packed by the library in this process.
bool PackInProcess(const Environment& env, const fs::path& archive)
{
    CFSImage* image = nullptr;
    CErrorState result = Fs::CreateFsImage(&image, kPassphrase);
    if (result.IsntError())
        result = Fs::AddFsMember(image, ".\\tree", Stored(env.tree).c_str(), 0x5A2C6E1F, 0x10);
    for (size_t i = 0; result.IsntError() && i < env.files.size(); ++i)
        result = Fs::AddFsMember(image, (".\\tree\\" + env.files[i].filename().string()).c_str(),
                                 Stored(env.files[i]).c_str(), 0x5A2C6E1F, 0x20);
    if (result.IsntError())
        result = Fs::BuildFsArchive(image, Stored(archive).c_str(), 0, 0);
    if (image != nullptr)
        result.KeepFirstError(Fs::FreeFsImage(image));
    return result.IsntError();
}

// The command's work once the user has answered: the walk adding each
// member through the helper, the stub's copy and the helper's build.
void BM_WalkCopyAndBuild(benchmark::State& state)
{
    Environment& env = Env();
    CShellExtEngine& engine = *env.engine;
    const std::string program = Stored(env.tree.string() + ".exe");
    CUtf8Text programUtf8;
    Require(Text::ToUtf8(CCp936Text(program), programUtf8).IsntError());
    const std::vector<CCp936Text> selection = {CCp936Text(Stored(env.tree))};
    bench::AgainstFloor(
        state, kTreeBytes,
        [&](uint64_t) {
            uint32_t handle = 0;
            CErrorState result = engine.CreateArchive(handle, kPassphrase);
            if (result.IsntError())
                result = AddSelectionToArchive(engine, selection, handle);
            if (result.IsntError())
                result = CopyStub(program);
            if (result.IsntError())
                result = engine.BuildArchive(handle, programUtf8, true);
            if (handle != 0)
                result.KeepFirstError(engine.FreeArchive(handle));
            return result.IsntError();
        },
        [&](uint64_t) { return PackInProcess(env, env.stateRoot.Path() + "/floor.qfs"); });
}
BENCHMARK(BM_WalkCopyAndBuild)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(kMeasureSeconds);

// The whole command as the user meets it, the passphrase prompt and the
// save dialog answered at once, beside the same floor (no goal: the
// prompts' own windows are in it).
void BM_WholeCommand(benchmark::State& state)
{
    Environment& env = Env();
    CShellExtEngine& engine = *env.engine;
    const fs::path program = env.tree.string() + ".exe";
    const std::vector<CCp936Text> selection = {CCp936Text(Stored(env.tree))};
    bench::AgainstFloor(
        state, kTreeBytes,
        [&](uint64_t) {
            fs::remove(program);
            return BuildSelfDecryptingExe(engine, selection, nullptr).IsntError();
        },
        [&](uint64_t) { return PackInProcess(env, env.stateRoot.Path() + "/floor.qfs"); });
}
BENCHMARK(BM_WholeCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(kMeasureSeconds);

} // namespace
