/*
 * Builds Qt's widget-based file and folder dialogs with Chinese labels, Windows-style filters and
 * a remembered start folder for each kind of file. TFileDialog keeps its settings, and Execute
 * runs Run through Synchronize. Run loops: Prepare sets up a fresh dialog, the user picks, and
 * Acceptable checks each pick, reopening the dialog until every file passes or the user cancels.
 * LastFolders, keyed by the lower-cased kind, is shared by StartFolder, RememberFolder and every
 * dialog, and lasts only for the process.
 */
#include "Platform/Ui/FileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTreeView>

#include <algorithm>
#include <utility>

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
    // Example: "*.qvt" becomes "*.[qQ][vV][tT]". Letters whose lower and upper forms are equal,
    // such as Chinese characters, are copied as they are.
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

// The folders last picked in, by kind of file, for this program's run.
QHash<QString, QString>& LastFolders()
{
    // A function-local static, built on first use and kept in memory only, so nothing is carried
    // between runs.
    static QHash<QString, QString> folders;
    return folders;
}

} // namespace

QString StartFolder(const QString& kind)
{
    // Kinds are lower-cased here and in RememberFolder, so "QVT" and "qvt" share a folder. A
    // remembered folder that has since gone falls back to documents, then home.
    const QString last = LastFolders().value(kind.toLower());
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

void RememberFolder(const QString& kind, const QString& folder)
{
    if (!folder.isEmpty())
        LastFolders().insert(kind.toLower(), folder);
}

void SetFileDialogLabels(QFileDialog& dialog, const QString& lookIn, const QString& fileName,
                         const QString& fileType)
{
    dialog.setLabelText(QFileDialog::LookIn, lookIn);
    dialog.setLabelText(QFileDialog::FileName, fileName);
    dialog.setLabelText(QFileDialog::FileType, fileType);
    // A label shows "&" as a mnemonic only with a field to go to; Qt leaves
    // the look-in and type labels without theirs.
    const std::pair<const char*, const char*> buddies[] = {
        {"lookInLabel", "lookInCombo"}, {"fileNameLabel", "fileNameEdit"}, {"fileTypeLabel", "fileTypeCombo"}};
    // Widgets are looked up by their object names; any pair not found is skipped, and its label
    // stays as it is.
    for (const auto& [labelName, fieldName] : buddies) {
        auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(labelName));
        auto* field = dialog.findChild<QWidget*>(QString::fromLatin1(fieldName));
        if (label != nullptr && field != nullptr)
            label->setBuddy(field);
    }
}

QString SelectDirectory(QWidget* owner, const QString& title, const QString& kind)
{
    // Without an application nothing is shown, and the answer is an empty path, as for a cancel.
    if (Application() == nullptr)
        return QString();
    QString picked;
    Synchronize([&] {
        QFileDialog dialog(owner);
        dialog.setObjectName(QStringLiteral("SelectDirectory"));
        dialog.setFont(FormFont());
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
        dialog.setFileMode(QFileDialog::Directory);
        if (!title.isEmpty())
            dialog.setWindowTitle(title);
        SetFileDialogLabels(dialog, QStringLiteral("查找范围(&I):"), QStringLiteral("文件夹(&F):"),
                            QStringLiteral("文件类型(&T):"));
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("确定"));
        dialog.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
        dialog.setDirectory(StartFolder(kind));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            // With ShowDirsOnly and Directory mode the first selected entry is a folder, and it is
            // also remembered for the kind.
            picked = dialog.selectedFiles().front();
            RememberFolder(kind, picked);
        }
    });
    return picked;
}

TFileDialog::TFileDialog(QWidget* owner, const char* objectName, EKind kind)
    : mOwner(owner), mObjectName(QString::fromLatin1(objectName)), mKind(kind)
{
}

QStringList TFileDialog::DialogFilters(const QString& filter)
{
    QStringList filters;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Parts come in description/patterns pairs. An odd trailing description has no patterns and is
    // dropped, and an empty filter gives an empty list. Example:
    // "QVT文件(*.QVT)|*.QVT|所有文件(*.*)|*.*" gives "QVT文件(*.QVT) (*.[qQ][vV][tT])" and "所有文件(*.*)
    // (*)".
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

QString TFileDialog::FolderKind() const
{
    if (!mFolderKind.isEmpty())
        return mFolderKind;
    QString extension = mDefaultExt;
    if (extension.startsWith(QLatin1Char('.')))
        extension.remove(0, 1);
    // Example: ".qvt" gives "qvt"; with no extension, the whole filter string is the kind.
    return !extension.isEmpty() ? extension : mFilter;
}

bool TFileDialog::Run()
{
    // Each round builds a new dialog, so Prepare applies every setting again.
    for (;;) {
        QFileDialog dialog(mOwner);
        Prepare(dialog);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        // The dialog shows again with the name the user chose, as a common
        // dialog stays open after its prompt is answered No.
        mFiles = dialog.selectedFiles();
        mFileName = mFiles.front();
        // With several files, one unacceptable name reopens the dialog for all of them; the folder
        // remembered is the first file's.
        if (std::all_of(mFiles.cbegin(), mFiles.cend(), [this](const QString& file) { return Acceptable(file); })) {
            RememberFolder(FolderKind(), QFileInfo(mFileName).path());
            return true;
        }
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
    // Multiple selection applies only to opens; a save always takes one name, whether or not it
    // exists.
    const bool several = !save && (mOptions & ofAllowMultiSelect) != 0;
    dialog.setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::AnyFile);
    SetFileDialogLabels(dialog, save ? QStringLiteral("保存在(&I):") : QStringLiteral("查找范围(&I):"),
                        QStringLiteral("文件名(&N):"),
                        save ? QStringLiteral("保存类型(&T):") : QStringLiteral("文件类型(&T):"));
    // The detail view's size, type and date columns fit their texts, so no
    // date shows cut, with room left for the names.
    dialog.resize(680, 410);
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        // Starts at column 1, so the name column keeps the sizing Qt gave it.
        for (int column = 1; column < details->header()->count(); ++column)
            details->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    dialog.setLabelText(QFileDialog::Accept, save ? QStringLiteral("保存(&S)") : QStringLiteral("打开(&O)"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
    // HideNameFilterDetails, set above, keeps the list from showing the patterns after each
    // description; an empty list sets no filters.
    if (const QStringList filters = DialogFilters(mFilter); !filters.isEmpty())
        dialog.setNameFilters(filters);
    QString extension = mDefaultExt;
    if (extension.startsWith(QLatin1Char('.')))
        extension.remove(0, 1);
    // QFileDialog adds the dot itself, so ".qvt" and "qvt" both give "qvt".
    dialog.setDefaultSuffix(extension);

    const QFileInfo name(mFileName);
    // A relative file name contributes no folder; like any name, only its last component is
    // preselected below, since the folder is already set.
    const QString folder = !mInitialDir.isEmpty() ? mInitialDir
                           : name.isAbsolute()    ? name.path()
                                                  : StartFolder(FolderKind());
    dialog.setDirectory(folder);
    if (!mFileName.isEmpty())
        dialog.selectFile(name.fileName());
}

bool TFileDialog::Acceptable(const QString& chosen) const
{
    const QFileInfo file(chosen);
    const QString title = Title();
    // isFile also rejects a folder or a name that does not exist; after the warning, Run reopens
    // the dialog.
    if (mKind == EKind::Open && (mOptions & ofFileMustExist) != 0 && !file.isFile()) {
        MessageBox(mOwner,
                   (chosen + QStringLiteral("\n找不到文件。\n请检查文件名是否正确，然后重试。")).toStdString(),
                   title.toStdString(), MB_OK | MB_ICONWARNING);
        return false;
    }
    if (mKind == EKind::Save && (mOptions & ofOverwritePrompt) != 0 && file.exists()) {
        // MB_DEFBUTTON2 makes No the default, and only Yes accepts; without the option, an
        // existing file is taken without asking.
        return MessageBox(mOwner, (chosen + QStringLiteral(" 已存在。\n要替换它吗?")).toStdString(),
                          title.toStdString(), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
    }
    return true;
}

} // namespace Qvt::Ui
