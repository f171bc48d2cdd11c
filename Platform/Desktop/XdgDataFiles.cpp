/*
 * Installs or removes a program's desktop data files. ListedFiles reads and checks
 * share/qvtarken/desktop-files, and each listed file is copied to, or removed from, the same
 * relative place under XdgDataHome(). UpdateCaches then runs each cache tool whose folder exists
 * there, and waits for it before returning. Installing stops at the first failure; removing
 * collects every failure into one text.
 */
#include "Platform/Desktop/XdgDataFiles.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace Qvt::Desktop {
namespace {

namespace fs = std::filesystem;

constexpr char kFileList[] = "qvtarken/desktop-files";

// The files of the list, relative to the share folder; a line that would
// reach outside it is refused.
bool ListedFiles(const std::string& share, std::vector<std::string>& files, std::string& error)
{
    std::ifstream list(share + "/" + kFileList);
    if (!list) {
        error = "cannot read " + share + "/" + kFileList + ": " + std::strerror(errno);
        return false;
    }
    for (std::string line; std::getline(list, line);) {
        if (line.empty())
            continue;
        // A leading slash would make `home / file` replace the data folder entirely. The ".." test
        // matches substrings, so a name such as "a..b" is refused too.
        if (line.front() == '/' || line.find("..") != std::string::npos) {
            error = "the file list names a path outside its folder: " + line;
            return false;
        }
        files.push_back(line);
    }
    return true;
}

// Runs a cache tool with its arguments (never through a shell); a tool the
// machine lacks is skipped, as is its cache.
void RunTool(std::vector<std::string> words)
{
    // The pointers point into `words`, which is taken by value so that it outlives the spawn and
    // its buffers can be handed out as non-const.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The tools' chatter is not the caller's output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp searches PATH; when the spawn fails there is no child, and the call returns
    // without waiting.
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return;
    int status = 0;
    // A wait interrupted by a signal is retried; the tool's exit status is not looked at.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void UpdateCaches(const fs::path& home)
{
    std::error_code ignored;
    // The error codes are ignored, so a folder that cannot be checked counts as absent and its
    // tool is not run.
    if (fs::is_directory(home / "mime" / "packages", ignored))
        RunTool({"update-mime-database", (home / "mime").string()});
    if (fs::is_directory(home / "applications", ignored))
        RunTool({"update-desktop-database", "-q", (home / "applications").string()});
    if (fs::is_directory(home / "icons" / "hicolor", ignored))
        RunTool({"gtk-update-icon-cache", "-q", "-t", "-f", (home / "icons" / "hicolor").string()});
}

} // namespace

std::string XdgDataHome()
{
    if (const char* home = std::getenv("XDG_DATA_HOME"); home != nullptr && home[0] == '/')
        return home;
    if (::geteuid() == 0)
        return "/usr/local/share";
    const char* user = std::getenv("HOME");
    return std::string(user != nullptr ? user : "") + "/.local/share";
}

bool InstallDataFiles(const std::string& share, std::string& error)
{
    std::vector<std::string> files;
    if (!ListedFiles(share, files, error))
        return false;
    const fs::path home = XdgDataHome();
    for (const std::string& file : files) {
        std::error_code failed;
        const fs::path target = home / file;
        // copy_file does not make parent folders, so they are made first; the one error code
        // carries a failure from either step.
        fs::create_directories(target.parent_path(), failed);
        if (!failed)
            fs::copy_file(fs::path(share) / file, target, fs::copy_options::overwrite_existing, failed);
        if (failed) {
            error = "cannot install " + target.string() + ": " + failed.message();
            return false;
        }
    }
    UpdateCaches(home);
    return true;
}

bool RemoveDataFiles(const std::string& share, std::string& error)
{
    std::vector<std::string> files;
    if (!ListedFiles(share, files, error))
        return false;
    // Every file that can go goes, whatever another could not.
    const fs::path home = XdgDataHome();
    for (const std::string& file : files) {
        std::error_code failed;
        // With an error code, fs::remove reports no error for a file that is not there, so
        // removing twice is no failure.
        fs::remove(home / file, failed);
        if (failed)
            error += (error.empty() ? "" : "; ") + ("cannot remove " + (home / file).string() + ": " + failed.message());
    }
    // The caches are updated even when some removals failed, so they match the files that remain.
    UpdateCaches(home);
    return error.empty();
}

} // namespace Qvt::Desktop
