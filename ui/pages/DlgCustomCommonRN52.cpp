/*
 * Defines one settings page with six parameters: four lists and two whole-number fields, each
 * bound to its row. Each Exchange method passes the matching member of the document's value block
 * to the shared list or whole-number exchange. The constructor builds the page from its template;
 * that step calls InitControls to bind controls, set tooltips, bind the row buttons and the
 * password action, fill the lists and set field limits, and then shows every value. The same
 * Exchange methods serve both directions: ExchangeAll calls them with either flag, the read and
 * write buttons redisplay with false, and the bound controls take with true.
 */
#include "ui/pages/DlgCustomCommonRN52.h"

#include <QComboBox>
#include <QLineEdit>

#include "res/ids.h"
#include "ui/pages/PageTemplates.h"

CDlgCustomCommonRN52::CDlgCustomCommonRN52(IPageHost& host, QWidget* pParent)
    : CCustomPage(host, pParent) {
    Initialise(*FindPageTemplate(IDD_CUSTOM_COMMON));
}

int CDlgCustomCommonRN52::GetTemplateId() const {
    return IDD_CUSTOM_COMMON;
}

// Binding and filling both happen before Initialise calls ExchangeAll, so the lists already have
// their items when the stored indices are selected.
void CDlgCustomCommonRN52::InitControls() {
    m_pSig = BindList(IDC_SIG, ROW_SIG, [this](bool b) { ExchangeSig(b); });
    m_pFreq = BindField(IDC_FREQ, ROW_FREQ, [this](bool b) { ExchangeFreq(b); });
    m_pCntT = BindField(IDC_CNTT, ROW_CNTT, [this](bool b) { ExchangeCntT(b); });
    m_pBrHt = BindList(IDC_BRHT, ROW_BRHT, [this](bool b) { ExchangeBrHt(b); });
    m_pInd2 = BindList(IDC_IND2, ROW_IND2, [this](bool b) { ExchangeInd2(b); });
    m_pLock = BindList(IDC_LOCK, ROW_LOCK, [this](bool b) { ExchangeLock(b); });

    SetTip(IDC_SIG, Tr("Тип входного сигнала (SiG)"));
    SetTip(IDC_FREQ, Tr("Максимальная частота входного сигнала (FrEq, 1 ... 50000 Гц)"));
    SetTip(IDC_CNTT,
           Tr("Минимальная длительность управляющего сигнала (Cnt.t = 1 ... 999999 x 10, мкс)"));
    SetTip(IDC_BRHT, Tr("Яркость индикатора (brHt, 0 ... 3)"));
    SetTip(IDC_IND2, Tr("Уставка, выводимая на нижний индикатор (ind2)"));
    SetTip(IDC_LOCK, Tr("Блокирование кнопок (LoCK)"));

    // Write even, read odd.
    BindRowButtons(1150, false,
                   {
                       {ROW_SIG, 1, "тип входного сигнала (SiG)", [this] { ExchangeSig(false); }},
                       {ROW_FREQ, 1, "максимальную частоту входного сигнала (FrEq)",
                        [this] { ExchangeFreq(false); }},
                       {ROW_CNTT, 1, "минимальную длительность управляющего сигнала (Cnt.t)",
                        [this] { ExchangeCntT(false); }},
                       {ROW_BRHT, 1, "яркость индикатора (brHt)", [this] { ExchangeBrHt(false); }},
                       {ROW_IND2, 1, "уставку, выводимую на нижний индикатор (ind2)",
                        [this] { ExchangeInd2(false); }},
                       {ROW_LOCK, 1, "блокирование кнопок (LoCK)", [this] { ExchangeLock(false); }},
                   });
    BindAction(
        IDC_CHANGE_PASSWORD, [this] { m_host.ChangePassword(); },
        Tr("Смена пользовательского пароля на доступ к настройкам"));

    // Item order fixes the stored value: the first text is 0, the next 1, and so on.
    FillList(m_pLock,
             {"Блокировка отсутствует", "Заблокирован <Сброс> счетчика",
              "Заблокировано изменение уставок", "Заблокированы <Сброс> и изменение уставок"});
    FillList(m_pInd2, {"Уставка 1", "Уставка 2"});
    FillList(m_pBrHt, {"0", "1", "2", "3"});
    FillList(m_pSig, {"n-P-n", "P-n-P"});
    // Limits typing to 5 and 6 characters, the digit counts of 50000 and 999999 named in the
    // tooltips.
    SetFieldLimit(m_pFreq, 5);
    SetFieldLimit(m_pCntT, 6);
}

void CDlgCustomCommonRN52::ExchangeAll(bool bTake) {
    // On a take, each exchange runs on its own, so a refused value does not stop the ones after
    // it.
    ExchangeBrHt(bTake);
    ExchangeInd2(bTake);
    ExchangeLock(bTake);
    ExchangeFreq(bTake);
    ExchangeCntT(bTake);
    ExchangeSig(bTake);
}

void CDlgCustomCommonRN52::FocusFirstField() {
    // Depends on InitControls having found IDC_SIG; if it did not, m_pSig is null.
    m_pSig->setFocus(Qt::TabFocusReason);
}

void CDlgCustomCommonRN52::ExchangeBrHt(bool bTake) {
    ExchangeList(bTake, m_pBrHt, ROW_BRHT, Values().brHt);
}

void CDlgCustomCommonRN52::ExchangeInd2(bool bTake) {
    ExchangeList(bTake, m_pInd2, ROW_IND2, Values().ind2);
}

void CDlgCustomCommonRN52::ExchangeLock(bool bTake) {
    ExchangeList(bTake, m_pLock, ROW_LOCK, Values().LoCK);
}

void CDlgCustomCommonRN52::ExchangeSig(bool bTake) {
    ExchangeList(bTake, m_pSig, ROW_SIG, Values().SiG);
}

void CDlgCustomCommonRN52::ExchangeFreq(bool bTake) {
    // The whole number is checked before it goes into the 16-bit value (70000 must not wrap).
    ExchangeWhole(bTake, ROW_FREQ, m_pFreq, Values().FrEq, CheckFrequency);
}

void CDlgCustomCommonRN52::ExchangeCntT(bool bTake) {
    // CheckControlTime sees the full parsed number before Store casts it to the type of Cntt.
    ExchangeWhole(bTake, ROW_CNTT, m_pCntT, Values().Cntt, CheckControlTime);
}
