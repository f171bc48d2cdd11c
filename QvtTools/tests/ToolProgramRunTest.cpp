// The three programs as their users start them: each from the installation
// folder with an argv array, offscreen, with a watching plugin in the
// process that reports the windows that show and closes them. Each program
// takes its title, hands its application to the core (whose skin form then
// exists), opens its tool's window on what its command line names, and
// ends with 0 once the window is closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QvtMainUI/tests/ChildProcess.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Tools {
namespace {

struct SRun {
    const char* program;
    std::vector<std::string> arguments;
    const char* title;
    const char* window;
    std::string field; // the window's path box and what it shows
};

std::vector<std::string> RunProgram(const SRun& run)
{
    std::vector<std::string> argv{std::string(QVT_INSTALL_DIR) + "/" + run.program};
    argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
    std::filesystem::create_directories(QVT_SCREENSHOT_DIR);
    test::CChildProcess child;
    EXPECT_TRUE(child.Start(argv, {"QT_QPA_PLATFORM=offscreen", "QT_QPA_GENERIC_PLUGINS=qvttoolwatch",
                                   std::string("QT_PLUGIN_PATH=") + QVT_TOOL_WATCH_PLUGINS,
                                   std::string("QVT_TOOL_SHOT=") + QVT_SCREENSHOT_DIR + "/" + run.program}));
    EXPECT_EQ(child.Wait(60000), 0) << run.program;
    return child.Lines();
}

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ToolPrograms, EachOpensItsToolOnItsCommandLineAndEndsWithZero)
{
    const std::string image = test::StateRootPath() + "/乗 image.qvt";
    std::ofstream(image) << "not an image";
    // The windows show the path in the host's form.
    const SRun runs[] = {
        {"QvtImageBuilder", {"x", "/add2db"}, "镜像文件压制机", "frmFileDeviceImageMain", ""},
        {"QvtImageDoctor", {"x", image}, "镜像文件医生", "frmImageDoctor", "edtImageName " + image},
        {"QvtImageDoctor", {image}, "镜像文件医生", "frmImageDoctor", "edtImageName "},
        {"QvtImageWiper", {image, "y"}, "镜像文件粉碎机", "frmNewImageWizard", "edtFilePath " + image},
        {"QvtImageWiper", {image}, "镜像文件粉碎机", "frmNewImageWizard", "edtFilePath "},
    };
    for (const SRun& run : runs) {
        SCOPED_TRACE(std::string(run.program) + " with " + std::to_string(run.arguments.size()) + " arguments");
        const std::vector<std::string> lines = RunProgram(run);
        EXPECT_TRUE(Has(lines, std::string("application ") + run.title));
        EXPECT_TRUE(Has(lines, "skin form"));
        const auto window = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind(std::string("window ") + run.window + " ", 0) == 0;
        });
        EXPECT_NE(window, lines.end()) << "its tool's window showed";
        if (!run.field.empty()) {
            EXPECT_TRUE(Has(lines, "field " + run.field));
        }
    }
}

} // namespace
} // namespace Qvt::Tools
