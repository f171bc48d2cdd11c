// The named-mutex and shared-block exports reach the SharedBlock library's
// functions through their symbols (their behaviour is tested there).
#include <gtest/gtest.h>

#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtSharedBlock.h"

namespace {

using namespace Qvt;
using namespace Qvt::Core;

TEST(SharedBlockExports, AMutexAndTheBlockThroughTheExports)
{
    HANDLE mutex = nullptr;
    ASSERT_EQ(QvtCreateNamedMutex("Global\\qvt-export-test", &mutex), CErrorState());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(QvtWaitNamedMutex(mutex, 10000), CErrorState());
    EXPECT_EQ(QvtReleaseNamedMutex(mutex), CErrorState());
    EXPECT_EQ(QvtReleaseNamedMutex(mutex), CErrorState(0, 288)); // not the owner any more
    EXPECT_TRUE(QvtCloseSyncHandle(mutex));

    SharedMemory* shared = nullptr;
    HANDLE blockMutex = nullptr;
    ASSERT_EQ(QvtOpenSharedMemory(&shared, &blockMutex), CErrorState());
    ASSERT_EQ(QvtWaitNamedMutex(blockMutex, 10000), CErrorState());
    QvtSharedBlock* block = nullptr;
    EXPECT_EQ(QvtGetSharedBlock(shared, &block), CErrorState());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->Version, kQvtSharedBlockVersion);
    EXPECT_EQ(block->SkinId, kQvtDefaultSkinId);
    EXPECT_EQ(QvtReleaseNamedMutex(blockMutex), CErrorState());
    QvtCloseSharedMemory(shared, blockMutex);
}

} // namespace
