#pragma once
// The second tab, "Тип сигнала, фильтры, индикация и защиты" (template 137):
// input signal type SiG, maximum input frequency FrEq, minimum control signal
// duration Cnt.t, brightness brHt, lower indicator ind2, button lock LoCK, and
// the "Смена пароля" button.
#include "ui/pages/CustomPage.h"

class CDlgCustomCommonRN52 : public CCustomPage {
    Q_OBJECT
public:
    CDlgCustomCommonRN52(IPageHost& host, QWidget* pParent);

    int GetTemplateId() const override;
    // brHt, ind2, LoCK, FrEq, Cnt.t, SiG.
    void ExchangeAll(bool bTake) override;
    void FocusFirstField() override;

    void ExchangeBrHt(bool bTake);
    void ExchangeInd2(bool bTake);
    void ExchangeLock(bool bTake);
    void ExchangeFreq(bool bTake);
    void ExchangeCntT(bool bTake);
    void ExchangeSig(bool bTake);

protected:
    void InitControls() override;

private:
    QComboBox* m_pSig = nullptr;
    QComboBox* m_pBrHt = nullptr;
    QComboBox* m_pInd2 = nullptr;
    QComboBox* m_pLock = nullptr;
    QLineEdit* m_pFreq = nullptr;
    QLineEdit* m_pCntT = nullptr;
};
