/*
 * Installs, once per application, translators so that Qt's own texts appear in Chinese. Qt's base
 * catalogue comes from Qt's translations folder, and the program's own catalogue comes from bytes
 * built into the program; each is installed only if it loads. The own catalogue's object name
 * marks the installation as done.
 */
#include "Platform/Ui/QtTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "Platform/Ui/QtTextsCatalogue.h"

namespace Qvt::Ui {
namespace {

constexpr const char* kOwnCatalogueName = "qvtQtTexts";
constexpr const char* kQtCatalogueName = "qvtQtBaseTexts";

QLocale SystemLocale()
{
    // The locale is fixed, whatever the machine's own locale is.
    return QLocale(QLocale::Chinese, QLocale::China);
}

} // namespace

void InstallQtTexts()
{
    QCoreApplication* application = QCoreApplication::instance();
    // Without an application there is nothing to install into. A second call finds the named
    // catalogue and returns.
    if (application == nullptr || application->findChild<QTranslator*>(kOwnCatalogueName) != nullptr)
        return;
    QLocale::setDefault(SystemLocale());

    // Qt searches the catalogue installed last first: the system's own
    // words win, Qt's catalogue answers the texts they leave out.
    auto* qtTexts = new QTranslator(application);
    qtTexts->setObjectName(kQtCatalogueName);
    if (qtTexts->load(SystemLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTexts);

    // This catalogue is installed second, so it is searched first.
    auto* ownTexts = new QTranslator(application);
    ownTexts->setObjectName(kOwnCatalogueName);
    const std::span<const unsigned char> catalogue = QtTextsCatalogue();
    if (ownTexts->load(catalogue.data(), static_cast<int>(catalogue.size())))
        QCoreApplication::installTranslator(ownTexts);
}

} // namespace Qvt::Ui
