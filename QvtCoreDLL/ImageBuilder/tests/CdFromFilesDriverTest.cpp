// Every variant of the image builder's CD images end to end, beside the real
// driver host: the creator writes the image, the core's mount export puts
// it on a virtual CD unit (answering the passphrase prompt of an encrypted
// one), and an sg_dd dump of the unit through the sg shim is the builder's
// image, from which xorriso, bsdtar and iso-read extract every source file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "QvtCoreDLL/Analyst/DataFilePaths.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/ImageBuilder/CdFromFilesCreator.h"
#include "QvtCoreDLL/ImageBuilder/tests/CdFromFilesSupport.h"
#include "QvtCoreDLL/IsoBuilder/IsoBuilderApi.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "QvtCoreDLL/tests/DriverHostFixture.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/Image/QvtDeviceMountInfo.h"

namespace Qvt::Core {
namespace {

CErrorState NoCompressionToClear(const CQvtDeviceMountInfo&)
{
    return {};
}

class CdFromFilesDriver : public test::DriverHostTest {
protected:
    void SetUp() override
    {
        DriverHostTest::SetUp();
        ASSERT_TRUE(CCompressFactory::CreateInstance().IsntError());
    }
    void TearDown() override
    {
        CCompressFactory::DestroyInstance();
        DriverHostTest::TearDown();
    }

    // The image `name`.QVT of the tree, as the save action and its wizard
    // make it.
    void MakeImage(const test::CCdSourceTree& tree, const test::SCdVariant& variant, const std::string& name)
    {
        const uint32_t sectors = tree.LayOut(&CdFromFilesProgress);
        test::CFakeWizardServices fakes;
        WizardContext context;
        context.uiInvoker = &fakes.invoker;
        context.randomPool = &mPool;
        test::PlanCdImage(context, variant, (Root() / name).string(), sectors, 16u << 10,
                          test::kDriverHostPassphrase);
        SImageFileHelpers helpers{&MakeDataFilePathsRelative, &NoCompressionToClear};
        RunFileCdromImageCreator(context, &helpers);
        IsoBuilderFree();
        ASSERT_EQ(context.error, CErrorState());
    }
};

TEST_F(CdFromFilesDriver, EveryVariantMountedOnACdUnitReadsBackAsTheBuildersImage)
{
    const test::SCdVariant variants[] = {
        {"plain, one data file", 0, 0, 0, 0, 1},
        {"plain, three data files", 0, 0, 0, 0, 3},
        {"AES-CBC", 3, 1, 0, 0, 1},
        {"ZIP level 1", 0, 0, 1, 1, 1},
        {"ZIP level 5, three data files", 0, 0, 1, 5, 3},
        {"AES-CBC and ZIP level 3", 3, 1, 1, 3, 1},
    };
    const test::CCdSourceTree tree((Root() / "src").string());
    QvtUnitAddress unit = 0;
    ASSERT_TRUE(FindUnit(kQvtUnitKindCd, unit));
    int made = 0;
    for (const test::SCdVariant& variant : variants) {
        SCOPED_TRACE(variant.name);
        const test::ImageBytes builderImage = tree.BuilderImage();
        const std::string name = "cd" + std::to_string(made++);
        MakeImage(tree, variant, name);
        if (HasFatalFailure())
            return;
        if (variant.cipher != 0) {
            ASSERT_EQ(MountWithPassphrase(unit, name + ".QVT"), CErrorState());
        } else {
            CErrorState error(1, 1);
            ASSERT_EQ(*QvtMountImage(&error, mDriver, mMutex, &unit, StoredPath(name + ".QVT").c_str(), nullptr,
                                     nullptr),
                      CErrorState());
        }
        const char letter = DriveLetter(unit);
        ASSERT_NE(letter, 0);
        const std::filesystem::path dump = Root() / "dump.iso";
        Dump(letter, dump, 2048);
        EXPECT_TRUE(test::ReadBytes(dump.string()) == builderImage) << "the unit's sectors are the builder's image";

        test::ExpectToolsGiveBackTheTree(tree, dump.string(), (Root() / "tools").string());

        CErrorState error(1, 1);
        ASSERT_EQ(*QvtUnmountDevices(&error, mDriver, mMutex, &unit), CErrorState());
    }
}

} // namespace
} // namespace Qvt::Core
