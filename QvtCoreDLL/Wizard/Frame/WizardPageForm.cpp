/*
 * Builds the shared page layout and wires its buttons to the overridable click handlers, bridging
 * Qt events to the page protocol. Key presses and mouse moves feed the run's random pool, but only
 * when the page is attached and the context has a pool. Escape reaches the controller's
 * CloseRequested only while a run is under way. The window colour is copied again from the
 * application palette on style and palette changes, with a flag that ignores the palette change
 * its own setPalette sends.
 */
#include "QvtCoreDLL/Wizard/Frame/WizardPageForm.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>

#include <algorithm>
#include <vector>

#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardController.h"
#include "Shared/Cipher/RandomPool.h"

namespace Qvt {
namespace {

QPushButton* NewPageButton(QWidget* parent, const char* name, const QString& text, int x)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    // All buttons share one row at y 289, each 80 by 25, below the separator at y 278; x picks the
    // column.
    button->setGeometry(x, 289, 80, 25);
    return button;
}

} // namespace

TWizardPageForm::TWizardPageForm(const char* objectName, const QString& caption, const SWizardServices& services,
                                 bool lastPage)
    : Ui::TForm(nullptr, objectName, kWidth, kHeight), mServices(services)
{
    setWindowTitle(caption);

    Memo1 = new QGroupBox(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(8, 4, 411, 110);
    lblDescription = new QLabel(Memo1);
    lblDescription->setObjectName(QStringLiteral("lblDescription"));
    lblDescription->setGeometry(12, 10, 387, 94);
    lblDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblDescription->setWordWrap(true);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(8, 278, 411, 2);

    btnHelp = NewPageButton(this, "btnHelp", QStringLiteral("帮助(&H)"), 8);
    btnPrior = NewPageButton(this, "btnPrior", QStringLiteral("上一步(&B)"), 163);
    // Exactly one of btnFinish and btnNext is made. The other stays null, which UpdateButtons and
    // FocusFirstControl test for.
    QPushButton* forward = lastPage ? (btnFinish = NewPageButton(this, "btnFinish", QStringLiteral("完成(&F)"), 251))
                                    : (btnNext = NewPageButton(this, "btnNext", QStringLiteral("下一步(&N)"), 251));
    btnCancel = NewPageButton(this, "btnCancel", QStringLiteral("取消(&C)"), 339);
    SetDefaultButton(forward);

    QObject::connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
    QObject::connect(btnPrior, &QPushButton::clicked, this, [this] { btnPriorClick(); });
    if (lastPage)
        QObject::connect(btnFinish, &QPushButton::clicked, this, [this] { btnFinishClick(); });
    else
        QObject::connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
    QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

    setMouseTracking(true);
    ApplyPageColour();
}

QString QStringFromHostPath(const std::string& path)
{
    // QFile::decodeName reads the bytes in the local file-name encoding; HostPathFromQString
    // inverts it through encodeName.
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string HostPathFromQString(const QString& text)
{
    return QFile::encodeName(text).toStdString();
}

QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, const QRect& where)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(where);
    return label;
}

void TWizardPageForm::SetDescription(const QString& text)
{
    lblDescription->setText(text);
}

void TWizardPageForm::InitializeThisPage()
{
    CWizardPage::InitializeThisPage();
    // Key preview is turned on each time the page is about to be shown. The buttons are then set
    // from which pages currently take part.
    SetKeyPreview(true);
    UpdateButtons();
}

std::string TWizardPageForm::Caption() const
{
    return windowTitle().toStdString();
}

void TWizardPageForm::UpdateButtons()
{
    // Finish is never disabled here. Prior and Next follow the controller's search, so a page
    // whose neighbours all decline gets disabled buttons.
    btnPrior->setEnabled(ExistsPriorPage());
    if (btnNext != nullptr)
        btnNext->setEnabled(ExistsNextPage());
}

void TWizardPageForm::FocusFirstControl()
{
    // The page's own controls were made after the buttons; they go first.
    QPushButton* forward = btnNext != nullptr ? btnNext : btnFinish;
    const QWidget* buttons[] = {btnHelp, btnPrior, forward, btnCancel};
    std::vector<QWidget*> order;
    // Walks the focus chain once around, back to the form. It collects, in chain order, the form's
    // descendants that accept Tab focus and are not one of the four buttons.
    for (QWidget* widget = nextInFocusChain(); widget != this; widget = widget->nextInFocusChain()) {
        if (isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) &&
            std::find(std::begin(buttons), std::end(buttons), widget) == std::end(buttons))
            order.push_back(widget);
    }
    const auto firstControl = std::find_if(order.begin(), order.end(), [this](const QWidget* widget) {
        return widget->isVisibleTo(this) && widget->isEnabled();
    });
    // Hidden or disabled controls keep their place in the tab order; they are only passed over for
    // the initial focus.
    QWidget* first = firstControl != order.end() ? *firstControl : forward->isEnabled() ? forward : btnCancel;
    // The buttons go last, in the order Help, Prior, forward, Cancel. The consecutive setTabOrder
    // calls then chain every widget after the one before it.
    order.insert(order.end(), {btnHelp, btnPrior, forward, btnCancel});
    for (size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    first->setFocus(Qt::TabFocusReason);
}

void TWizardPageForm::btnHelpClick()
{
    mServices.help.ShowHelpTopic(mHelpTopic);
}

void TWizardPageForm::FormKeyDown(QKeyEvent* key)
{
    // When nativeVirtualKey is 0, the Qt key code is stirred instead. The memory disk and the
    // wiper have no pool, so nothing is stirred for them.
    if (IsInitialized() && mWizardContext->randomPool != nullptr)
        mWizardContext->randomPool->Stir(key->nativeVirtualKey() != 0 ? key->nativeVirtualKey()
                                                                      : static_cast<uint32_t>(key->key()));
}

void TWizardPageForm::mouseMoveEvent(QMouseEvent* event)
{
    if (IsInitialized() && mWizardContext->randomPool != nullptr)
        mWizardContext->randomPool->StirWithCursorPos();
    // The base handler still runs after the stirring.
    Ui::TForm::mouseMoveEvent(event);
}

bool TWizardPageForm::event(QEvent* event)
{
    // The base handler runs first and its answer is returned unchanged; the colour refresh does
    // not affect it.
    const bool handled = Ui::TForm::event(event);
    // The page's own window colour hides the application's from it, so a
    // change of the application's palette is watched here, before Qt
    // resolves it away.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::ApplicationPaletteChange ||
        event->type() == QEvent::PaletteChange)
        ApplyPageColour();
    return handled;
}

void TWizardPageForm::reject()
{
    // The base reject is never called, so the window closes only through the controller. Before
    // attachment or outside Execute, Escape does nothing.
    if (IsInitialized() && mWizardContext->wizardMainForm != nullptr && Frame().Running())
        Frame().CloseRequested();
}

void TWizardPageForm::ApplyPageColour()
{
    // Setting the palette sends a palette change of its own.
    if (mApplyingColour)
        return;
    mApplyingColour = true;
    QPalette colours = palette();
    // Only the Window role is copied from the application; the page's other palette roles stay as
    // they are.
    colours.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
    setPalette(colours);
    // Without auto-fill the form would not paint the Window colour behind its children.
    setAutoFillBackground(true);
    mApplyingColour = false;
}

} // namespace Qvt
