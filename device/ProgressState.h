#pragma once
#include <string>

// Range, step, position and percent text of a progress bar, as the progress
// window keeps them. Positions are clamped to the range.
class CProgressState {
public:
    // Range 0..100, step 10, position 0 (the window's values when it opens).
    CProgressState() = default;

    void SetRange(int nUpper); // lower bound 0, upper bound nUpper
    void SetPos(int nPos);
    void SetStep(int nStep);
    void Step(); // position += step; the percent text follows the unclamped sum

    int GetLower() const { return m_nLower; }
    int GetUpper() const { return m_nUpper; }
    int GetPos() const { return m_nPos; }
    int GetStep() const { return m_nStep; }
    // "%d%" of (pos - lower) * 100 / (upper - lower): exactly 100 stays 100,
    // anything else is taken modulo 100; an empty range gives "0%".
    const std::string& GetPercentText() const { return m_strPercent; }

    static std::string PercentText(int nPos, int nLower, int nUpper);

private:
    int Clamp(int nPos) const;

    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nStep = 10;
    int m_nPos = 0;
    std::string m_strPercent = "0%";
};
