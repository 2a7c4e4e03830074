/*
 * Creates Qt widgets from the static dialog templates and serves string table entries and
 * compiled-in icons to the user interface. BuildDialog walks a template's items in order and makes
 * one child of the host for each known kind. It names each child with its decimal id, so Item and
 * ItemAs can find it later, and places it using a CDluMetrics built from the dialog font. Item
 * order matters: a spin item binds to the last edit field created before it, and group boxes and
 * frames are pushed beneath the controls. CSpinButtonCtrl then steps the number in that edit on
 * arrow clicks or arrow keys.
 */
#include "res/DialogBuilder.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QToolButton>
#include <QWheelEvent>

#include "res/ids.h"

// The icons are compiled into this static library; Qt must be told once.
static void InitIconResources() {
    // A function-local static is initialized exactly once, even with concurrent callers, so the
    // resource file is registered before the first icon lookup and never again.
    static const bool bDone = [] {
        Q_INIT_RESOURCE(cfgrn52);
        return true;
    }();
    (void)bDone;
}

CDluMetrics::CDluMetrics(const QFont& font) {
    QFontMetrics fm(font);
    // The dialog base unit: the width of the 52 Latin letters over 26, halved and rounded.
    const int nWidth = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The integer halving rounds half up: letters measuring 364 px give 364 / 26 = 14, then (14 +
    // 1) / 2 = 7 px.
    m_nAvgWidth = (nWidth / 26 + 1) / 2;
    m_nHeight = fm.height();
    // Both values are kept at least 1, because BuildDialog divides by Height() when sizing drop
    // lists and a zero would also make every dialog unit zero pixels.
    if (m_nAvgWidth < 1)
        m_nAvgWidth = 1;
    if (m_nHeight < 1)
        m_nHeight = 1;
}

CSpinButtonCtrl::CSpinButtonCtrl(QWidget* pParent) : QWidget(pParent) {
    m_pUp = new QToolButton(this);
    m_pDown = new QToolButton(this);
    m_pUp->setArrowType(Qt::UpArrow);
    m_pDown->setArrowType(Qt::DownArrow);
    for (QToolButton* p : {m_pUp, m_pDown}) {
        // Held buttons repeat their clicks, and since they take no focus the keyboard stays in the
        // buddy edit, where the arrow keys also step.
        p->setAutoRepeat(true);
        p->setFocusPolicy(Qt::NoFocus);
        p->setIconSize(QSize(6, 6));
    }
    connect(m_pUp, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(m_pDown, &QToolButton::clicked, this, [this] { Step(-1); });
}

// The key filter moves from the old buddy to the new one, so only one edit steps this control;
// because m_pBuddy is a QPointer, a destroyed buddy reads as null and Step then does nothing.
void CSpinButtonCtrl::SetBuddy(QLineEdit* pBuddy) {
    if (m_pBuddy)
        m_pBuddy->removeEventFilter(this);
    m_pBuddy = pBuddy;
    if (m_pBuddy)
        m_pBuddy->installEventFilter(this);
}

void CSpinButtonCtrl::SetRange(int nLower, int nUpper) {
    m_nLower = nLower;
    m_nUpper = nUpper;
}

// The buddy's text is the only stored value. Text that is not a number, including empty text, sets
// the lower bound without stepping; otherwise the value moves by nDelta and is clamped. With range
// 0..10, text "10" and +1 give 11, which is clamped to 10, and Stepped still fires with the
// unchanged 10.
void CSpinButtonCtrl::Step(int nDelta) {
    if (!m_pBuddy)
        return;
    bool bOk = false;
    int nValue = m_pBuddy->text().trimmed().toInt(&bOk);
    if (!bOk)
        nValue = m_nLower;
    else
        nValue += nDelta;
    if (nValue < m_nLower)
        nValue = m_nLower;
    if (nValue > m_nUpper)
        nValue = m_nUpper;
    if (nValue == m_nSkipped) {
        // Past it in the direction of the step, or back where a bound stops that.
        const int nStep = nDelta < 0 ? -1 : 1;
        // With range 0..10 and skipped 5, text "4" and +1 land on 5 and move on to 6, while "6"
        // and -1 give 4. With skipped 10, "9" and +1 reach 10; 11 is out of range, so the value
        // goes back to 9.
        nValue = nValue + nStep >= m_nLower && nValue + nStep <= m_nUpper ? nValue + nStep
                                                                          : nValue - nStep;
    }
    m_pBuddy->setText(QString::number(nValue));
    emit Stepped(nValue);
}

bool CSpinButtonCtrl::eventFilter(QObject* pObj, QEvent* pEvent) {
    // Only key presses on the buddy while this control is enabled cause a step, and returning true
    // keeps the edit from also handling Up and Down. Every other event passes through unchanged.
    if (pObj == m_pBuddy && pEvent->type() == QEvent::KeyPress && isEnabled()) {
        auto* pKey = static_cast<QKeyEvent*>(pEvent);
        if (pKey->key() == Qt::Key_Up) {
            Step(+1);
            return true;
        }
        if (pKey->key() == Qt::Key_Down) {
            Step(-1);
            return true;
        }
    }
    return QWidget::eventFilter(pObj, pEvent);
}

void CSpinButtonCtrl::resizeEvent(QResizeEvent*) {
    // The upper button gets the floor of half the height and the lower one the remainder: at 21 px
    // they are 10 and 11.
    const int nHalf = height() / 2;
    m_pUp->setGeometry(0, 0, width(), nHalf);
    m_pDown->setGeometry(0, nHalf, width(), height() - nHalf);
}

namespace res {

QFont DialogFont(int nPointSize) {
    QFont font = QApplication::font();
    // A point size of 0 or less keeps the application font's own size.
    if (nPointSize > 0)
        font.setPointSize(nPointSize);
    return font;
}

namespace {

// Each text kind chooses a horizontal alignment. Sunken labels get a framed, filled panel with the
// text centred vertically, and the others keep their text at the top. With a 13 px line, cy 26
// gives 26 * 13 / 8 = 42 px, so the label wraps; cy 8 gives 13 px and stays one line.
QLabel* MakeLabel(const tagDLG_ITEM& item, QWidget* pHost, const CDluMetrics& m) {
    auto* p = new QLabel(QString::fromUtf8(item.szText ? item.szText : ""), pHost);
    Qt::Alignment align = Qt::AlignLeft;
    if (item.nKind == kItemTextRight)
        align = Qt::AlignRight;
    if (item.nKind == kItemTextCenter)
        align = Qt::AlignHCenter;
    if (item.dwStyle & kStyleSunken) {
        p->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        p->setAutoFillBackground(true);
        align |= Qt::AlignVCenter;
    } else {
        align |= Qt::AlignTop;
    }
    p->setAlignment(align);
    // A static taller than one line wraps its words, as a static text control of a dialog template
    // does.
    p->setWordWrap(m.Y(item.cy) >= 2 * m.Height());
    return p;
}

// A closed list keeps its value under the mouse wheel: the wheel goes on to
// what lies under it (the form scrolls), so that a setting changes only by a
// deliberate choice.
class CListWheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    // Only a wheel over a closed list is diverted; while the popup is open, its view scrolls as
    // usual. Returning true stops the box itself from seeing the event.
    bool eventFilter(QObject* pObj, QEvent* pEvent) override {
        if (pEvent->type() == QEvent::Wheel) {
            const auto* pList = qobject_cast<QComboBox*>(pObj);
            if (pList && !pList->view()->isVisible()) {
                pEvent->ignore(); // ignored: the toolkit hands it to the parent
                return true;
            }
        }
        return QObject::eventFilter(pObj, pEvent);
    }
};

// One guard serves every drop list. It is parented to the application object so it outlives the
// dialogs, and the QPointer creates a new one if it was destroyed; an application instance must
// already exist.
QObject* ListWheelGuard() {
    static QPointer<QObject> pGuard;
    if (!pGuard)
        pGuard = new CListWheelGuard(QCoreApplication::instance());
    return pGuard;
}

} // namespace

// The host's font is set before the metrics are taken, so widgets that inherit it match the
// measured units. Item kinds the switch does not handle leave pWidget null and are skipped.
CDluMetrics BuildDialog(const tagDLG_TEMPLATE& tmpl, QWidget* pHost) {
    const QFont font = DialogFont(tmpl.nPointSize);
    pHost->setFont(font);
    const CDluMetrics m(font);
    if (tmpl.szCaption && *tmpl.szCaption)
        pHost->setWindowTitle(QString::fromUtf8(tmpl.szCaption));

    QLineEdit* pLastEdit = nullptr;
    for (const tagDLG_ITEM& item : tmpl.items) {
        const QString text = QString::fromUtf8(item.szText ? item.szText : "");
        QRect rc = m.Rect(item.x, item.y, item.cx, item.cy);
        QWidget* pWidget = nullptr;
        switch (item.nKind) {
        case kItemText:
        case kItemTextRight:
        case kItemTextCenter:
            pWidget = MakeLabel(item, pHost, m);
            break;
        case kItemGroupBox:
            pWidget = new QGroupBox(text, pHost);
            break;
        case kItemPushButton:
        case kItemDefButton: {
            auto* p = new QPushButton(text, pHost);
            // Only a QDialog host gets a default button; on other hosts autoDefault is turned off,
            // so pressing Enter in a form presses no button.
            if (item.nKind == kItemDefButton && qobject_cast<QDialog*>(pHost))
                p->setDefault(true);
            if (!qobject_cast<QDialog*>(pHost))
                p->setAutoDefault(false);
            pWidget = p;
            break;
        }
        case kItemCheckBox:
            pWidget = new QCheckBox(text, pHost);
            break;
        case kItemRadio:
            pWidget = new QRadioButton(text, pHost);
            break;
        case kItemEdit: {
            auto* p = new QLineEdit(pHost);
            if (item.dwStyle & kStyleNumber)
                p->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), p));
            if (item.dwStyle & kStylePassword)
                p->setEchoMode(QLineEdit::Password);
            pLastEdit = p;
            pWidget = p;
            break;
        }
        case kItemDropList: {
            auto* p = new QComboBox(pHost);
            p->setEditable(false);
            // Neither focused nor changed by a passing wheel.
            p->setFocusPolicy(Qt::StrongFocus);
            p->installEventFilter(ListWheelGuard());
            // The list shows the rows that fit in the template height minus one field, with at
            // least 4: with 13 px lines, cy 70 gives (113 - 19) / 13 = 7 rows.
            p->setMaxVisibleItems(std::max(4, (m.Y(item.cy) - m.Y(12)) / m.Height()));
            // The template's height is the open list; the closed box is one field high.
            rc.setHeight(std::max(m.Y(12), p->sizeHint().height()));
            pWidget = p;
            break;
        }
        case kItemSpin: {
            auto* p = new CSpinButtonCtrl(pHost);
            // pLastEdit is never reset, so the spin takes the nearest earlier edit in the
            // template, which is already placed, and copies its top and height; without such an
            // edit it keeps its own rectangle and has no buddy.
            if (pLastEdit) {
                p->SetBuddy(pLastEdit);
                rc.setTop(pLastEdit->geometry().top());
                rc.setHeight(pLastEdit->geometry().height());
            }
            pWidget = p;
            break;
        }
        case kItemProgress: {
            auto* p = new QProgressBar(pHost);
            p->setTextVisible(false);
            p->setRange(0, 100);
            p->setValue(0);
            pWidget = p;
            break;
        }
        case kItemTab:
            pWidget = new QTabWidget(pHost);
            break;
        case kItemFrame: {
            auto* p = new QFrame(pHost);
            p->setFrameStyle(QFrame::Box | QFrame::Plain);
            p->setLineWidth(1);
            p->lower();
            pWidget = p;
            break;
        }
        case kItemIcon: {
            auto* p = new QLabel(pHost);
            p->setPixmap(ProgramIcon().pixmap(32, 32));
            // The icon item's template size is ignored; its area is always 32 px square.
            rc.setSize(QSize(32, 32));
            pWidget = p;
            break;
        }
        }
        if (!pWidget)
            continue;
        // Static items keep an empty name, so Item never finds them by id.
        if (item.nId != IDC_STATIC)
            pWidget->setObjectName(QString::number(item.nId));
        pWidget->setGeometry(rc);
        if (item.nKind == kItemEdit)
            pWidget->setFixedHeight(rc.height());
    }
    // Group boxes and frames lie beneath the controls they surround.
    for (QObject* pChild : pHost->children()) {
        // This pass runs after every item exists, so lowering a group box puts it beneath all
        // controls, whatever order the template lists them in.
        if (qobject_cast<QGroupBox*>(pChild))
            static_cast<QWidget*>(pChild)->lower();
    }
    // A template's size becomes a fixed client size: 235 x 74 dlu at a 7 px average width and a 16
    // px height gives 411 x 148 px.
    pHost->setFixedSize(m.X(tmpl.cx), m.Y(tmpl.cy));
    return m;
}

bool BuildDialog(int nTemplateId, QWidget* pHost) {
    const tagDLG_TEMPLATE* pTmpl = FindDialogTemplate(nTemplateId);
    // An unknown id builds nothing and leaves the host untouched.
    if (!pTmpl)
        return false;
    BuildDialog(*pTmpl, pHost);
    return true;
}

QWidget* Item(const QWidget* pHost, int nId) {
    if (!pHost)
        return nullptr;
    // findChild searches all descendants by name, so controls inside nested widgets are found too.
    return pHost->findChild<QWidget*>(QString::number(nId));
}

QString String(int nId) {
    return QString::fromUtf8(GetResString(nId));
}
QString SubString(int nId, int nIndex) {
    return QString::fromUtf8(GetResSubString(nId, nIndex));
}
QString AppTitle() {
    return String(AFX_IDS_APP_TITLE);
}

QIcon ToolbarIcon(const char* szName) {
    InitIconResources();
    QIcon icon;
    // The name "open" adds ":/icons/open-16.png" and ":/icons/open-24.png", and the icon picks
    // between them by the requested size.
    const QString base = QStringLiteral(":/icons/%1").arg(QString::fromLatin1(szName));
    icon.addFile(base + QStringLiteral("-16.png"), QSize(16, 16));
    icon.addFile(base + QStringLiteral("-24.png"), QSize(24, 24));
    return icon;
}

QIcon TabIcon(int nId) {
    InitIconResources();
    QIcon icon;
    // Id 131 becomes ":/icons/tab-131.png", a single 32 px image.
    icon.addFile(QStringLiteral(":/icons/tab-%1.png").arg(nId), QSize(32, 32));
    return icon;
}

QIcon ProgramIcon() {
    InitIconResources();
    QIcon icon;
    // Seven square sizes from 16 to 256 px are registered, so each use can take the closest one.
    for (int n : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/cfgrn52-%1.png").arg(n), QSize(n, n));
    return icon;
}

} // namespace res
