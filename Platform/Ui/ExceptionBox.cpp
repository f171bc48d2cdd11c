/*
 * Turns an escaped exception into the text of an error box and shows the box; RunGuarded catches
 * everything around a piece of work so nothing leaves it.
 */
#include "Platform/Ui/ExceptionBox.h"

#include <QCoreApplication>

#include <new>

#include "Base/ErrorState.h"
#include "Base/ErrorTable.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/UiExceptions.h"

namespace Qvt::Ui {
namespace {

std::string CodeText(int32_t code)
{
    char text[256];
    ErrorText(code, sizeof text, text);
    return text;
}

} // namespace

std::string ExceptionText(const std::exception_ptr& error)
{
    // Catch clauses are tried in order, so a type is matched before any base listed later; that is
    // why bad_alloc comes before std::exception.
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        return {};
    } catch (const Exception& exception) {
        return exception.Message();
    } catch (const CComboError& combo) {
        // A combo error that carries code 0 is reported as an unknown error.
        return CodeText(combo.ErrorCode() != 0 ? combo.ErrorCode() : eQvtError_Unknown);
    } catch (const std::bad_alloc&) {
        return CodeText(eQvtError_OutOfMemory);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return CodeText(eQvtError_Unknown);
    }
}

void ShowException(const std::exception_ptr& error)
{
    try {
        // This inner rethrow only picks out the silent abort; every other exception falls through
        // to the box.
        try {
            std::rethrow_exception(error);
        } catch (const EAbort&) {
            return;
        } catch (...) {
        }
        // An error without a text still gets its box, an empty one.
        MessageBox(nullptr, ExceptionText(error), QCoreApplication::applicationName().toStdString(),
                   MB_OK | MB_ICONERROR);
    } catch (...) {
        // Nothing more can be told: the box itself failed.
    }
}

bool RunGuarded(const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (...) {
        ShowException(std::current_exception());
        return false;
    }
}

} // namespace Qvt::Ui
