// The keystroke filter of the numeric field: only a signed decimal number can be typed.
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <clocale>

#include "ui/controls/MyEdit.h"

// Tests of the numeric field's keystroke filter. Each typed character is sent as a real key press
// and release, so the field judges the event, not a setText.
class CMyEditTest : public QObject {
    Q_OBJECT
private slots:
    // The checks that GetDecimalPoint is '.' run under this C numeric locale.
    void initTestCase() { std::setlocale(LC_NUMERIC, "C"); }
    void typing_data();
    void typing();
    void cyrillicLettersAreDropped();
    void editingKeysKeepWorking();
    void selectionIsReplacedByTheTypedCharacter();
};

namespace {
// A character typed as the keyboard delivers it: the key with its text.
void TypeChar(QWidget* pWidget, QChar ch) {
    // Characters outside ASCII, such as the Cyrillic letters, arrive with Qt::Key_unknown and only
    // their text, as a non-Latin keyboard layout would deliver them.
    const int nKey = ch.unicode() < 0x80 ? QKeySequence(QString(ch))[0].key() : Qt::Key_unknown;
    QKeyEvent press(QEvent::KeyPress, nKey, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(pWidget, &press);
    QKeyEvent release(QEvent::KeyRelease, nKey, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(pWidget, &release);
}
} // namespace

// Each row gives the text, caret, character typed, and the expected text and caret. A second point
// leaves the text as it is and puts the caret just after the existing point: "12.5" with the caret
// at 0 or at 4 ends at 3.
void CMyEditTest::typing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("caretAfter");

    QTest::newRow("minus at the start") << "12.5" << 0 << "-"
                                        << "-12.5" << 1;
    QTest::newRow("minus inside") << "12.5" << 2 << "-"
                                  << "12.5" << 2;
    QTest::newRow("minus at the end") << "12.5" << 4 << "-"
                                      << "12.5" << 4;
    QTest::newRow("second minus") << "-12.5" << 0 << "-"
                                  << "-12.5" << 0;
    QTest::newRow("point into 125") << "125" << 1 << "."
                                    << "1.25" << 2;
    QTest::newRow("point into empty") << "" << 0 << "."
                                      << "." << 1;
    QTest::newRow("second point at start") << "12.5" << 0 << "."
                                           << "12.5" << 3;
    QTest::newRow("second point at end") << "12.5" << 4 << "."
                                         << "12.5" << 3;
    QTest::newRow("digits") << "1" << 1 << "2"
                            << "12" << 2;
    QTest::newRow("letter") << "12" << 2 << "a"
                            << "12" << 2;
    QTest::newRow("letter e") << "12" << 2 << "e"
                              << "12" << 2;
    QTest::newRow("blank") << "12" << 1 << " "
                           << "12" << 1;
    QTest::newRow("plus") << "12" << 0 << "+"
                          << "12" << 0;
    QTest::newRow("comma") << "12" << 2 << ","
                           << "12" << 2;
    QTest::newRow("backspace") << "12.5" << 4 << "\b"
                               << "12." << 3;
}

void CMyEditTest::typing() {
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(QString, typed);
    QFETCH(QString, result);
    QFETCH(int, caretAfter);
    CMyEdit edit;
    edit.setText(text);
    edit.setCursorPosition(caret);
    // Backspace is sent as a key so that the edit handles it itself instead of receiving "\b" as
    // text.
    if (typed == QStringLiteral("\b"))
        QTest::keyClick(&edit, Qt::Key_Backspace);
    else
        TypeChar(&edit, typed[0]);
    QCOMPARE(edit.text(), result);
    QCOMPARE(edit.cursorPosition(), caretAfter);
    QCOMPARE(edit.GetDecimalPoint(), '.');
}

void CMyEditTest::cyrillicLettersAreDropped() {
    CMyEdit edit;
    edit.setText(QStringLiteral("5"));
    edit.setCursorPosition(1);
    // Lower and upper case, and letters whose code's low byte is a digit or '.' / '-'.
    for (char16_t ch : {u'ж', u'Ж', u'а', u'я', u'Ё', char16_t(0x0430), char16_t(0x0431),
                        char16_t(0x042E), char16_t(0x042D), char16_t(0x0130)})
        TypeChar(&edit, QChar(ch));
    QCOMPARE(edit.text(), QStringLiteral("5"));
}

void CMyEditTest::editingKeysKeepWorking() {
    CMyEdit edit;
    edit.setText(QStringLiteral("-1.5"));
    edit.setCursorPosition(4);
    QTest::keyClick(&edit, Qt::Key_Home);
    QCOMPARE(edit.cursorPosition(), 0);
    QTest::keyClick(&edit, Qt::Key_Delete);
    QCOMPARE(edit.text(), QStringLiteral("1.5"));
    QTest::keyClick(&edit, Qt::Key_End);
    QTest::keyClick(&edit, Qt::Key_Left);
    // End and then Left on "1.5" puts the caret at 2.
    QCOMPARE(edit.cursorPosition(), 2);
    // Pasting is not filtered; the page judges the text when the field is left.
    edit.selectAll();
    edit.insert(QStringLiteral("abc"));
    QCOMPARE(edit.text(), QStringLiteral("abc"));
}

void CMyEditTest::selectionIsReplacedByTheTypedCharacter() {
    CMyEdit edit;
    // The whole "12.5" selected: a minus replaces it, as does a point.
    edit.setText(QStringLiteral("12.5"));
    edit.selectAll();
    TypeChar(&edit, QLatin1Char('-'));
    // With everything selected a minus is accepted, since replacing the selection leaves no number
    // before it.
    QCOMPARE(edit.text(), QStringLiteral("-"));
    edit.setText(QStringLiteral("12.5"));
    edit.setSelection(2, 2); // ".5"
    TypeChar(&edit, QLatin1Char('.'));
    QCOMPARE(edit.text(), QStringLiteral("12."));
    // A selection that keeps the point still refuses a second one.
    edit.setText(QStringLiteral("12.5"));
    edit.setSelection(0, 2); // "12"
    TypeChar(&edit, QLatin1Char('.'));
    // Replacing "12" would keep ".5", which already has a point, so the point is refused and the
    // text stays.
    QCOMPARE(edit.text(), QStringLiteral("12.5"));
}

QTEST_MAIN(CMyEditTest)
#include "MyEditTest.moc"
