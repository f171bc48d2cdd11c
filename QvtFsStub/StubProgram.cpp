#include "QvtFsStub/StubProgram.h"

#include <QApplication>

#include "Platform/Ui/ExceptionBox.h"
#include "Platform/Ui/UiApplication.h"
#include "QvtFsStub/ExtractDialogs.h"
#include "QvtFsStub/Extractor.h"
#include "Shared/FsArchive/InitHelper.h"

namespace Qvt {
namespace {

// The platform, cipher and compressor factories, made before main runs.
const CInitHelper gInitHelper;

} // namespace

int RunStubProgram(int argc, char** argv, const std::function<void(QApplication&)>& prepare)
{
    HoldTimeZone();
    QApplication application(argc, argv);
    Ui::AdoptApplication(&application);
    if (prepare)
        prepare(application);
    Ui::RunGuarded([] { ExtractSelf(gInitHelper); });
    return 0;
}

} // namespace Qvt
