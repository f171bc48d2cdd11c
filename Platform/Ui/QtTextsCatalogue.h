// The compiled catalogue of Qt's texts in the system's words
// (translations/qvt_qt_zh_CN.ts), built into the program so that every
// program with a window has it wherever it runs from (the self-extractor
// runs from wherever its archive was saved).
#pragma once

#include <span>

namespace Qvt::Ui {

std::span<const unsigned char> QtTextsCatalogue();

} // namespace Qvt::Ui
