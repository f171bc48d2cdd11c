#include "Platform/Ui/FileDialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <QTreeView>

#include "Platform/Ui/Form.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/Synchronize.h"
#include "Platform/Ui/UiApplication.h"

namespace Qvt::Ui {
namespace {

// A pattern that matches in any case: each letter becomes [xX]. "*.*" is
// every name, those without a dot too.
QString CaselessPattern(const QString& pattern)
{
    if (pattern == QLatin1String("*.*"))
        return QStringLiteral("*");
    QString caseless;
    for (const QChar c : pattern) {
        if (c.isLetter() && c.toLower() != c.toUpper())
            caseless += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        else
            caseless += c;
    }
    return caseless;
}

// Qt's own texts of the dialogs (column heads, places, tips) in the
// system's language, as the platform's common dialogs spoke it: loaded once
// for each application. Without the translation they keep Qt's texts.
void TranslateQtTexts()
{
    static QPointer<QTranslator> installed;
    if (installed != nullptr)
        return;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
        installed = translator;
    } else {
        delete translator;
    }
}

} // namespace

TFileDialog::TFileDialog(QWidget* owner, const char* objectName, EKind kind)
    : mOwner(owner), mObjectName(QString::fromLatin1(objectName)), mKind(kind)
{
}

QStringList TFileDialog::DialogFilters(const QString& filter)
{
    QStringList filters;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
            patterns += CaselessPattern(pattern.trimmed());
        filters += parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters;
}

bool TFileDialog::Execute()
{
    if (Application() == nullptr)
        return false;
    bool picked = false;
    Synchronize([&] { picked = Run(); });
    return picked;
}

QString TFileDialog::Title() const
{
    if (!mTitle.isEmpty())
        return mTitle;
    return mKind == EKind::Save ? QStringLiteral("另存为") : QStringLiteral("打开");
}

bool TFileDialog::Run()
{
    TranslateQtTexts();
    for (;;) {
        QFileDialog dialog(mOwner);
        Prepare(dialog);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        // The dialog shows again with the name the user chose, as a common
        // dialog stays open after its prompt is answered No.
        mFileName = dialog.selectedFiles().front();
        if (Acceptable(mFileName))
            return true;
    }
}

void TFileDialog::Prepare(QFileDialog& dialog) const
{
    const bool save = mKind == EKind::Save;
    dialog.setObjectName(mObjectName);
    dialog.setFont(FormFont());
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setWindowTitle(Title());
    // The prompts come from Acceptable, in the system's own words.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite |
                      QFileDialog::HideNameFilterDetails);
    dialog.setSizeGripEnabled((mOptions & ofEnableSizing) != 0);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("查找范围:"));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("文件名(&N):"));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("文件类型(&T):"));
    // Qt leaves the type's label without its list, so its mnemonic would
    // show as a bare "&".
    auto* typeLabel = dialog.findChild<QLabel*>(QStringLiteral("fileTypeLabel"));
    auto* typeList = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    if (typeLabel != nullptr && typeList != nullptr)
        typeLabel->setBuddy(typeList);
    // The detail view's size, type and date columns fit their texts, so no
    // date shows cut, with room left for the names.
    dialog.resize(680, 410);
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        for (int column = 1; column < details->header()->count(); ++column)
            details->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    dialog.setLabelText(QFileDialog::Accept, save ? QStringLiteral("保存(&S)") : QStringLiteral("打开(&O)"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
    if (const QStringList filters = DialogFilters(mFilter); !filters.isEmpty())
        dialog.setNameFilters(filters);
    QString extension = mDefaultExt;
    if (extension.startsWith(QLatin1Char('.')))
        extension.remove(0, 1);
    dialog.setDefaultSuffix(extension);

    const QFileInfo name(mFileName);
    const QString folder = !mInitialDir.isEmpty() ? mInitialDir : name.isAbsolute() ? name.path() : QString();
    if (!folder.isEmpty())
        dialog.setDirectory(folder);
    if (!mFileName.isEmpty())
        dialog.selectFile(name.fileName());
}

bool TFileDialog::Acceptable(const QString& chosen) const
{
    const QFileInfo file(chosen);
    const QString title = Title();
    if (mKind == EKind::Open && (mOptions & ofFileMustExist) != 0 && !file.isFile()) {
        MessageBox(mOwner,
                   (chosen + QStringLiteral("\n找不到文件。\n请检查文件名是否正确，然后重试。")).toStdString(),
                   title.toStdString(), MB_OK | MB_ICONWARNING);
        return false;
    }
    if (mKind == EKind::Save && (mOptions & ofOverwritePrompt) != 0 && file.exists()) {
        return MessageBox(mOwner, (chosen + QStringLiteral(" 已存在。\n要替换它吗?")).toStdString(),
                          title.toStdString(), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
    }
    return true;
}

} // namespace Qvt::Ui
