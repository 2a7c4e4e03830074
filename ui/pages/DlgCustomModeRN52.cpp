/*
 * Builds the modes-and-setpoints page and moves its ten parameters between the page's controls and
 * the shared value block. Every Exchange method takes a flag: false shows the stored value in the
 * control, and true checks the control's content and stores it. InitControls ties each control and
 * each row's button pair to its Exchange method, then fills the lists and sets the field lengths.
 * The point dP also sets how U1 and U2 are shown, so a change to dP re-shows both setpoints. F
 * carries its own point FdP, which comes from the decimals typed.
 */
#include "ui/pages/DlgCustomModeRN52.h"

#include <QComboBox>
#include <QLineEdit>

#include "res/ids.h"
#include "ui/controls/MyEdit.h"
#include "ui/pages/PageTemplates.h"

namespace {

// Decimals of a point position: 0..5, any other position none (as its display format).
int Decimals(unsigned nPosition) {
    return GetDecimalFormat(static_cast<int>(nPosition)).nPrecision;
}

// A scaled integer as the text of its point position ('.' as the point).
std::string ScaledText(double dValue, unsigned nPosition) {
    // Divides by the position's divisor and keeps its precision: with a divisor of 100 and a
    // precision of 2, the stored 12345 reads "123.45".
    const tagDECIMAL_FORMAT fmt = GetDecimalFormat(static_cast<int>(nPosition));
    return FormatFixed(dValue / fmt.dDivisor, fmt.nPrecision);
}

} // namespace

CDlgCustomModeRN52::CDlgCustomModeRN52(IPageHost& host, QWidget* pParent)
    : CCustomPage(host, pParent) {
    // The controls come from the IDD_CUSTOM_MODE entry of the template table in PageTemplates.cpp,
    // so the id and that table must stay in step.
    Initialise(*FindPageTemplate(IDD_CUSTOM_MODE));
}

int CDlgCustomModeRN52::GetTemplateId() const {
    return IDD_CUSTOM_MODE;
}

void CDlgCustomModeRN52::InitControls() {
    // F, U1 and U2 get their numeric handling here, while t1 and t2 carry kStyleNumber in the
    // template.
    MakeNumericField(IDC_F);
    MakeNumericField(IDC_U1);
    MakeNumericField(IDC_U2);

    m_pDP = BindList(IDC_DP, ROW_DP, [this](bool b) { ExchangeDP(b); });
    m_pF = BindField(IDC_F, ROW_F, [this](bool b) { ExchangeF(b); });
    m_pU1 = BindField(IDC_U1, ROW_U1, [this](bool b) { ExchangeU1(b); });
    m_pU2 = BindField(IDC_U2, ROW_U2, [this](bool b) { ExchangeU2(b); });
    m_pT1 = BindField(IDC_T1, ROW_T1, [this](bool b) { ExchangeT1(b); });
    m_pT2 = BindField(IDC_T2, ROW_T2, [this](bool b) { ExchangeT2(b); });
    m_pInP = BindList(IDC_INP, ROW_INP, [this](bool b) { ExchangeInP(b); });
    m_pOut = BindList(IDC_OUT, ROW_OUT, [this](bool b) { ExchangeOut(b); });
    m_pRst = BindList(IDC_RST, ROW_RST, [this](bool b) { ExchangeRst(b); });
    m_pSpm = BindList(IDC_SPM, ROW_SPM, [this](bool b) { ExchangeSpm(b); });

    SetTip(IDC_DP, Tr("Положение десятичной точки (dP, ------ ... --.---- = 0 ... 4)"));
    SetTip(IDC_F, Tr("Множитель (F, 0.00001 ... 99999)"));
    SetTip(IDC_U1,
           Tr("Первая уставка (U1, -99999 ... 999999, зависит от положения десятичной точки)"));
    SetTip(IDC_U2,
           Tr("Вторая уставка (U2, -99999 ... 999999, зависит от положения десятичной точки)"));
    SetTip(IDC_T1,
           Tr("Время, на которое включается выходное устройство 1 (t1, 10 ... 999990 мс )"));
    SetTip(IDC_T2,
           Tr("Время, на которое включается выходное устройство 2 (t2, 10 ... 999990 мс )"));
    SetTip(IDC_INP, Tr("Режим счета (inP)"));
    SetTip(IDC_OUT, Tr("Режим работы выходных устройств (oUt)"));
    SetTip(IDC_RST, Tr("Действия по сигналу <Сброс> (rSt)"));
    SetTip(IDC_SPM, Tr("Действия по достижению уставки (SPM)"));

    // Button k: read 1090 + 2k, write 1091 + 2k; the multiplier reads and writes FdP and F.
    BindRowButtons(
        IDC_MODE_BUTTON_FIRST, true,
        {
            {ROW_DP, 1, "положение десятичной точки (dP)", [this] { ExchangeDP(false); }},
            {ROW_FDP, 2, "множитель (F)", [this] { ExchangeF(false); }},
            {ROW_U1, 1, "уставку 1 (U1)", [this] { ExchangeU1(false); }},
            {ROW_U2, 1, "уставку 2 (U2)", [this] { ExchangeU2(false); }},
            {ROW_T1, 1, "время, на которое включается выходное устройство 1 (t1)",
             [this] { ExchangeT1(false); }},
            {ROW_T2, 1, "время, на которое включается выходное устройство 2 (t2)",
             [this] { ExchangeT2(false); }},
            {ROW_INP, 1, "режим счета (inP)", [this] { ExchangeInP(false); }},
            {ROW_OUT, 1, "режим работы выходных устройств (oUt)", [this] { ExchangeOut(false); }},
            {ROW_RST, 1, "действия по сигналу <Сброс> (rSt)", [this] { ExchangeRst(false); }},
            {ROW_SPM, 1, "действия по достижению уставки (SPM)", [this] { ExchangeSpm(false); }},
        });

    // Entry k is the point with k digits after it, which is the 0 ... 4 of the dP tip.
    FillList(m_pDP, {" ------", "-----.-", "----.--", "---.---", "--.----"});
    FillList(m_pInP, {"Прямой счет", "Обратный счет", "Командный счет", "Индивидуальный счет",
                      "Реверсивный счет", "Квадратурный счет"});
    FillList(m_pOut, {"ВУ вкл. после уставки", "ВУ вкл. до уставки",
                      "ВУ вкл. на время после уставки", "ВУ вкл. на время кратно уставке"});
    FillList(m_pRst, {"Сброс счетчика", "Сброс счетчика и выходов",
                      "Сброс счетчика и ожидание старта", "Сброс счетчика и ожидание стопа"});
    FillList(m_pSpm, {"Продолжить счет без сброса", "Остановить счет до появления сигнала <сброс>",
                      "Сбросить счетчик и продолжить счет"});
    // Each length fits the widest text of its range: six digits for 999990 in t1 and t2, and seven
    // characters for "999.999" or "-99999" in U1 and U2 and for "0.00001" in F.
    SetFieldLimit(m_pT1, 6);
    SetFieldLimit(m_pT2, 6);
    SetFieldLimit(m_pF, 7);
    SetFieldLimit(m_pU1, 7);
    SetFieldLimit(m_pU2, 7);
}

// dP goes first so that, when its take moves the point, U1 and U2 are re-shown with the new point
// before they are taken; F has its own point, so its place in the order does not matter.
void CDlgCustomModeRN52::ExchangeAll(bool bTake) {
    ExchangeDP(bTake);
    ExchangeInP(bTake);
    ExchangeOut(bTake);
    ExchangeSpm(bTake);
    ExchangeRst(bTake);
    ExchangeT1(bTake);
    ExchangeT2(bTake);
    ExchangeU1(bTake);
    ExchangeU2(bTake);
    ExchangeF(bTake);
}

void CDlgCustomModeRN52::FocusFirstField() {
    m_pDP->setFocus(Qt::TabFocusReason);
}

void CDlgCustomModeRN52::ExchangeDP(bool bTake) {
    tagVALUES_RN52& v = Values();
    if (!bTake) {
        ShowList(m_pDP, v.dP);
        // Reading dP alone moves the point of the setpoints as well.
        ExchangeU1(false);
        ExchangeU2(false);
        Redraw(m_pDP);
        return;
    }
    const uint16_t wOldPoint = v.dP;
    // A false result returns here, before the setpoints or their states are touched.
    if (!TakeList(m_pDP, ROW_DP, v.dP))
        return;
    // The stored setpoints stay; only their point moves, and they count as edited.
    // With the point unchanged their fields are left alone: taking every page
    // (at close) takes dP first, and must not wipe a setpoint typed but not yet taken.
    if (v.dP != wOldPoint) {
        // The same stored integers are re-shown with the new position's decimals, so the value on
        // screen changes while U1 and U2 themselves do not.
        ExchangeU1(false);
        ExchangeU2(false);
    }
    // This tests the row state, not the point change, so the setpoints stay marked as long as dP
    // itself is marked changed, even after a take that left the point as it was.
    if (Params().GetRow(ROW_DP).byState == kStateChanged) {
        Params().GetRow(ROW_U1).byState = kStateChanged;
        Params().GetRow(ROW_U2).byState = kStateChanged;
        Redraw(m_pU1);
        Redraw(m_pU2);
    }
    Redraw(m_pDP);
}

// The chosen mode is checked against the current parameters before it is stored; SPM and rSt below
// pass no check of their own.
void CDlgCustomModeRN52::ExchangeInP(bool bTake) {
    ExchangeList(bTake, m_pInP, ROW_INP, Values().inP,
                 [this](unsigned n) { return CheckCountMode(Params(), n); });
}

void CDlgCustomModeRN52::ExchangeOut(bool bTake) {
    ExchangeList(bTake, m_pOut, ROW_OUT, Values().oUt,
                 [this](unsigned n) { return CheckOutputMode(Params(), n); });
}

void CDlgCustomModeRN52::ExchangeSpm(bool bTake) {
    ExchangeList(bTake, m_pSpm, ROW_SPM, Values().SPM);
}

void CDlgCustomModeRN52::ExchangeRst(bool bTake) {
    ExchangeList(bTake, m_pRst, ROW_RST, Values().rSt);
}

void CDlgCustomModeRN52::ExchangeT1(bool bTake) {
    ExchangeWhole(bTake, ROW_T1, m_pT1, Values().t1,
                  [](uint64_t v) { return CheckOutputTime(ROW_T1, v); });
}
void CDlgCustomModeRN52::ExchangeT2(bool bTake) {
    ExchangeWhole(bTake, ROW_T2, m_pT2, Values().t2,
                  [](uint64_t v) { return CheckOutputTime(ROW_T2, v); });
}

void CDlgCustomModeRN52::ExchangeSetpoint(bool bTake, int nRow, QLineEdit* pField,
                                          int32_t& nValue) {
    const unsigned nPoint = Values().dP;
    // Parsed before the branch because showing also needs it, to tell whether the typed text
    // differs from the stored value.
    const int64_t nTyped = ParseScaledDecimal(FieldText(pField), Decimals(nPoint));
    if (!bTake) {
        ShowField(pField, nTyped != nValue, ScaledText(nValue, nPoint));
        return;
    }
    // The check gets the row and the current parameters, and a refusal returns before anything is
    // stored.
    const tagCHECK check = CheckSetpoint(Params(), nRow, nTyped);
    if (!check.bOk) {
        Refuse(check, pField);
        return;
    }
    Store(nRow, nValue, nTyped);
    // The field is rewritten from the stored value, so the screen then shows the stored value in
    // the point's format.
    SetFieldText(pField, QString::fromStdString(ScaledText(nValue, nPoint)));
    Redraw(pField);
}

void CDlgCustomModeRN52::ExchangeU1(bool bTake) {
    ExchangeSetpoint(bTake, ROW_U1, m_pU1, Values().U1);
}
void CDlgCustomModeRN52::ExchangeU2(bool bTake) {
    ExchangeSetpoint(bTake, ROW_U2, m_pU2, Values().U2);
}

void CDlgCustomModeRN52::ExchangeF(bool bTake) {
    tagVALUES_RN52& v = Values();
    const std::string strText = FieldText(m_pF);
    // The typed decimals fix FdP: 1.50 is 150 with two decimals.
    const int nDecimals = CountDecimals(strText);
    const int64_t nTyped = ParseScaledDecimal(strText, Decimals(static_cast<unsigned>(nDecimals)));
    // A change of the point alone counts as a difference: with F 150 and FdP 2 stored, typing
    // "1.5" gives 15 with one decimal, which differs even though the number is the same.
    const bool bDiffers =
        nTyped != static_cast<int64_t>(v.F) || nDecimals != static_cast<int>(v.FdP);
    if (!bTake) {
        ShowField(m_pF, bDiffers, ScaledText(v.F, v.FdP));
        return;
    }
    // Value and decimals are checked together, so the range applies to the number they form.
    const tagCHECK check = CheckMultiplier(nTyped, nDecimals);
    if (!check.bOk) {
        Refuse(check, m_pF);
        return;
    }
    // Only a real difference marks the row, so retyping the shown text leaves it unmarked.
    if (bDiffers)
        MarkChanged(ROW_F);
    v.F = static_cast<uint32_t>(nTyped);
    v.FdP = static_cast<uint16_t>(nDecimals);
    SetFieldText(m_pF, QString::fromStdString(ScaledText(v.F, v.FdP)));
    Redraw(m_pF);
}
