// Test main shared by every test binary: gives each test a state root of its
// own, so that tests never see each other's registry, sockets or files, and
// a desktop data folder inside it (XDG_DATA_HOME), so that registering the
// shell extension never reaches the machine's or the user's desktop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class StateRootListener : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvt-test-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        if (made == nullptr)
            std::abort();
        mRoot = made;
        ::setenv("QVT_ROOT", mRoot.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (mRoot + "/xdg-data").c_str(), 1);
    }

    void OnTestEnd(const testing::TestInfo&) override
    {
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
        ::unsetenv("QVT_ROOT");
        ::unsetenv("XDG_DATA_HOME");
        mRoot.clear();
    }

private:
    std::string mRoot;
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new StateRootListener);
    return RUN_ALL_TESTS();
}
