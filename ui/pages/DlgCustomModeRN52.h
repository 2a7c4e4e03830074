#pragma once
// The first tab, "Режимы и уставки" (template 136): the display's decimal point
// dP, the multiplier F with its own point FdP, the setpoints U1 and U2, the
// output times t1 and t2, and the count, output, reset and setpoint modes.
#include "ui/pages/CustomPage.h"

class CMyEdit;

class CDlgCustomModeRN52 : public CCustomPage {
    Q_OBJECT
public:
    CDlgCustomModeRN52(IPageHost& host, QWidget* pParent);

    int GetTemplateId() const override;
    // dP, inP, oUt, SPM, rSt, t1, t2, U1, U2, F.
    void ExchangeAll(bool bTake) override;
    void FocusFirstField() override;

    void ExchangeDP(bool bTake);
    void ExchangeInP(bool bTake);
    void ExchangeOut(bool bTake);
    void ExchangeSpm(bool bTake);
    void ExchangeRst(bool bTake);
    void ExchangeT1(bool bTake);
    void ExchangeT2(bool bTake);
    void ExchangeU1(bool bTake);
    void ExchangeU2(bool bTake);
    void ExchangeF(bool bTake);

protected:
    void InitControls() override;

private:
    void ExchangeSetpoint(bool bTake, int nRow, QLineEdit* pField, int32_t& nValue);

    QComboBox* m_pDP = nullptr;
    QComboBox* m_pInP = nullptr;
    QComboBox* m_pOut = nullptr;
    QComboBox* m_pRst = nullptr;
    QComboBox* m_pSpm = nullptr;
    QLineEdit* m_pU1 = nullptr;
    QLineEdit* m_pU2 = nullptr;
    QLineEdit* m_pT1 = nullptr;
    QLineEdit* m_pT2 = nullptr;
    QLineEdit* m_pF = nullptr;
};
