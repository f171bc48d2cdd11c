/*
 * Keeps a passphrase as code page 936 bytes in a CSecureString while drawing only bullets, with
 * character positions (cursor, anchor, length, scroll) kept apart from byte positions. Key presses
 * go through keyPressEvent to TypeCharacter or DeleteCharacters, and both find bytes by walking
 * the secret through ByteOffset. Mouse presses, drags and double clicks only move the cursor and
 * anchor through MoveCursor. Every edit ends in Changed, which repaints and calls OnChange.
 * paintEvent recomputes the scroll from the cursor on each paint, and a basic timer started by
 * RestartBlink toggles the cursor while the edit has focus.
 */
#include "Platform/Ui/PasswordEdit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <array>
#include <mutex>

#include "Base/QvtMemory.h"
#include "Platform/Text/Cp936.h"

namespace Qvt::Ui {
namespace {

constexpr char16_t kBullet = u'\u25CF';
// Pixels between the frame and the bullets on the left and right sides.
constexpr int kMargin = 2;

QString Bullets(int count)
{
    return QString(count, QChar(kBullet));
}

// UTF-8 of one code point; the length, 0 for a surrogate or a value past
// U+10FFFF.
size_t EncodeUtf8(char32_t c, std::array<char, 4>& out)
{
    // For example, U+20AC falls in the three-byte branch and gives E2 82 AC.
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    // Surrogates are checked only after the one- and two-byte ranges, which cannot hold them.
    if (c >= 0xD800 && c <= 0xDFFF)
        return 0;
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    if (c > 0x10FFFF)
        return 0;
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// What assistive tools see: an editable password field whose value is
// bullets.
class CPasswordEditAccessible final : public QAccessibleWidget {
public:
    explicit CPasswordEditAccessible(CPasswordEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    QString text(QAccessible::Text kind) const override
    {
        // The value is one bullet per typed character, so a screen reader learns the length and
        // never the text.
        if (kind == QAccessible::Value)
            return Bullets(static_cast<const CPasswordEdit*>(widget())->Length());
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.passwordEdit = true;
        s.editable = true;
        return s;
    }
};

QAccessibleInterface* PasswordEditAccessibleFactory(const QString&, QObject* object)
{
    // Any other object gets null, so Qt goes on to its other factories for it.
    if (auto* edit = dynamic_cast<CPasswordEdit*>(object))
        return new CPasswordEditAccessible(edit);
    return nullptr;
}

// Keys the edit takes and ignores: the clipboard and undo never see a
// passphrase.
bool IsRefusedEditKey(QKeyEvent* event)
{
    // These keys are accepted and swallowed by keyPressEvent, so they reach neither the edit nor
    // its parent.
    static constexpr QKeySequence::StandardKey kRefused[] = {
        QKeySequence::Copy, QKeySequence::Cut,  QKeySequence::Paste,
        QKeySequence::Undo, QKeySequence::Redo, QKeySequence::DeleteStartOfWord,
    };
    for (QKeySequence::StandardKey key : kRefused) {
        if (event->matches(key))
            return true;
    }
    return false;
}

} // namespace

CPasswordEdit::CPasswordEdit(QWidget* parent) : QWidget(parent)
{
    static std::once_flag accessibleFactory;
    // The factory is process-wide, so it is installed once for all edits, however many are
    // created.
    std::call_once(accessibleFactory, [] { QAccessible::installFactory(&PasswordEditAccessibleFactory); });
    setFocusPolicy(Qt::StrongFocus);
    // With input methods off, together with inputMethodEvent and inputMethodQuery below, no
    // composed text reaches the edit.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // Without key compression each key press arrives as its own event, though keyPressEvent still
    // walks every character of a text.
    setAttribute(Qt::WA_KeyCompression, false);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setAcceptDrops(false);
    setCursor(Qt::IBeamCursor);
    setBackgroundRole(QPalette::Base);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

CPasswordEdit::~CPasswordEdit()
{
    // Wipes the bytes before the edit goes away.
    mSecret.Clear();
}

void CPasswordEdit::Clear()
{
    const bool hadText = mLength != 0;
    mSecret.Clear();
    mLength = mCursor = mAnchor = mScroll = 0;
    update();
    // OnChange fires only when something was actually deleted; clearing an empty edit is silent.
    if (hadText)
        Changed();
}

CSecureString::LONG CPasswordEdit::ByteOffset(int index) const
{
    CSecureString::LONG offset = 0;
    // This walks from the first byte on every call, because one- and two-byte characters are
    // mixed. For example, with "a" and then a two-byte character, ByteOffset(2) is 1 + 2 = 3.
    for (int i = 0; i < index; ++i) {
        const auto lead = static_cast<uint8_t>(mSecret.GetAt(offset));
        offset += Text::IsCp936LeadByte(lead) ? 2 : 1;
    }
    return offset;
}

bool CPasswordEdit::TypeCharacter(char32_t character)
{
    // Control characters and DEL are refused before anything is encoded.
    if (character < 0x20 || character == 0x7F)
        return false;
    std::array<char, 4> utf8{};
    std::array<char, 2> bytes{};
    size_t count = 0;
    const size_t utf8Length = EncodeUtf8(character, utf8);
    const bool encoded = utf8Length != 0 &&
                         Text::Cp936FromUtf8(std::string_view(utf8.data(), utf8Length), bytes, count).IsntError();
    bool typed = false;
    if (encoded) {
        // Typing over a selection deletes it first, so the limits below are checked against the
        // text without it.
        if (HasSelection())
            DeleteCharacters(SelectionStart(), SelectionEnd());
        // Both limits are checked: characters against mMaxLength and bytes against mMaxBytes. For
        // example, with mMaxBytes 8 and 7 bytes held, a one-byte character fits and a two-byte one
        // is refused.
        const bool fits = (mMaxLength == 0 || mLength < mMaxLength) &&
                          (mMaxBytes == 0 || mSecret.Length() + count <= static_cast<uint32_t>(mMaxBytes));
        if (fits) {
            const CSecureString::LONG at = ByteOffset(mCursor);
            typed = mSecret.InsertChar(at - 1, bytes[0]).IsntError();
            if (typed && count == 2 && mSecret.InsertChar(at, bytes[1]).IsError()) {
                mSecret.DeleteChar(at);
                typed = false;
            }
        }
    }
    // Both scratch buffers are wiped on every path, whether the character was typed or refused.
    WipeMemory(utf8.data(), utf8.size());
    WipeMemory(bytes.data(), bytes.size());
    // A refused character leaves the length, cursor and anchor as they were.
    if (!typed)
        return false;
    ++mLength;
    mAnchor = ++mCursor;
    return true;
}

void CPasswordEdit::DeleteCharacters(int from, int to)
{
    if (from >= to)
        return;
    const CSecureString::LONG begin = ByteOffset(from);
    const CSecureString::LONG end = ByteOffset(to);
    // Each deletion at `begin` shifts the later bytes down, so deleting end - begin times there
    // removes the whole range.
    for (CSecureString::LONG i = begin; i < end; ++i)
        mSecret.DeleteChar(begin);
    mLength -= to - from;
    mCursor = mAnchor = from;
}

void CPasswordEdit::MoveCursor(int position, bool extend)
{
    // The position is clamped, so Left at position 0 stays at 0.
    mCursor = std::clamp(position, 0, mLength);
    if (!extend)
        mAnchor = mCursor;
    RestartBlink();
    update();
}

void CPasswordEdit::Changed()
{
    update();
    if (OnChange)
        OnChange();
}

void CPasswordEdit::keyPressEvent(QKeyEvent* event)
{
    // Refused keys are accepted rather than ignored, so a parent cannot act on them either.
    if (IsRefusedEditKey(event)) {
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        mAnchor = 0;
        MoveCursor(mLength, true);
        return;
    }
    const bool extend = (event->modifiers() & Qt::ShiftModifier) != 0;
    switch (event->key()) {
    case Qt::Key_Left:
        // With a selection and no Shift, Left and Right collapse the selection to its near edge
        // instead of stepping.
        MoveCursor(HasSelection() && !extend ? SelectionStart() : mCursor - 1, extend);
        return;
    case Qt::Key_Right:
        MoveCursor(HasSelection() && !extend ? SelectionEnd() : mCursor + 1, extend);
        return;
    case Qt::Key_Home:
        MoveCursor(0, extend);
        return;
    case Qt::Key_End:
        MoveCursor(mLength, extend);
        return;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (HasSelection())
            DeleteCharacters(SelectionStart(), SelectionEnd());
        else if (event->key() == Qt::Key_Backspace && mCursor > 0)
            DeleteCharacters(mCursor - 1, mCursor);
        else if (event->key() == Qt::Key_Delete && mCursor < mLength)
            DeleteCharacters(mCursor, mCursor + 1);
        else
            return;
        RestartBlink();
        Changed();
        return;
    default:
        break;
    }
    const QString text = event->text();
    // Text typed with Ctrl, Alt or Meta is ignored so that shortcuts reach the parent.
    if (text.isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ||
        !text.front().isPrint()) {
        event->ignore();
        return;
    }
    // Walked in place: a converted copy of the text would be freed unwiped.
    bool changed = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t character = text[i].unicode();
        // A surrogate pair is joined into one code point; a lone surrogate goes on as it is, and
        // EncodeUtf8 refuses it.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            character = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (TypeCharacter(character))
            changed = true;
        else
            QApplication::beep();
    }
    if (changed) {
        RestartBlink();
        Changed();
    }
}

void CPasswordEdit::inputMethodEvent(QInputMethodEvent* event)
{
    event->ignore();
}

QVariant CPasswordEdit::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImEnabled)
        return false;
    return QVariant();
}

QRect CPasswordEdit::TextRect() const
{
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    return rect().adjusted(frame + kMargin, frame, -frame - kMargin, -frame);
}

int CPasswordEdit::BulletWidth() const
{
    // It is at least 1, so CharacterAt never divides by zero.
    return std::max(1, fontMetrics().horizontalAdvance(QChar(kBullet)));
}

int CPasswordEdit::CharacterAt(int x) const
{
    const int offset = x - TextRect().left() + mScroll;
    // Adding half a bullet rounds to the nearest boundary. For example, with 8-pixel bullets an
    // offset of 13 gives (13 + 4) / 8 = 2.
    return std::clamp((offset + BulletWidth() / 2) / BulletWidth(), 0, mLength);
}

void CPasswordEdit::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.rect = rect();
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);

    const QRect area = TextRect();
    const int bullet = BulletWidth();
    // Keep the cursor in view.
    const int cursorX = mCursor * bullet;
    // For example, with a 100-pixel area, 8-pixel bullets and the cursor at 15, cursorX is 120 and
    // the scroll becomes 21.
    if (cursorX - mScroll > area.width() - 1)
        mScroll = cursorX - area.width() + 1;
    if (cursorX < mScroll)
        mScroll = cursorX;
    // The scroll is clamped so that it never shows empty space after the last bullet and never
    // goes below 0.
    mScroll = std::max(0, std::min(mScroll, mLength * bullet - area.width() + 1));

    painter.setClipRect(area);
    const int left = area.left() - mScroll;
    const QPalette& pal = palette();
    if (HasSelection()) {
        const QRect selection(left + SelectionStart() * bullet, area.top(), (SelectionEnd() - SelectionStart()) * bullet,
                              area.height());
        painter.fillRect(selection, pal.brush(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));
    }
    painter.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(QRect(left, area.top(), mLength * bullet + 1, area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     Bullets(mLength));
    // The cursor is drawn only in the blink's visible phase and only while the edit has focus.
    if (mCursorShown && hasFocus()) {
        const int x = left + cursorX;
        painter.drawLine(x, area.top() + 2, x, area.bottom() - 2);
    }
}

void CPasswordEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    // Shift with a click extends the selection from the anchor.
    MoveCursor(CharacterAt(event->position().toPoint().x()), (event->modifiers() & Qt::ShiftModifier) != 0);
}

void CPasswordEdit::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        MoveCursor(CharacterAt(event->position().toPoint().x()), true);
}

void CPasswordEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A double click selects everything, because bullets give no word boundaries.
    mAnchor = 0;
    MoveCursor(mLength, true);
}

void CPasswordEdit::focusInEvent(QFocusEvent* event)
{
    RestartBlink();
    QWidget::focusInEvent(event);
}

void CPasswordEdit::focusOutEvent(QFocusEvent* event)
{
    mBlink.stop();
    // Without focus the cursor stays hidden until RestartBlink shows it again.
    mCursorShown = false;
    update();
    QWidget::focusOutEvent(event);
}

void CPasswordEdit::timerEvent(QTimerEvent* event)
{
    // Timers other than the blink go to the base class.
    if (event->timerId() != mBlink.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    mCursorShown = !mCursorShown;
    update();
}

void CPasswordEdit::RestartBlink()
{
    mCursorShown = true;
    // Each tick toggles the cursor, so for example a 1000 ms flash time gives 500 ms ticks. With
    // no focus or a zero flash time, no timer starts and the cursor stays shown.
    const int interval = QApplication::cursorFlashTime() / 2;
    if (hasFocus() && interval > 0)
        mBlink.start(interval, this);
    update();
}

QSize CPasswordEdit::sizeHint() const
{
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    // The hint is seventeen 'x' widths wide plus frame and margins on both sides.
    return QSize(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 17 + 2 * (frame + kMargin),
                 fontMetrics().height() + 2 * frame + 4);
}

QSize CPasswordEdit::minimumSizeHint() const
{
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    // At the least the edit is two bullets wide.
    return QSize(BulletWidth() * 2 + 2 * (frame + kMargin), fontMetrics().height() + 2 * frame);
}

} // namespace Qvt::Ui
