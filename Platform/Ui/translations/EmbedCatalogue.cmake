# Writes the compiled catalogue ${QM} as the C++ source ${OUT}: its bytes
# behind QtTextsCatalogue().
file(READ "${QM}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.new" "// Made by EmbedCatalogue.cmake from qvt_qt_zh_CN.ts; do not edit.
#include \"Platform/Ui/QtTextsCatalogue.h\"

namespace Qvt::Ui {
namespace {
alignas(4) const unsigned char kCatalogue[] = {
${bytes}
};
} // namespace

std::span<const unsigned char> QtTextsCatalogue()
{
    return kCatalogue;
}

} // namespace Qvt::Ui
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
