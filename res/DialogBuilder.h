#pragma once
// Turns the dialog templates of Resources.h into Qt widgets. Every control's
// objectName is its id as decimal text ("1057"); positions come from dialog
// units converted with the dialog font's metrics, as a dialog template's
// units are: x px = dlu * average char width / 4, y px = dlu * char height / 8.
#include <QFont>
#include <QIcon>
#include <QLineEdit>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <climits>

#include "res/Resources.h"

class QToolButton;

// Dialog-unit metrics of one font.
class CDluMetrics {
public:
    explicit CDluMetrics(const QFont& font);
    int X(int nDlu) const { return nDlu * m_nAvgWidth / 4; }
    int Y(int nDlu) const { return nDlu * m_nHeight / 8; }
    QRect Rect(int x, int y, int cx, int cy) const { return QRect(X(x), Y(y), X(cx), Y(cy)); }
    int AvgWidth() const { return m_nAvgWidth; }
    int Height() const { return m_nHeight; }

private:
    int m_nAvgWidth = 6;
    int m_nHeight = 13;
};

// The up-down control: two arrow buttons beside its buddy edit field. A step
// changes the number in the buddy by one within the range and writes it as
// plain digits; the arrow keys in the buddy step as well.
class CSpinButtonCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CSpinButtonCtrl(QWidget* pParent = nullptr);
    void SetBuddy(QLineEdit* pBuddy);
    QLineEdit* GetBuddy() const { return m_pBuddy; }
    void SetRange(int nLower, int nUpper);
    // A value inside the range that the arrows step over (none by default).
    void SetSkipped(int nValue) { m_nSkipped = nValue; }
    int GetLower() const { return m_nLower; }
    int GetUpper() const { return m_nUpper; }
    // Steps by nDelta (+1 up, -1 down) as a click on an arrow would.
    void Step(int nDelta);

signals:
    void Stepped(int nValue);

protected:
    bool eventFilter(QObject* pObj, QEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    QPointer<QLineEdit> m_pBuddy;
    QToolButton* m_pUp = nullptr;
    QToolButton* m_pDown = nullptr;
    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nSkipped = INT_MIN;
};

namespace res {

// The dialog font: the application's font at the template's point size.
QFont DialogFont(int nPointSize);

// Creates the template's controls as children of pHost, sets the host's font
// and fixed client size, and the caption when the template has one. Returns
// the metrics used. Controls of id -1 get an empty objectName.
CDluMetrics BuildDialog(const tagDLG_TEMPLATE& tmpl, QWidget* pHost);
// Same for a template id; false for an unknown id.
bool BuildDialog(int nTemplateId, QWidget* pHost);

// A child of pHost by id, or null.
QWidget* Item(const QWidget* pHost, int nId);
template <class T> T* ItemAs(const QWidget* pHost, int nId) {
    return qobject_cast<T*>(Item(pHost, nId));
}

// String table entries as QString.
QString String(int nId);
QString SubString(int nId, int nIndex);

// The application's title (string 57344), the caption of message boxes.
QString AppTitle();

// Toolbar icon by base name (16 and 24 pixel images), tab icon by id
// (131, 133, 134), the program icon (128).
QIcon ToolbarIcon(const char* szName);
QIcon TabIcon(int nId);
QIcon ProgramIcon();

} // namespace res
