/*
 * Answers HtmlHelpA calls with a Qt window showing HTML pages from the folder named by the help
 * path. HtmlHelpA records each call while a CHtmlHelpRecorder lives, then runs Show through
 * Synchronize. Show splits the path, gets the single window from Window, opens a page, optionally
 * searches it, and presents the window. CHelpBrowser checks every navigation and resource against
 * its folder.
 */
#include "Platform/Ui/HtmlHelp.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <mutex>
#include <string_view>

#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/Form.h"
#include "Platform/Ui/Synchronize.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/WindowPlacement.h"

namespace Qvt::Ui {
namespace {

// gRecordLock guards gRecord, which is non-null only while a CHtmlHelpRecorder lives.
std::mutex gRecordLock;
std::vector<SHtmlHelpCall>* gRecord = nullptr;

QString FromCp936(std::string_view text)
{
    std::string utf8;
    // A failed conversion gives an empty text rather than a partial one.
    if (Text::Utf8FromCp936ForDisplay(text, utf8).IsError())
        return {};
    return QString::fromStdString(utf8);
}

// A browser that shows only files inside its help folder: links and images
// elsewhere, on the network or outside the folder, load nothing.
class CHelpBrowser final : public QTextBrowser {
public:
    explicit CHelpBrowser(QWidget* parent) : QTextBrowser(parent)
    {
        setObjectName(QStringLiteral("browser"));
        setOpenExternalLinks(false);
        setOpenLinks(true);
    }

    void SetFolder(const QString& folder)
    {
        const QFileInfo info(folder);
        // Canonical, so symbolic links and ".." are resolved before the prefix test in Allowed; a
        // path that is not a folder empties mFolder, which rejects every page.
        mFolder = info.isDir() ? info.canonicalFilePath() : QString();
    }

    // The page's URL when it is a file inside the folder; empty otherwise.
    QUrl Allowed(const QUrl& url) const
    {
        if (mFolder.isEmpty() || !url.isLocalFile())
            return {};
        const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
        // The trailing separator keeps "/help2/a.htm" from passing for folder "/help". A missing
        // file has an empty canonical path and fails too.
        if (path.isEmpty() || !path.startsWith(mFolder + QLatin1Char('/')))
            return {};
        QUrl allowed = QUrl::fromLocalFile(path);
        // fromLocalFile carries no fragment, so the anchor is copied back and a link to "#part"
        // still scrolls.
        allowed.setFragment(url.fragment());
        return allowed;
    }

    void ShowPage(const QString& page)
    {
        const QUrl url = mFolder.isEmpty() ? QUrl() : QUrl::fromLocalFile(QDir(mFolder).filePath(page));
        // A rejected page clears the view and its history, so the previous page does not stay on
        // screen under the new request.
        if (Allowed(url).isEmpty()) {
            Empty();
            return;
        }
        setSource(url);
    }

    QVariant loadResource(int type, const QUrl& name) override
    {
        // Names are resolved against the current page, so "img/a.png" in "/help/x/p.htm" is
        // checked as "/help/x/img/a.png"; an empty QVariant loads nothing.
        const QUrl allowed = Allowed(source().resolved(name));
        if (allowed.isEmpty())
            return {};
        return QTextBrowser::loadResource(type, allowed);
    }

protected:
    void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override
    {
        const QUrl allowed = Allowed(source().resolved(name));
        if (allowed.isEmpty())
            return;
        QTextBrowser::doSetSource(allowed, type);
    }

private:
    void Empty()
    {
        clearHistory();
        clear();
    }

    QString mFolder;
};

// The one help window of the process.
class CHelpWindow final : public QWidget {
public:
    CHelpWindow()
    {
        setObjectName(QStringLiteral("frmHelp"));
        setFont(FormFont());
        setWindowTitle(QStringLiteral("Ormavel 帮助"));
        resize(640, 480);

        mFind = new QLineEdit(this);
        mFind->setObjectName(QStringLiteral("edtFind"));
        auto* findButton = new QPushButton(QStringLiteral("查找(&F)"), this);
        findButton->setObjectName(QStringLiteral("btnFind"));
        mBrowser = new CHelpBrowser(this);

        auto* findRow = new QHBoxLayout;
        findRow->addWidget(mFind);
        findRow->addWidget(findButton);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(findRow);
        layout->addWidget(mBrowser);

        QObject::connect(findButton, &QPushButton::clicked, this, [this] { FindNext(); });
        QObject::connect(mFind, &QLineEdit::returnPressed, this, [this] { FindNext(); });
    }

    void Open(const QString& folder, const QString& page)
    {
        mBrowser->SetFolder(folder);
        mBrowser->ShowPage(page);
    }

    // Selects the first place of `text` in the page shown and scrolls to it.
    void FindFromStart(const QString& text)
    {
        mFind->setText(text);
        mBrowser->moveCursor(QTextCursor::Start);
        if (!text.isEmpty())
            mBrowser->find(text);
    }

    void Present()
    {
        // Centred over the main window only the first time, so a place the user moved it to is
        // kept.
        if (!mPlaced) {
            CenterOverMainWindow(*this);
            mPlaced = true;
        }
        show();
        raise();
        activateWindow();
    }

private:
    void FindNext()
    {
        // find searches on from the cursor; when nothing is left, the search restarts from the
        // top, wrapping round.
        if (!mBrowser->find(mFind->text()))
            FindFromStart(mFind->text());
    }

    QLineEdit* mFind;
    CHelpBrowser* mBrowser;
    bool mPlaced = false;
};

QPointer<CHelpWindow> gWindow;

CHelpWindow& Window()
{
    if (!gWindow) {
        gWindow = new CHelpWindow;
        // The QPointer reads null once the window is deleted, so this deletion does nothing when
        // HH_CLOSE_ALL already removed the window.
        AtApplicationExit([] { delete gWindow.data(); });
    }
    return *gWindow;
}

// The help folder and the page named after "::" (without its leading
// separator), both as the window wants them.
void SplitHelpPath(std::string_view file, QString& folder, QString& page)
{
    // Example: "…::\pages\a.htm" gives the page "pages/a.htm"; without "::" the whole text is the
    // folder and the page stays empty, and a folder that fails conversion is empty, so the browser
    // shows nothing.
    const size_t separator = file.find("::");
    std::string host;
    const std::string_view windowsFolder = file.substr(0, separator);
    folder = Text::HostPathFromWindows(windowsFolder, host).IsntError() ? QString::fromStdString(host) : QString();
    page.clear();
    if (separator != std::string_view::npos) {
        page = FromCp936(file.substr(separator + 2));
        page.replace(QLatin1Char('\\'), QLatin1Char('/'));
        while (page.startsWith(QLatin1Char('/')))
            page.remove(0, 1);
    }
}

bool Show(std::string_view file, UINT command, uintptr_t data)
{
    // Handled before the path is split, and without creating a window.
    if (command == HH_CLOSE_ALL) {
        delete gWindow.data();
        return true;
    }
    QString folder, page;
    SplitHelpPath(file, folder, page);
    switch (command) {
    case HH_DISPLAY_TOPIC:
        Window().Open(folder, page.isEmpty() ? QString::fromLatin1(kHelpContentsPage) : page);
        break;
    case HH_DISPLAY_TOC:
        Window().Open(folder, QString::fromLatin1(kHelpContentsPage));
        break;
    case HH_DISPLAY_INDEX:
        Window().Open(folder, QString::fromLatin1(kHelpIndexPage));
        // For the index, data is a CP936 keyword string, which is searched for in the index page.
        if (data != 0)
            Window().FindFromStart(FromCp936(reinterpret_cast<const char*>(data)));
        break;
    case HH_DISPLAY_SEARCH: {
        // For a search, data points to an HH_FTS_QUERY; a null query or query text opens the
        // contents page with the cursor at its start.
        const auto* query = reinterpret_cast<const HH_FTS_QUERY*>(data);
        Window().Open(folder, QString::fromLatin1(kHelpContentsPage));
        Window().FindFromStart(query != nullptr && query->pszSearchQuery != nullptr ? FromCp936(query->pszSearchQuery)
                                                                                    : QString());
        break;
    }
    default:
        // Unknown commands return false before any window is created or shown.
        return false;
    }
    Window().Present();
    return true;
}

void Record(const char* file, UINT command, uintptr_t data)
{
    std::lock_guard lock(gRecordLock);
    if (gRecord == nullptr)
        return;
    // Only the index keyword or the search text is kept, as passed; other commands record an empty
    // text.
    std::string text;
    if (command == HH_DISPLAY_INDEX && data != 0)
        text = reinterpret_cast<const char*>(data);
    const auto* query = reinterpret_cast<const HH_FTS_QUERY*>(data);
    if (command == HH_DISPLAY_SEARCH && query != nullptr && query->pszSearchQuery != nullptr)
        text = query->pszSearchQuery;
    gRecord->push_back(SHtmlHelpCall{file != nullptr ? file : "", command, std::move(text)});
}

} // namespace

bool HtmlHelpA(const char* file, UINT command, uintptr_t data)
{
    // Recorded before the application check, so calls are captured even without an application.
    Record(file, command, data);
    if (Application() == nullptr)
        return false;
    bool shown = false;
    Synchronize([&] { shown = Show(file != nullptr ? file : "", command, data); });
    return shown;
}

CHtmlHelpRecorder::CHtmlHelpRecorder()
{
    std::lock_guard lock(gRecordLock);
    gRecord = new std::vector<SHtmlHelpCall>;
}

CHtmlHelpRecorder::~CHtmlHelpRecorder()
{
    std::lock_guard lock(gRecordLock);
    delete gRecord;
    gRecord = nullptr;
}

std::vector<SHtmlHelpCall> CHtmlHelpRecorder::Calls() const
{
    std::lock_guard lock(gRecordLock);
    // A copy taken under the lock, so the caller's list does not change as more calls arrive.
    return *gRecord;
}

QWidget* HelpWindow()
{
    return gWindow.data();
}

} // namespace Qvt::Ui
