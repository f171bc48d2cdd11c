// The passphrase edit: a control of our own in place of a password-style
// line edit, whose text copies Qt frees unwiped. Each typed character goes
// straight into a CSecureString as its code page 936 bytes; the control shows
// one bullet per character and keeps no other copy. It takes no clipboard,
// drag, undo or input method, and refuses a character the code page cannot
// hold and any character past its maximum length. Everything it exposes as
// text (painting, accessibility) is bullets.
#pragma once

#include <QBasicTimer>
#include <QWidget>

#include <functional>

#include "Base/SecureString.h"

namespace Qvt::Ui {

class CPasswordEdit : public QWidget {
public:
    explicit CPasswordEdit(QWidget* parent = nullptr);
    ~CPasswordEdit() override;

    // Characters the edit takes at most; 0 is no limit.
    void SetMaxLength(int characters) { mMaxLength = characters; }
    int MaxLength() const { return mMaxLength; }
    // Code page 936 bytes the edit takes at most; 0 is no limit. A character
    // whose bytes would pass it is refused.
    void SetMaxBytes(int bytes) { mMaxBytes = bytes; }

    // The number of characters typed.
    int Length() const { return mLength; }
    // What was typed, as masked code page 936 bytes.
    const CSecureString& Secret() const { return mSecret; }
    // Deletes every character (each wiped).
    void Clear();

    // Called after every change of the text, as the class library's OnChange.
    std::function<void()> OnChange;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // Types one character at the cursor, over the selection; false when it
    // is refused.
    bool TypeCharacter(char32_t character);
    // Deletes characters [from, to).
    void DeleteCharacters(int from, int to);
    // The byte index in the secret where character `index` starts.
    CSecureString::LONG ByteOffset(int index) const;

    bool HasSelection() const { return mAnchor != mCursor; }
    int SelectionStart() const { return std::min(mAnchor, mCursor); }
    int SelectionEnd() const { return std::max(mAnchor, mCursor); }
    void MoveCursor(int position, bool extend);
    void Changed();

    QRect TextRect() const;
    int BulletWidth() const;
    int CharacterAt(int x) const;
    void RestartBlink();

    CSecureString mSecret;
    int mLength = 0;
    int mCursor = 0;
    int mAnchor = 0;
    int mMaxLength = 0;
    int mMaxBytes = 0;
    int mScroll = 0;
    bool mCursorShown = false;
    QBasicTimer mBlink;
};

} // namespace Qvt::Ui
