/*
 * Reads settings from the counter into the document, one row at a time. A caller can read a range
 * of rows, a range found from a value pointer, the rows of one tab, or every setting before PASS.
 * Each row is read in its own CProtocol session, so other threads' transactions can run between
 * rows. The first row that fails stops the read, closes the progress window and shows that row's
 * name with the error text. ReadAll and ReadGroup refresh the pages whether or not the read
 * succeeded.
 */
#include <mutex>

#include "device/DeviceOps.h"

// Maps a tab to its run of rows. An unknown tab returns false and leaves nFirst and nCount unset,
// so callers must check the result before using them.
bool CDeviceOps::GetGroupRows(int nTab, int& nFirst, int& nCount) {
    switch (nTab) {
    case kTabModes:
        nFirst = ROW_DP;
        nCount = 11;
        return true; // dP .. F
    case kTabCommon:
        nFirst = ROW_FREQ;
        nCount = 6;
        return true; // FrEq .. SiG
    case kTabNet:
        nFirst = ROW_BPS;
        nCount = 7;
        return true; // bPS .. rS.dL
    default:
        return false;
    }
}

bool CDeviceOps::ReadSettingsRange(int nFirst, int nCount) {
    // A range that runs past the end is refused: with 24 rows, nFirst 20 and nCount 6 fails
    // because 26 > 24.
    if (!m_pDoc || nFirst < 0 || nCount < 1 || nFirst + nCount > m_pDoc->GetRowCount())
        return false;
    IProgressWindow* pProgress = nullptr;
    // A single row gets no progress window, and ProgressOpen is not even called for it.
    if (nCount >= 2 && ProgressOpen()) {
        pProgress = m_ui.pProgress;
        pProgress->SetMessage("Идет чтение параметров из устройства...");
        pProgress->SetRange(nCount);
        pProgress->SetPos(0);
        pProgress->SetStep(1);
    }
    for (int i = nFirst; i < nFirst + nCount; ++i) {
        // The status text is built before the read so that an error message names the row that
        // failed.
        std::string strStatus = "Чтение параметра: " + RowName(i) + "\n";
        if (pProgress)
            pProgress->SetMessage(strStatus);
        uint8_t rc;
        {
            // The session covers one row only, so the lock is released before messages are pumped.
            CProtocol::CSession session(m_proto);
            rc = Retried([&] { return session.ReadRow(i, m_wAddress); });
        }
        if (rc != RC_OK) {
            strStatus += CProtocol::GetErrorText(rc);
            ProgressClose();
            Message(strStatus, EMsgIcon::Error);
            return false;
        }
        if (pProgress) {
            pProgress->PumpMessages();
            pProgress->Step();
        }
    }
    ProgressClose();
    return true;
}

bool CDeviceOps::ReadSettingsAt(const void* pValue, int nCount) {
    if (!m_pDoc || !pValue) // null would name the command row "APLY"
        return false;
    // FindByValue maps the pointer back to its row index; a negative result means it was not
    // found.
    const int nRow = m_pDoc->FindByValue(pValue);
    if (nRow < 0 || nRow + nCount > m_pDoc->GetRowCount())
        return false;
    return ReadSettingsRange(nRow, nCount);
}

bool CDeviceOps::ReadAll() {
    const bool bOk = ReadSettingsRange(ROW_BPS, ROW_PASS); // rows 0..23: every setting but PASS
    // The pages are shown even after a failure, so the rows that did arrive are displayed.
    if (m_ui.pPages)
        m_ui.pPages->ShowAll();
    return bOk;
}

bool CDeviceOps::ReadGroup(int nTab) {
    int nFirst, nCount;
    if (!m_pDoc || !GetGroupRows(nTab, nFirst, nCount))
        return false;
    // The tab's first row is found again from its value pointer, which runs the bounds check once
    // more.
    const bool bOk = ReadSettingsAt(m_pDoc->GetRow(nFirst).pValue, nCount);
    if (m_ui.pPages)
        m_ui.pPages->ShowPage(nTab);
    return bOk;
}
