#pragma once
// The machinery the three settings pages share: the page is built from its
// dialog template; every parameter control shows one value of the document's
// value block (no copies) and is coloured by its row state; values move in two
// directions, show (value block to control) and take (control to value block,
// with the checks of model/SettingChecks.h); each parameter has a "Считать" and
// a "Записать" button handled by one handler per page; everything has a tooltip.
#include <QColor>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "model/SettingChecks.h"
#include "ui/view/SettingsPage.h"

// The pages' texts are UTF-8 literals.
inline QString Tr(const char* sz) {
    return QString::fromUtf8(sz);
}

class QComboBox;
class QLineEdit;
class QAbstractButton;
class CMyEdit;
struct tagDLG_TEMPLATE;

// Background colours of a parameter control by row state.
inline const QColor kColourEdited(255, 128, 64);   // 1: changed on a page
inline const QColor kColourRead(193, 255, 255);    // 2: read from the device
inline const QColor kColourWritten(204, 255, 204); // 3: written to the device

// Longest line of a tooltip, in pixels; longer texts wrap at blanks.
inline constexpr int kMaxTipWidth = 240;

class CCustomPage : public CSettingsPage {
    Q_OBJECT
public:
    CCustomPage(IPageHost& host, QWidget* pParent);
    ~CCustomPage() override;

    // The page's template id (136, 137 or 140).
    virtual int GetTemplateId() const = 0;
    bool IsInitialising() const { return m_bInitialising; }

    void EnableDeviceButtons(bool bConnected) override;
    void RefreshColours() override;
    bool TakeEditedField() override;

    // The colour a row state gives a control; invalid for "no colour" (state 0
    // or any unknown state).
    static QColor StateColour(uint8_t byState);
    // The row a parameter control follows, -1 for another widget.
    int RowOfControl(const QWidget* pControl) const;
    // The parameter control of a row on this page, or null.
    QWidget* ControlOfRow(int nRow) const;
    // Wraps a tooltip at blanks so that no line is wider than nMaxPx in the tooltip font.
    static QString WrapTip(const QString& strText, int nMaxPx = kMaxTipWidth);

protected:
    // The document's parameter set, reached anew on every use.
    CParametersRN52& Params() const;
    tagVALUES_RN52& Values() const { return Params().v; }
    void SetModified();

    // Window initialisation: builds the template, sets the initialising flag,
    // the tooltips, calls InitControls (lists, text limits, spin ranges), shows
    // every parameter with ExchangeAll(false) and clears the flag.
    void Initialise(const tagDLG_TEMPLATE& tmpl);
    virtual void InitControls() = 0;

    // ---- binding controls to parameters --------------------------------------
    // A list: a confirmed selection (activated) runs fnExchange(true).
    QComboBox* BindList(int nId, int nRow, std::function<void(bool)> fnExchange);
    // A field: leaving it (focus out, or Enter) runs fnExchange(true).
    QLineEdit* BindField(int nId, int nRow, std::function<void(bool)> fnExchange);
    // A per-parameter button: the rows from nFirstRow, nCount of them, are read
    // or written; on success fnShow shows the parameter again.
    void BindButton(int nId, bool bRead, int nFirstRow, int nCount, std::function<void()> fnShow,
                    const QString& strTip);
    // The "Считать" and "Записать" buttons of a parameter: its rows, the phrase
    // that ends both tooltips, and how the page shows the parameter again.
    struct tagROW_BUTTONS {
        int nFirstRow;
        int nCount;
        const char* szPhrase;
        std::function<void()> fnShow;
    };
    // Binds a pair of ids per entry from nFirstId on; bReadFirst: the read
    // button has the pair's first id, else the write button.
    void BindRowButtons(int nFirstId, bool bReadFirst, std::initializer_list<tagROW_BUTTONS> rows);
    // A button that needs the device but is no parameter's ("Смена пароля").
    QAbstractButton* BindAction(int nId, std::function<void()> fnClick, const QString& strTip);
    void SetTip(int nId, const QString& strTip);
    QWidget* Control(int nId) const;
    // Puts a numeric field (CMyEdit) in place of the template's edit nId.
    CMyEdit* MakeNumericField(int nId);
    // Fills a list in item order; each item carries its index as data.
    void FillList(QComboBox* pList, std::initializer_list<const char*> items);

    // ---- the common exchanges ------------------------------------------------
    // Show of a list: marks the document modified (outside initialisation) when
    // the displayed item changes, selects the stored index (none for a value
    // outside the list), redraws.
    void ShowList(QComboBox* pList, unsigned nValue);
    // The selected index of a list, -1 when nothing is selected.
    static int SelectedIndex(const QComboBox* pList);
    // Take of a list: nothing chosen stores nothing; a refusing check shows its
    // warning, selects the stored item again and moves the focus to the control
    // the check names; otherwise the common take steps. True when stored.
    bool TakeList(QComboBox* pList, int nRow, uint16_t& wValue,
                  const std::function<tagCHECK(unsigned)>& fnCheck = {});
    // The exchange of a list: show, or take through fnCheck (none: any item).
    void ExchangeList(bool bTake, QComboBox* pList, int nRow, uint16_t& wValue,
                      const std::function<tagCHECK(unsigned)>& fnCheck = {}) {
        if (bTake)
            TakeList(pList, nRow, wValue, fnCheck);
        else
            ShowList(pList, wValue);
    }
    // Show of a field: marks the document modified (outside initialisation)
    // when the parsed text differs, then writes strText.
    void ShowField(QLineEdit* pField, bool bDiffers, const std::string& strText);
    // The end of every take: row state 1 and modified flag when the
    // value changes, then the value stored.
    template <class T, class U> void Store(int nRow, T& value, U newValue) {
        if (static_cast<int64_t>(value) != static_cast<int64_t>(newValue))
            MarkChanged(nRow);
        value = static_cast<T>(newValue);
    }
    void MarkChanged(int nRow);
    // The exchange of a whole-number field: show writes the stored value; take
    // reads the typed number, refuses it when fnCheck does, else stores it and redraws.
    template <class T>
    void ExchangeWhole(bool bTake, int nRow, QLineEdit* pField, T& value,
                       const std::function<tagCHECK(uint64_t)>& fnCheck) {
        ExchangeWholeField(bTake, pField, static_cast<int64_t>(value), fnCheck,
                           [this, nRow, &value](uint64_t n) { Store(nRow, value, n); });
    }
    void ExchangeWholeField(bool bTake, QLineEdit* pField, int64_t nStored,
                            const std::function<tagCHECK(uint64_t)>& fnCheck,
                            const std::function<void(uint64_t)>& fnStore);
    static std::string FieldText(const QLineEdit* pField);
    // A refused take: the warning box, then the focus to the named control (or
    // pControl). A list gets its stored item back through fnRestore first.
    void Refuse(const tagCHECK& check, QWidget* pControl,
                const std::function<void()>& fnRestore = {});
    // Repaints a control at once with the colour of its row state.
    void Redraw(QWidget* pControl);
    // A field's text limit; a longer stored value still shows in full.
    void SetFieldLimit(QLineEdit* pField, int nLimit);
    void SetFieldText(QLineEdit* pField, const QString& strText);

    bool eventFilter(QObject* pObj, QEvent* pEvent) override;

private:
    struct tagBINDING {
        QPointer<QWidget> pControl;
        int nRow;
        std::function<void(bool)> fnExchange;
        int nLimit = 0; // fields: the text limit
    };
    struct tagBUTTON {
        QPointer<QAbstractButton> pButton;
        bool bRead;
        int nFirstRow;
        int nCount;
        std::function<void()> fnShow;
    };
    const tagBINDING* FindBinding(const QObject* pControl) const;
    tagBINDING* FindBinding(const QObject* pControl);
    void OnButton(int nId);
    void TakeField(tagBINDING& binding);
    void ApplyColour(QWidget* pControl, int nRow);
    void FocusControl(QWidget* pControl);

    bool m_bInitialising = true;
    std::vector<tagBINDING> m_bindings;
    std::vector<std::pair<int, tagBUTTON>> m_buttons;
    std::vector<QPointer<QWidget>> m_deviceButtons;
    // Guards against the focus moves of a refusal being taken as the user leaving a field.
    bool m_bTaking = false;
    bool m_bInFocusOut = false;
    bool m_bRefocusing = false;
    int m_nRefusals = 0;
    // The control whose mouse press took the focus from a field that was then
    // refused: that press is dropped, so the click does not act on the old value.
    QPointer<QWidget> m_pBlocked;
};
