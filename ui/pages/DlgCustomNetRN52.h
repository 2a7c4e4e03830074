#pragma once
// The third tab, "Сетевые настройки" (template 140): the counter's own line
// settings bPS, Len, PrtY, Sbit, its address length A.Len, base address Addr
// and response delay rS.dL. The address and delay fields have spin arrows.
#include "ui/pages/CustomPage.h"

class CSpinButtonCtrl;

class CDlgCustomNetRN52 : public CCustomPage {
    Q_OBJECT
public:
    CDlgCustomNetRN52(IPageHost& host, QWidget* pParent);

    int GetTemplateId() const override;
    // bPS, Len, PrtY, Sbit, A.Len, Addr, rS.dL.
    void ExchangeAll(bool bTake) override;
    void FocusFirstField() override;

    void ExchangeBps(bool bTake);
    void ExchangeLen(bool bTake);
    void ExchangePrtY(bool bTake);
    void ExchangeSbit(bool bTake);
    void ExchangeALen(bool bTake);
    void ExchangeAddr(bool bTake);
    void ExchangeRsDl(bool bTake);

protected:
    void InitControls() override;

private:
    // 8 bits (0): addresses 1..254, three characters; otherwise 1..2047 but
    // 255 (the group address), four.
    void ApplyAddressRange(unsigned nAddrLen);

    QComboBox* m_pBps = nullptr;
    QComboBox* m_pLen = nullptr;
    QComboBox* m_pPrtY = nullptr;
    QComboBox* m_pSbit = nullptr;
    QComboBox* m_pALen = nullptr;
    QLineEdit* m_pAddr = nullptr;
    QLineEdit* m_pRsDl = nullptr;
    CSpinButtonCtrl* m_pAddrSpin = nullptr;
    CSpinButtonCtrl* m_pRsDlSpin = nullptr;
};
