#include "Platform/Desktop/FilePlaces.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace Qvt::Desktop {
namespace {

namespace fs = std::filesystem;

// The bookmarks file; where the user keeps it elsewhere through a link,
// the file the link leads to, so that the link stays theirs.
fs::path BookmarksFile()
{
    fs::path file;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        file = fs::path(config) / "gtk-3.0" / "bookmarks";
    } else {
        const char* home = std::getenv("HOME");
        file = fs::path(home != nullptr ? home : "") / ".config" / "gtk-3.0" / "bookmarks";
    }
    std::error_code ignored;
    if (fs::is_symlink(file, ignored)) {
        const fs::path target = fs::weakly_canonical(file, ignored);
        if (!ignored)
            return target;
    }
    return file;
}

// The file's lines; none when it is not there yet.
bool ReadLines(const fs::path& file, std::vector<std::string>& lines, std::string& error)
{
    std::error_code missing;
    if (!fs::exists(file, missing) && !missing)
        return true;
    std::ifstream in(file);
    if (!in) {
        error = "cannot read " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return true;
}

// Writes the lines through a new file that then takes the old one's place,
// so that a failure leaves the user's file as it was.
bool WriteLines(const fs::path& file, const std::vector<std::string>& lines, std::string& error)
{
    std::error_code failed;
    fs::create_directories(file.parent_path(), failed);
    const fs::path temporary = file.string() + ".qvtarken-new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const std::string& line : lines)
            out << line << '\n';
        out.flush();
        if (!out)
            failed.assign(errno, std::generic_category());
    }
    if (!failed)
        fs::rename(temporary, file, failed);
    if (failed) {
        fs::remove(temporary);
        error = "cannot write " + file.string() + ": " + failed.message();
        return false;
    }
    return true;
}

// The URI part of a line: up to its first space.
std::string UriOf(const std::string& line)
{
    return line.substr(0, line.find(' '));
}

} // namespace

std::string FilePlaceLine(const std::string& folder, const std::string& label)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char c : folder) {
        if (std::isalnum(c) != 0 && c < 0x80)
            uri += static_cast<char>(c);
        else if (std::strchr("/-._~", c) != nullptr && c != 0)
            uri += static_cast<char>(c);
        else
            uri += {'%', digits[c >> 4], digits[c & 15]};
    }
    return uri + " " + label;
}

bool AddFilePlace(const std::string& folder, const std::string& label, std::string& error)
{
    const fs::path file = BookmarksFile();
    std::vector<std::string> lines;
    if (!ReadLines(file, lines, error))
        return false;
    const std::string line = FilePlaceLine(folder, label);
    for (const std::string& existing : lines) {
        if (UriOf(existing) == UriOf(line))
            return true;
    }
    lines.push_back(line);
    return WriteLines(file, lines, error);
}

bool RemoveFilePlace(const std::string& folder, const std::string& label, std::string& error)
{
    const fs::path file = BookmarksFile();
    std::vector<std::string> lines;
    if (!ReadLines(file, lines, error))
        return false;
    const std::string line = FilePlaceLine(folder, label);
    const size_t before = lines.size();
    std::erase(lines, line);
    return lines.size() == before || WriteLines(file, lines, error);
}

} // namespace Qvt::Desktop
