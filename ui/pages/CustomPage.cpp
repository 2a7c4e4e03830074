/*
 * Builds a settings page from a dialog template and ties each parameter control to a row of the
 * document's parameter set. The tie is a binding that holds the control, its row and an exchange
 * function, called with false to show a value and true to take it. Lists take on a confirmed
 * selection; fields take when they lose the focus or on Enter, through the event filter and
 * TakeField. A refused take shows a warning, restores or refocuses the control, and may drop the
 * mouse press that moved the focus away. Colours follow each row's state and are reapplied on
 * every paint, lists through one shared proxy style that reads a widget property.
 */
#include "ui/pages/CustomPage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStringList>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QToolTip>

#include "document/CfgDoc.h"
#include "res/DialogBuilder.h"
#include "res/ids.h"
#include "ui/controls/MyEdit.h"

namespace {

// The row-state colour of a list, as a property read when it paints.
constexpr const char* kListColourProperty = "rn52RowStateColour";

// Paints a closed list's field flat in its row-state colour: the toolkit's own
// look shades a list's face, which washes the pale read and written colours out.
class CRowStateStyle : public QProxyStyle {
public:
    // The base style draws the whole combo box first and its field area is then painted over.
    // Editable lists and lists without the colour property keep the base look.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* pOption,
                            QPainter* pPainter, const QWidget* pWidget) const override {
        QProxyStyle::drawComplexControl(control, pOption, pPainter, pWidget);
        if (control != CC_ComboBox || !pWidget)
            return;
        const QVariant colour = pWidget->property(kListColourProperty);
        const auto* pList = qstyleoption_cast<const QStyleOptionComboBox*>(pOption);
        if (!colour.isValid() || !pList || pList->editable)
            return;
        // The whole inside of the frame up to the arrow button, as a field's background.
        const QRect rcArrow = subControlRect(CC_ComboBox, pOption, SC_ComboBoxArrow, pWidget);
        // Insets one pixel to keep the frame and stops one pixel left of the arrow button so the
        // arrow stays visible. For example, with a rect from x 0 to 99 and the arrow starting at
        // 80, the right edge is min(98, 79), so the fill spans x 1 to 79.
        QRect rcField = pOption->rect.adjusted(1, 1, -1, -1);
        rcField.setRight(std::min(rcField.right(), rcArrow.left() - 1));
        pPainter->fillRect(rcField, colour.value<QColor>());
    }
};

// One for the program's lifetime: the lists of every page share it.
QStyle* RowStateStyle() {
    // QPointer becomes null if the style is deleted, so the next call creates a fresh one;
    // parenting it to the application object ties its lifetime to the application.
    static QPointer<QStyle> pStyle;
    if (!pStyle) {
        pStyle = new CRowStateStyle;
        pStyle->setParent(QCoreApplication::instance());
    }
    return pStyle;
}

} // namespace

CCustomPage::CCustomPage(IPageHost& host, QWidget* pParent) : CSettingsPage(host, pParent) {}

CCustomPage::~CCustomPage() = default;

CParametersRN52& CCustomPage::Params() const {
    return m_host.GetDocument().paramsRN52;
}

void CCustomPage::SetModified() {
    m_host.GetDocument().SetModifiedFlag(true);
}

// Maps a row's state byte to its background. Any other value gives an invalid QColor, which
// ApplyColour treats as removing the colour.
QColor CCustomPage::StateColour(uint8_t byState) {
    switch (byState) {
    case kStateChanged:
        return kColourEdited;
    case kStateRead:
        return kColourRead;
    case kStateWritten:
        return kColourWritten;
    default:
        return QColor();
    }
}

// Greedy wrap: a word joins the current line unless the joined line would be wider than nMaxPx,
// and then the line is closed. A word wider than the limit still gets a line of its own, because
// the first word of a line is never measured. Runs of blanks collapse to one, and an empty or
// all-blank text gives an empty string.
QString CCustomPage::WrapTip(const QString& strText, int nMaxPx) {
    const QFontMetrics fm(QToolTip::font());
    QStringList lines;
    QString strLine;
    for (const QString& strWord : strText.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString strTry = strLine.isEmpty() ? strWord : strLine + QLatin1Char(' ') + strWord;
        if (!strLine.isEmpty() && fm.horizontalAdvance(strTry) > nMaxPx) {
            lines << strLine;
            strLine = strWord;
        } else {
            strLine = strTry;
        }
    }
    if (!strLine.isEmpty())
        lines << strLine;
    return lines.join(QLatin1Char('\n'));
}

void CCustomPage::Initialise(const tagDLG_TEMPLATE& tmpl) {
    res::BuildDialog(tmpl, this);
    // The tab control gives the page its size; the template's is only a hint.
    const QSize size = this->size();
    // Lifting any fixed limits from the build lets the tab control grow or shrink the page; resize
    // then restores the built size as the starting size.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(size);

    // Show steps test this flag, so displaying the initial values does not mark the document
    // modified.
    m_bInitialising = true;
    InitControls();
    // Tab order: the template's order (replaced fields would otherwise come last).
    QWidget* pPrev = nullptr;
    // Chains each focusable control to the previous one in template order. Static items and
    // missing or unfocusable controls are skipped without breaking the chain.
    for (const auto& item : tmpl.items) {
        QWidget* p = item.nId == IDC_STATIC ? nullptr : Control(item.nId);
        if (!p || p->focusPolicy() == Qt::NoFocus)
            continue;
        if (pPrev)
            setTabOrder(pPrev, p);
        pPrev = p;
    }
    ExchangeAll(false);
    m_bInitialising = false;
}

QWidget* CCustomPage::Control(int nId) const {
    return res::Item(this, nId);
}

// The new field takes the old edit's object name, font, geometry, height and stacking place before
// the old edit is deleted. Returns null when nId is no line edit.
CMyEdit* CCustomPage::MakeNumericField(int nId) {
    QLineEdit* pOld = res::ItemAs<QLineEdit>(this, nId);
    if (!pOld)
        return nullptr;
    auto* pEdit = new CMyEdit(this);
    pEdit->setObjectName(pOld->objectName());
    pEdit->setFont(pOld->font());
    pEdit->setGeometry(pOld->geometry());
    pEdit->setFixedHeight(pOld->height());
    pEdit->stackUnder(pOld);
    delete pOld;
    return pEdit;
}

void CCustomPage::FillList(QComboBox* pList, std::initializer_list<const char*> items) {
    pList->clear();
    int nIndex = 0;
    for (const char* sz : items)
        pList->addItem(QString::fromUtf8(sz), nIndex++);
    // Nothing is selected after filling, so the list shows no item until a show step selects the
    // stored index.
    pList->setCurrentIndex(-1);
}

void CCustomPage::SetTip(int nId, const QString& strTip) {
    if (QWidget* p = Control(nId))
        p->setToolTip(WrapTip(strTip));
}

QComboBox* CCustomPage::BindList(int nId, int nRow, std::function<void(bool)> fnExchange) {
    auto* pList = res::ItemAs<QComboBox>(this, nId);
    if (!pList)
        return nullptr;
    m_bindings.push_back({pList, nRow, fnExchange});
    pList->setStyle(RowStateStyle());
    pList->installEventFilter(this);
    // activated fires only on a user's choice, not on setCurrentIndex, so show steps that select
    // an item never start a take.
    connect(pList, &QComboBox::activated, this, [fnExchange] { fnExchange(true); });
    return pList;
}

// Fields get no signal connection: the event filter starts their take on focus out and on Enter.
QLineEdit* CCustomPage::BindField(int nId, int nRow, std::function<void(bool)> fnExchange) {
    auto* pField = res::ItemAs<QLineEdit>(this, nId);
    if (!pField)
        return nullptr;
    m_bindings.push_back({pField, nRow, std::move(fnExchange)});
    pField->installEventFilter(this);
    return pField;
}

void CCustomPage::BindRowButtons(int nFirstId, bool bReadFirst,
                                 std::initializer_list<tagROW_BUTTONS> rows) {
    // Each entry uses two consecutive ids. With nFirstId 1150 and bReadFirst false, the first
    // entry binds 1150 as write and 1151 as read, the second 1152 and 1153, and so on.
    int nId = nFirstId;
    for (const tagROW_BUTTONS& r : rows) {
        for (const bool bRead : {bReadFirst, !bReadFirst})
            BindButton(nId++, bRead, r.nFirstRow, r.nCount, r.fnShow,
                       Tr(bRead ? "Считать " : "Записать ") + Tr(r.szPhrase));
    }
}

void CCustomPage::BindButton(int nId, bool bRead, int nFirstRow, int nCount,
                             std::function<void()> fnShow, const QString& strTip) {
    auto* pButton = res::ItemAs<QAbstractButton>(this, nId);
    if (!pButton)
        return;
    // Kept by id so OnButton can find the button, and also listed among the device buttons so
    // EnableDeviceButtons covers it.
    m_buttons.push_back({nId, tagBUTTON{pButton, bRead, nFirstRow, nCount, std::move(fnShow)}});
    m_deviceButtons.push_back(pButton);
    pButton->installEventFilter(this);
    pButton->setToolTip(WrapTip(strTip));
    connect(pButton, &QAbstractButton::clicked, this, [this, nId] { OnButton(nId); });
}

QAbstractButton* CCustomPage::BindAction(int nId, std::function<void()> fnClick,
                                         const QString& strTip) {
    auto* pButton = res::ItemAs<QAbstractButton>(this, nId);
    if (!pButton)
        return nullptr;
    m_deviceButtons.push_back(pButton);
    pButton->installEventFilter(this);
    pButton->setToolTip(WrapTip(strTip));
    connect(pButton, &QAbstractButton::clicked, this,
            [fnClick = std::move(fnClick)] { fnClick(); });
    return pButton;
}

void CCustomPage::EnableDeviceButtons(bool bConnected) {
    // The entries are QPointers, so buttons that have already been destroyed are skipped.
    for (const auto& p : m_deviceButtons)
        if (p)
            p->setEnabled(bConnected);
}

void CCustomPage::RefreshColours() {
    for (const auto& binding : m_bindings)
        if (binding.pControl)
            ApplyColour(binding.pControl, binding.nRow);
    update();
}

const CCustomPage::tagBINDING* CCustomPage::FindBinding(const QObject* pControl) const {
    // Linear search; if a control were bound twice, its first binding wins.
    for (const auto& binding : m_bindings)
        if (binding.pControl == pControl)
            return &binding;
    return nullptr;
}

CCustomPage::tagBINDING* CCustomPage::FindBinding(const QObject* pControl) {
    for (auto& binding : m_bindings)
        if (binding.pControl == pControl)
            return &binding;
    return nullptr;
}

int CCustomPage::RowOfControl(const QWidget* pControl) const {
    const tagBINDING* p = FindBinding(pControl);
    return p ? p->nRow : -1;
}

QWidget* CCustomPage::ControlOfRow(int nRow) const {
    // Returns the first binding with that row, or null when no control on this page shows the row.
    for (const auto& binding : m_bindings)
        if (binding.nRow == nRow)
            return binding.pControl;
    return nullptr;
}

// Reads or writes nCount rows through the host, starting at the value address of nFirstRow. fnShow
// runs only when the operation succeeds and the page still exists.
void CCustomPage::OnButton(int nId) {
    for (const auto& [nButtonId, button] : m_buttons) {
        if (nButtonId != nId)
            continue;
        const void* pValue = Params().GetRow(button.nFirstRow).pValue;
        const QPointer<CCustomPage> pSelf(this);
        const bool bOk = button.bRead ? m_host.ReadSettingsAt(pValue, button.nCount)
                                      : m_host.WriteSettingsAt(pValue, button.nCount);
        // The operation pumps messages; the page may have been rebuilt meanwhile.
        if (bOk && pSelf && button.fnShow)
            button.fnShow();
        return;
    }
}

// ---- the common exchanges ------------------------------------------------------

int CCustomPage::SelectedIndex(const QComboBox* pList) {
    return pList->currentIndex();
}

void CCustomPage::ShowList(QComboBox* pList, unsigned nValue) {
    // An index past the list's end shows no selection: with four items, a stored 7 gives index -1
    // and an empty list face.
    const int nShown =
        nValue < static_cast<unsigned>(pList->count()) ? static_cast<int>(nValue) : -1;
    if (SelectedIndex(pList) != nShown && !m_bInitialising)
        SetModified();
    pList->setCurrentIndex(nShown);
    Redraw(pList);
}

bool CCustomPage::TakeList(QComboBox* pList, int nRow, uint16_t& wValue,
                           const std::function<tagCHECK(unsigned)>& fnCheck) {
    const int nSelected = SelectedIndex(pList);
    if (nSelected < 0) {
        // A value outside the list shows no item; until one is chosen nothing is stored.
        Redraw(pList);
        return false;
    }
    if (fnCheck) {
        const tagCHECK check = fnCheck(static_cast<unsigned>(nSelected));
        if (!check.bOk) {
            // The restore lambda reselects the stored value, which is still unchanged, or selects
            // nothing when that value is outside the list. It runs before the focus moves.
            Refuse(check, pList, [pList, &wValue] {
                pList->setCurrentIndex(wValue < static_cast<unsigned>(pList->count()) ? wValue
                                                                                      : -1);
            });
            return false;
        }
    }
    // Store marks the row changed and the document modified only when the selected index differs
    // from the stored value.
    Store(nRow, wValue, nSelected);
    Redraw(pList);
    return true;
}

void CCustomPage::ShowField(QLineEdit* pField, bool bDiffers, const std::string& strText) {
    if (bDiffers && !m_bInitialising)
        SetModified();
    SetFieldText(pField, QString::fromStdString(strText));
    Redraw(pField);
}

void CCustomPage::MarkChanged(int nRow) {
    Params().GetRow(nRow).byState = kStateChanged;
    SetModified();
}

// The limit is kept in the binding for later SetFieldText calls. The max length is never set below
// the current text length, which would truncate the text.
void CCustomPage::SetFieldLimit(QLineEdit* pField, int nLimit) {
    if (tagBINDING* p = FindBinding(pField))
        p->nLimit = nLimit;
    pField->setMaxLength(std::max(nLimit, static_cast<int>(pField->text().size())));
}

void CCustomPage::ExchangeWholeField(bool bTake, QLineEdit* pField, int64_t nStored,
                                     const std::function<tagCHECK(uint64_t)>& fnCheck,
                                     const std::function<void(uint64_t)>& fnStore) {
    // The text is parsed on show as well, to learn whether it differs from the stored value. Typed
    // "12" with a stored 12 leaves the modified flag alone; a stored 15 sets it outside
    // initialisation.
    const uint64_t dwTyped = ParseLeadingUnsigned(FieldText(pField));
    if (!bTake) {
        ShowField(pField, static_cast<int64_t>(dwTyped) != nStored, std::to_string(nStored));
        return;
    }
    const tagCHECK check = fnCheck(dwTyped);
    // On refusal nothing is stored and the field keeps the typed text while it gets the focus
    // back.
    if (!check.bOk) {
        Refuse(check, pField);
        return;
    }
    fnStore(dwTyped);
    Redraw(pField);
}

std::string CCustomPage::FieldText(const QLineEdit* pField) {
    return pField->text().toStdString();
}

void CCustomPage::SetFieldText(QLineEdit* pField, const QString& strText) {
    // The limit is for typing: a stored value that is longer still shows whole.
    const tagBINDING* p = FindBinding(pField);
    // Without a limit in the binding, 32767 is used, which is QLineEdit's default maximum length.
    const int nLimit = p && p->nLimit > 0 ? p->nLimit : 32767;
    pField->setMaxLength(std::max(nLimit, static_cast<int>(strText.size())));
    pField->setText(strText);
}

void CCustomPage::Refuse(const tagCHECK& check, QWidget* pControl,
                         const std::function<void()>& fnRestore) {
    // TakeField and TakeEditedField compare this counter before and after an exchange to tell that
    // it refused its value.
    ++m_nRefusals;
    // The focus goes to the row the check names if this page shows that row, and otherwise to the
    // refused control.
    QWidget* pFocus = check.nFocusRow >= 0 ? ControlOfRow(check.nFocusRow) : nullptr;
    if (!pFocus)
        pFocus = pControl;
    m_host.GetMessageBoxes().ShowMessageBox(check.strMessage, EMsgIcon::Warning, {},
                                            EMsgButtons::Ok);
    if (fnRestore)
        fnRestore();
    if (m_bInFocusOut) {
        // Inside the field's own focus-out: the field finishes losing the focus
        // first, then gets it back (it would otherwise end up focused without a caret).
        const QPointer<QWidget> pTarget(pFocus);
        QMetaObject::invokeMethod(
            this,
            [this, pTarget] {
                if (pTarget)
                    FocusControl(pTarget);
            },
            Qt::QueuedConnection);
    } else {
        FocusControl(pFocus);
    }
}

void CCustomPage::FocusControl(QWidget* pControl) {
    // While this flag is set, the focus-out this move causes in another field does not start a
    // take.
    m_bRefocusing = true;
    // A field left by changing the tab lies on a hidden page: its tab comes back.
    if (!isVisible()) {
        // Only the nearest tab widget above the page is considered. If it does not hold this page
        // as a tab, or is hidden, no tab changes.
        for (QWidget* p = parentWidget(); p; p = p->parentWidget()) {
            if (auto* pTab = qobject_cast<QTabWidget*>(p)) {
                if (pTab->indexOf(this) >= 0 && pTab->isVisible())
                    pTab->setCurrentWidget(this);
                break;
            }
        }
    }
    pControl->setFocus(Qt::OtherFocusReason);
    m_bRefocusing = false;
}

void CCustomPage::TakeField(tagBINDING& binding) {
    // Blocks a nested take when the warning box or the refocus of a refusal makes a field lose the
    // focus again.
    if (m_bTaking || m_bRefocusing)
        return;
    m_bTaking = true;
    m_bInFocusOut = true;
    m_pBlocked = nullptr;
    // This is the widget gaining the focus. If the take is refused and that widget is a button or
    // list on this page, its pending press is marked for dropping.
    QWidget* pNext = QApplication::focusWidget();
    const int nRefusals = m_nRefusals;
    // The exchange is called through a copy, so the call does not depend on the binding staying
    // valid while it runs.
    const std::function<void(bool)> fnExchange = binding.fnExchange;
    fnExchange(true);
    if (m_nRefusals != nRefusals && pNext && pNext != binding.pControl && isAncestorOf(pNext) &&
        (qobject_cast<QAbstractButton*>(pNext) || qobject_cast<QComboBox*>(pNext)))
        m_pBlocked = pNext;
    m_bInFocusOut = false;
    m_bTaking = false;
}

// Takes the focused field of this page on demand. Returns false only when that take was refused,
// and true when no bound field has the focus or a take is already running.
bool CCustomPage::TakeEditedField() {
    // The window's focus widget, also while another window is active.
    tagBINDING* p = FindBinding(window()->focusWidget());
    if (!p || !qobject_cast<QLineEdit*>(p->pControl) || m_bTaking || m_bRefocusing)
        return true;
    m_bTaking = true;
    const int nRefusals = m_nRefusals;
    const std::function<void(bool)> fnExchange = p->fnExchange;
    fnExchange(true);
    m_bTaking = false;
    return m_nRefusals == nRefusals;
}

// The list property and the palette are changed only when the colour differs, because this runs on
// every paint of the control. An invalid colour removes the property and resets an explicitly set
// palette.
void CCustomPage::ApplyColour(QWidget* pControl, int nRow) {
    if (nRow < 0)
        return;
    const QColor colour = StateColour(Params().GetRow(nRow).byState);
    if (qobject_cast<QComboBox*>(pControl) &&
        pControl->property(kListColourProperty).value<QColor>() != colour) {
        pControl->setProperty(kListColourProperty,
                              colour.isValid() ? QVariant(colour) : QVariant());
        pControl->update();
    }
    if (!colour.isValid()) {
        if (pControl->testAttribute(Qt::WA_SetPalette))
            pControl->setPalette(QPalette());
        return;
    }
    if (pControl->testAttribute(Qt::WA_SetPalette) &&
        pControl->palette().color(QPalette::Base) == colour)
        return;
    QPalette pal = pControl->palette();
    // Fields paint their background with Base, as do the lists' open item lists.
    pal.setColor(QPalette::Base, colour);
    pControl->setPalette(pal);
}

void CCustomPage::Redraw(QWidget* pControl) {
    ApplyColour(pControl, RowOfControl(pControl));
    // repaint paints synchronously, unlike update, so the new colour shows at once.
    pControl->repaint();
}

// Watches every bound control and device button. Only a blocked press is consumed; every other
// event goes on to the base filter.
bool CCustomPage::eventFilter(QObject* pObj, QEvent* pEvent) {
    switch (pEvent->type()) {
    case QEvent::FocusOut:
        if (tagBINDING* p = FindBinding(pObj); p && qobject_cast<QLineEdit*>(pObj)) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(pEvent)->reason();
            // Another window or a popup (a message box, the context menu) took
            // the focus for a while: the field is not left.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                TakeField(*p);
        }
        break;
    case QEvent::KeyPress: {
        const int nKey = static_cast<QKeyEvent*>(pEvent)->key();
        if (nKey == Qt::Key_Return || nKey == Qt::Key_Enter) {
            if (tagBINDING* p = FindBinding(pObj); p && qobject_cast<QLineEdit*>(pObj)) {
                TakeField(*p);
            }
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // The press whose focus change was refused does not act as well.
        if (m_pBlocked && pObj == m_pBlocked) {
            m_pBlocked = nullptr;
            return true;
        }
        m_pBlocked = nullptr;
        break;
    case QEvent::Paint:
        // The colour follows the row state whenever the control is painted.
        if (const tagBINDING* p = FindBinding(pObj))
            ApplyColour(p->pControl, p->nRow);
        break;
    default:
        break;
    }
    return CSettingsPage::eventFilter(pObj, pEvent);
}
