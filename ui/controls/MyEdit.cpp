#include "ui/controls/MyEdit.h"

#include <QKeyEvent>
#include <clocale>

CMyEdit::CMyEdit(QWidget* pParent) : QLineEdit(pParent) {}

bool CMyEdit::AcceptsChar(QChar ch, const QString& strText, int nCaret, char chDecimalPoint) {
    if (ch == QChar(8) || (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')))
        return true;
    if (ch == QLatin1Char('-'))
        return nCaret == 0 && !strText.startsWith(QLatin1Char('-'));
    if (ch == QLatin1Char(chDecimalPoint))
        return !strText.contains(QLatin1Char(chDecimalPoint));
    return false;
}

void CMyEdit::keyPressEvent(QKeyEvent* pEvent) {
    const QString strTyped = pEvent->text();
    // Keys without a printable character (arrows, Delete, Home, End, Enter,
    // Tab, Ctrl shortcuts) keep the field's own handling.
    if (strTyped.size() != 1 || (strTyped[0].unicode() < 0x20 && strTyped[0].unicode() != 8) ||
        strTyped[0].unicode() == 0x7F ||
        (pEvent->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        QLineEdit::keyPressEvent(pEvent);
        return;
    }
    m_chDecimalPoint = '.';
    if (const std::lconv* pConv = std::localeconv();
        pConv && pConv->decimal_point && *pConv->decimal_point)
        m_chDecimalPoint = *pConv->decimal_point;

    // A selection is replaced by the typed character, so it is judged against
    // the text without the selection, with the caret where the selection began.
    QString strText = text();
    int nCaret = cursorPosition();
    if (hasSelectedText()) {
        nCaret = selectionStart();
        strText.remove(nCaret, selectedText().size());
    }
    const QRect rcCaret = cursorRect();
    m_nCaretX = rcCaret.x();
    m_nCaretY = rcCaret.y();
    m_nCaretChar = nCaret;

    const QChar ch = strTyped[0];
    if (AcceptsChar(ch, strText, nCaret, m_chDecimalPoint)) {
        QLineEdit::keyPressEvent(pEvent);
        return;
    }
    if (ch == QLatin1Char(m_chDecimalPoint)) {
        // A second point: the caret moves just after the one already there.
        const int nPoint = text().indexOf(QLatin1Char(m_chDecimalPoint));
        if (nPoint >= 0)
            setCursorPosition(nPoint + 1);
    }
    pEvent->accept();
}
