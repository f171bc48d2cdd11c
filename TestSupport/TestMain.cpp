// Test main shared by every test binary: gives each test a state root of its
// own, so that tests never see each other's registry, sockets or files.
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
    }

    void OnTestEnd(const testing::TestInfo&) override
    {
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
        ::unsetenv("QVT_ROOT");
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
