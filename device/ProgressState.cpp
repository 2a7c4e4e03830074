/*
 * Keeps a progress bar's range, step and clamped position, with the percent text computed from the
 * unclamped position.
 */
#include "device/ProgressState.h"

#include <algorithm>

std::string CProgressState::PercentText(int nPos, int nLower, int nUpper) {
    if (nUpper <= nLower)
        return "0%";
    // Example over 0..100: 150 gives 150 % 100 = "50%", 100 stays "100%", and 200 gives "0%"; long
    // long keeps the product from overflowing.
    const long long nPercent = (static_cast<long long>(nPos) - nLower) * 100 / (nUpper - nLower);
    const long long nShown = nPercent == 100 ? 100 : nPercent % 100;
    return std::to_string(nShown) + "%";
}

int CProgressState::Clamp(int nPos) const {
    return m_nUpper <= m_nLower ? m_nLower : std::clamp(nPos, m_nLower, m_nUpper);
}

void CProgressState::SetRange(int nUpper) {
    m_nLower = 0;
    m_nUpper = nUpper;
    m_nPos = Clamp(m_nPos);
}

void CProgressState::SetPos(int nPos) {
    m_nPos = Clamp(nPos);
    m_strPercent = PercentText(nPos, m_nLower, m_nUpper);
}

void CProgressState::SetStep(int nStep) {
    m_nStep = nStep;
}

void CProgressState::Step() {
    const int nNext = m_nPos + m_nStep;
    m_strPercent = PercentText(nNext, m_nLower, m_nUpper);
    m_nPos = Clamp(nNext);
}
