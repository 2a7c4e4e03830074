#pragma once
// CMyEdit: a single-line field that lets the user type only a signed decimal
// number (digits, one leading '-', one decimal point). It filters keystrokes
// only; converting and range-checking the text belongs to the page.
#include <QLineEdit>

class CMyEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CMyEdit(QWidget* pParent = nullptr);

    // The decimal point of the thread's numeric locale ('.' once start-up has
    // set LC_NUMERIC to "C"), as taken at the last keystroke.
    char GetDecimalPoint() const { return m_chDecimalPoint; }

    // True when a typed character would reach the field with this text and
    // caret index (0 = before the first character). The decimal point is the
    // locale's; a refused point moves nothing here (see keyPressEvent).
    static bool AcceptsChar(QChar ch, const QString& strText, int nCaret, char chDecimalPoint);

protected:
    void keyPressEvent(QKeyEvent* pEvent) override;

private:
    int m_nCaretX = 0; // caret position in pixels, as last taken
    int m_nCaretY = 0;
    int m_nCaretChar = 0; // index of the character at the caret
    char m_chDecimalPoint = '.';
};
