// A state root of a benchmark's own: a fresh temporary folder (under
// `parent`, the system's temporary folder unless named), named to the code
// under measure through QVT_ROOT while the object lives, and removed with
// all it holds when the object dies. Declared before whatever uses the root,
// it is made first and removed last.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace Qvt::bench {

class CBenchStateRoot {
public:
    explicit CBenchStateRoot(const std::filesystem::path& parent = std::filesystem::temp_directory_path())
    {
        std::string pattern = (parent / "qvt-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        mPath = pattern;
        ::setenv("QVT_ROOT", mPath.c_str(), 1);
    }
    ~CBenchStateRoot()
    {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    CBenchStateRoot(const CBenchStateRoot&) = delete;
    CBenchStateRoot& operator=(const CBenchStateRoot&) = delete;

    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

} // namespace Qvt::bench
