/*
 * Builds the network settings page and moves its seven parameters between the controls and the
 * shared value block, in the same pattern as the modes page: false shows the stored value, and
 * true checks and stores the control's content. The address length A.Len governs the address
 * field. Each time the length is shown or taken, ApplyAddressRange resets the spin range and the
 * field length of Addr. The spin buttons of Addr and rS.dL are fetched from the built dialog so
 * that they can be limited.
 */
#include "ui/pages/DlgCustomNetRN52.h"

#include <QComboBox>
#include <QLineEdit>

#include "res/DialogBuilder.h"
#include "res/ids.h"
#include "ui/pages/PageTemplates.h"

CDlgCustomNetRN52::CDlgCustomNetRN52(IPageHost& host, QWidget* pParent)
    : CCustomPage(host, pParent) {
    Initialise(*FindPageTemplate(IDD_CUSTOM_NET));
}

int CDlgCustomNetRN52::GetTemplateId() const {
    return IDD_CUSTOM_NET;
}

void CDlgCustomNetRN52::InitControls() {
    // Five lists and two edit fields, each tied to its row and to its Exchange method.
    m_pBps = BindList(IDC_BPS, ROW_BPS, [this](bool b) { ExchangeBps(b); });
    m_pLen = BindList(IDC_LEN, ROW_LEN, [this](bool b) { ExchangeLen(b); });
    m_pPrtY = BindList(IDC_PRTY, ROW_PRTY, [this](bool b) { ExchangePrtY(b); });
    m_pSbit = BindList(IDC_SBIT, ROW_SBIT, [this](bool b) { ExchangeSbit(b); });
    m_pALen = BindList(IDC_ALEN, ROW_ALEN, [this](bool b) { ExchangeALen(b); });
    m_pAddr = BindField(IDC_ADDR, ROW_ADDR, [this](bool b) { ExchangeAddr(b); });
    m_pRsDl = BindField(IDC_RSDL, ROW_RSDL, [this](bool b) { ExchangeRsDl(b); });
    // The spins must be fetched here because ApplyAddressRange below uses m_pAddrSpin.
    m_pAddrSpin = res::ItemAs<CSpinButtonCtrl>(this, IDC_ADDR_SPIN);
    m_pRsDlSpin = res::ItemAs<CSpinButtonCtrl>(this, IDC_RSDL_SPIN);

    // The ranges are those the address check accepts: 255 is the Вирс group address.
    const QString strAddrTip =
        Tr("Базовый адрес устройства (Addr, 1 ... 254 при длине сетевого адреса 8 бит, "
           "1 ... 2047, кроме 255, при длине сетевого адреса 11 бит)");
    const QString strDelayTip = Tr("Задержка ответа от устройства (rS.dL, 0 ... 45 мс)");
    SetTip(IDC_BPS, Tr("Скорость передачи данных (bPS, 2400 ... 115200 бит/с)"));
    SetTip(IDC_LEN, Tr("Количество бит данных (Len, 7 или 8)"));
    SetTip(IDC_PRTY, Tr("Четность (PrtY, нет/чет/нечет)"));
    SetTip(IDC_SBIT, Tr("Количество стоповых битов (Sbit, 1 или 2)"));
    SetTip(IDC_ALEN, Tr("Длина сетевого адреса устройства (A.Len, 8 или 11 бит)"));
    SetTip(IDC_ADDR, strAddrTip);
    SetTip(IDC_ADDR_SPIN, strAddrTip);
    SetTip(IDC_RSDL, strDelayTip);
    SetTip(IDC_RSDL_SPIN, strDelayTip);

    // Write even, read odd.
    BindRowButtons(
        1120, false,
        {
            {ROW_BPS, 1, "скорость передачи данных (bPS)", [this] { ExchangeBps(false); }},
            {ROW_LEN, 1, "количество бит данных (Len)", [this] { ExchangeLen(false); }},
            {ROW_PRTY, 1, "четность (PrtY)", [this] { ExchangePrtY(false); }},
            {ROW_SBIT, 1, "количество стоповых битов (Sbit)", [this] { ExchangeSbit(false); }},
            {ROW_ALEN, 1, "длину сетевого адреса устройства (A.Len)",
             [this] { ExchangeALen(false); }},
            {ROW_ADDR, 1, "базовый адрес устройства (Addr)", [this] { ExchangeAddr(false); }},
            {ROW_RSDL, 1, "задержку ответа от устройства (rS.dL)", [this] { ExchangeRsDl(false); }},
        });

    FillList(m_pBps,
             {"2400", "4800", "9600", "14400", "19200", "28800", "38400", "57600", "115200"});
    FillList(m_pLen, {"7", "8"});
    FillList(m_pPrtY, {"Нет", "Чет", "Нечет"});
    FillList(m_pSbit, {"1", "2"});
    FillList(m_pALen, {"8 бит", "11 бит"});
    // The address spin starts with the range of the stored length, before anything is read.
    ApplyAddressRange(Values().ALen);
    // The range 0 ... 45 ms fits in two characters.
    m_pRsDlSpin->SetRange(0, 45);
    SetFieldLimit(m_pRsDl, 2);
}

void CDlgCustomNetRN52::ExchangeAll(bool bTake) {
    // A.Len is taken before Addr, so the address is checked against the length just stored.
    ExchangeBps(bTake);
    ExchangeLen(bTake);
    ExchangePrtY(bTake);
    ExchangeSbit(bTake);
    ExchangeALen(bTake);
    ExchangeAddr(bTake);
    ExchangeRsDl(bTake);
}

void CDlgCustomNetRN52::FocusFirstField() {
    m_pBps->setFocus(Qt::TabFocusReason);
}

void CDlgCustomNetRN52::ApplyAddressRange(unsigned nAddrLen) {
    // The arrows offer only addresses the address check accepts: never 255.
    m_pAddrSpin->SetSkipped(255);
    if (nAddrLen == 0) {
        m_pAddrSpin->SetRange(1, 254);
        SetFieldLimit(m_pAddr, 3);
    } else {
        m_pAddrSpin->SetRange(1, 2047);
        SetFieldLimit(m_pAddr, 4);
    }
}

void CDlgCustomNetRN52::ExchangeBps(bool bTake) {
    ExchangeList(bTake, m_pBps, ROW_BPS, Values().bPS);
}

void CDlgCustomNetRN52::ExchangeLen(bool bTake) {
    ExchangeList(bTake, m_pLen, ROW_LEN, Values().Len);
}

void CDlgCustomNetRN52::ExchangePrtY(bool bTake) {
    ExchangeList(bTake, m_pPrtY, ROW_PRTY, Values().PrtY);
}

void CDlgCustomNetRN52::ExchangeSbit(bool bTake) {
    ExchangeList(bTake, m_pSbit, ROW_SBIT, Values().Sbit);
}

void CDlgCustomNetRN52::ExchangeALen(bool bTake) {
    if (!bTake) {
        ShowList(m_pALen, Values().ALen);
        // Reading the length also resets the spin and field length of Addr, so they follow the
        // length that was read.
        ApplyAddressRange(Values().ALen);
        Redraw(m_pALen);
        return;
    }
    // A refused length returns before the address range changes, so the spin keeps the range of
    // the stored length.
    if (!TakeList(m_pALen, ROW_ALEN, Values().ALen,
                  [this](unsigned n) { return CheckAddressLength(Params(), n); }))
        return;
    ApplyAddressRange(Values().ALen);
    Redraw(m_pALen);
}

void CDlgCustomNetRN52::ExchangeAddr(bool bTake) {
    // Judged by the stored address length, not by what the list shows.
    ExchangeWhole(bTake, ROW_ADDR, m_pAddr, Values().Addr,
                  [this](uint64_t v) { return CheckAddress(Params(), v); });
}

void CDlgCustomNetRN52::ExchangeRsDl(bool bTake) {
    // The delay check needs no parameters, so the function is passed as it is.
    ExchangeWhole(bTake, ROW_RSDL, m_pRsDl, Values().rSdL, CheckResponseDelay);
}
