/*
 * Writes settings from the document to the counter. WriteSettingsRange does the work. It reads Cur
 * first and refuses to write in setup mode 1. When Cur is 3 it opens write access with a password
 * exchange. It then writes each row, retries once every row not marked written, and writes PASS
 * last when PASS is part of a multi-row range. Rows up to ROW_ADDR change how the PC talks to the
 * counter, so the port follows them: Вирс first needs "APLY", and Modbus writes without a usable
 * answer go through CarryLinkRow. Refused values are explained from a separate check set read from
 * the counter.
 */
#include <mutex>
#include <vector>

#include "device/DeviceOps.h"
#include "model/SettingChecks.h"

namespace {
// Applied to the protocol only while WriteSettingsRange writes rows, and set back to 0 at its end.
constexpr unsigned kWriteDelayMs = 50;
constexpr uint16_t kFactoryPassword = 0; // the default of "PASS"
// Every row at or below this index is treated as a link row by writeRow and afterLinkRow.
constexpr int kLastLinkRow = ROW_ADDR;   // rows 0..5 change how the PC must talk

const char* const kSetupModeText =
    "Устройство находится в режиме настройки!\nВ данный момент настройки не могут быть записаны!";
const char* const kNoAccessText = "Не могу открыть доступ к записи!";

// Both codes mean the counter rejected the value itself, so such rows get their own explanation
// instead of joining the generic failure list.
bool IsRefusedValue(uint8_t rc) {
    return rc == RC_DEV_ILLEGAL_VALUE || rc == RC_DEV_BAD_VALUE;
}

// "Ошибка записи параметра NAME (V)!\nTAIL"
std::string Refusal(const std::string& strName, long long nValue, const char* szTail) {
    return "Ошибка записи параметра " + strName + " (" + std::to_string(nValue) + ")!\n" + szTail;
}
} // namespace

// Expects m_pDoc to be non-null; WriteSettingsRange checks this before calling. The factory
// password is tried first. After that the user is asked again and again until a write succeeds.
// Having no dialog, or cancelling it, returns false.
bool CDeviceOps::OpenWriteAccess() {
    // "PASS" of the document carries every password written here.
    const uint16_t wAddr = m_wAddress;
    const auto writePass = [&] {
        return Retried([&] { return m_proto.WriteByValue(&m_pDoc->v.PASS, wAddr); });
    };
    m_pDoc->v.PASS = kFactoryPassword;
    uint8_t rc = writePass();
    // dwPassword carries the last value tried into each AskPassword call.
    uint32_t dwPassword = m_pDoc->v.PASS;
    while (rc != RC_OK) {
        if (!m_ui.pPassword || !m_ui.pPassword->AskPassword("Ввод пароля", dwPassword))
            return false;
        // Only the low 16 bits are sent: an entry of 70000 goes out as 4464.
        m_pDoc->v.PASS = static_cast<uint16_t>(dwPassword);
        rc = writePass();
    }
    // Once access is open, kNoPasswordCode is written. If that write fails, only the message
    // changes.
    m_pDoc->v.PASS = kNoPasswordCode;
    rc = writePass();
    Message(rc != RC_OK
                ? kNoAccessText
                : "Доступ к записи параметров открыт! Будет установлен режим доступа без пароля!",
            EMsgIcon::Warning);
    // Returns true even when the last write failed, because write access itself was opened.
    return true;
}

bool CDeviceOps::WriteSettingsRange(int nFirst, int nCount, const std::function<void()>& fnStart) {
    if (!m_pDoc || nFirst < 0 || nCount < 1 || nFirst + nCount > m_pDoc->GetRowCount())
        return false;
    // Cur is refreshed from the device first; if that read fails, the write stops before any
    // progress window opens.
    if (!ReadSettingsAt(&m_pDoc->v.Cur, 1))
        return false;

    IProgressWindow* pProgress = nullptr;
    if (nCount >= 2 && ProgressOpen()) {
        pProgress = m_ui.pProgress;
        pProgress->SetMessage("Идет запись параметров в устройство...");
        // The range is nCount + 2: one step now, one per row, and one at the end. A PASS moved to
        // the end takes its step there, so the total still holds.
        pProgress->SetRange(nCount + 2);
        pProgress->SetPos(0);
        pProgress->SetStep(1);
        pProgress->Step();
    }

    const uint16_t wCur = ReadCurLocked();
    // Cur 1 refuses the write and Cur 3 needs access; any other value writes at once.
    if (wCur == 1) {
        Message(kSetupModeText, EMsgIcon::Warning);
        ProgressClose();
        return false;
    }
    if (wCur == 3) {
        // The access step uses "PASS" as its buffer; a range that writes "PASS"
        // itself must still send the value the caller put there.
        const uint16_t wPass = m_pDoc->v.PASS;
        if (!OpenWriteAccess()) {
            ProgressClose();
            return false;
        }
        // PASS is put back only when this range writes it; otherwise the value left by
        // OpenWriteAccess stays.
        if (nFirst <= ROW_PASS && ROW_PASS < nFirst + nCount)
            m_pDoc->v.PASS = wPass;
    }
    // fnStart runs only after every check has passed, so a caller can tell that writing has begun.
    if (fnStart)
        fnStart();

    m_proto.SetWriteDelay(kWriteDelayMs);
    const int nEnd = nFirst + nCount;
    bool bRowFailed = false;

    // After a link row: Вирс needs "APLY" before the new settings take effect;
    // Modbus applies them at once. Returns false when "APLY" failed.
    auto afterLinkRow = [this](int i) {
        const int nProtocol = m_nProtocol;
        if (nProtocol == kProtocolVirs) {
            if (CarryLinkRow(i, [this] { return m_proto.WriteByIndex(m_wAddress, ROW_APLY); }) !=
                RC_OK)
                return false;
            // Under Вирс the port follows the new settings only after "APLY" succeeds.
            AdoptWrittenLinkSettings();
        } else if (nProtocol == kProtocolRtu || nProtocol == kProtocolAscii) {
            AdoptWrittenLinkSettings();
        }
        return true;
    };

    // A new password may lock the counter at once, so when "PASS" goes out with
    // other rows it is written after them and after their retries.
    const bool bPassLast = nCount > 1 && nFirst <= ROW_PASS && ROW_PASS < nEnd;
    // The skip applies only when PASS is moved to the end; a write of PASS alone goes through the
    // normal loop.
    auto skip = [bPassLast](int i) { return bPassLast && i == ROW_PASS; };

    // One row out: its progress text, the write and, after a link row, what
    // the protocol needs; a failure clears the row's state.
    enum class EOutcome { kWritten, kFailed, kAplyFailed };
    auto writeRow = [&](int i, uint8_t& rc) {
        if (pProgress)
            pProgress->SetMessage("Запись параметра: " + RowName(i) + "\n");
        const auto write = [this, i] { return m_proto.WriteByIndex(m_wAddress, i); };
        // With Modbus the counter takes a link row with its answer; with Вирс only at "APLY".
        const int nProtocol = m_nProtocol;
        // Modbus link rows go through CarryLinkRow, so a lost answer after the counter has
        // switched can still count as written. Вирс link rows use Retried.
        const bool bMoves =
            i <= kLastLinkRow && (nProtocol == kProtocolRtu || nProtocol == kProtocolAscii);
        rc = bMoves ? CarryLinkRow(i, write) : Retried(write);
        EOutcome e = EOutcome::kWritten;
        if (rc != RC_OK)
            e = EOutcome::kFailed;
        else if (i <= kLastLinkRow && !afterLinkRow(i))
            e = EOutcome::kAplyFailed;
        // A row that failed gets kStateNone, so the retry pass, which skips rows marked
        // kStateWritten, picks it up.
        if (e != EOutcome::kWritten)
            SetRowState(i, kStateNone);
        return e;
    };
    // A row that failed its last attempt: a refused value is explained on its
    // own, anything else joins the list of failed rows.
    std::vector<int> rejected;
    std::string strErrors;
    auto noteFailure = [&](int i, EOutcome e, uint8_t rc) {
        if (e == EOutcome::kAplyFailed)
            strErrors += "Ошибка записи команды APLY для " + RowName(i) + "\n";
        else if (IsRefusedValue(rc))
            rejected.push_back(i);
        else
            strErrors += "Ошибка записи параметра " + RowName(i) + "\n";
    };

    uint8_t rc = RC_OK;
    for (int i = nFirst; i < nEnd; ++i) {
        if (skip(i))
            continue;
        // The first pass only records that something failed; a row that succeeds on retry leaves
        // no message.
        if (writeRow(i, rc) != EOutcome::kWritten)
            bRowFailed = true;
        if (pProgress)
            pProgress->Step();
    }
    // Each failed row once more.
    if (bRowFailed) {
        for (int i = nFirst; i < nEnd; ++i) {
            if (skip(i) || m_pDoc->GetRow(i).byState == kStateWritten)
                continue;
            // rc is shared, so noteFailure sees the code of this row's last attempt.
            const EOutcome e = writeRow(i, rc);
            if (e != EOutcome::kWritten)
                noteFailure(i, e, rc);
        }
    }
    if (bPassLast) {
        // PASS gets two attempts here, like the first pass plus the retry for the other rows.
        EOutcome e = writeRow(ROW_PASS, rc);
        if (e != EOutcome::kWritten)
            e = writeRow(ROW_PASS, rc);
        if (e != EOutcome::kWritten)
            noteFailure(ROW_PASS, e, rc);
        if (pProgress)
            pProgress->Step();
    }

    bool bResult = true;
    // Generic failures are gathered into one message, while each refused value gets a message of
    // its own.
    if (!strErrors.empty()) {
        Message(strErrors, EMsgIcon::Warning);
        bResult = false;
    }
    for (int nRow : rejected) {
        Message(ExplainRejectedWrite(nRow), EMsgIcon::Warning);
        bResult = false;
    }
    // The delay is reset on every path that reached the loop; the early returns above never set
    // it.
    m_proto.SetWriteDelay(0);
    if (pProgress)
        pProgress->Step();
    ProgressClose();
    return bResult;
}

bool CDeviceOps::WriteSettingsAt(const void* pValue, int nCount) {
    if (!m_pDoc || !pValue)
        return false;
    const int nRow = m_pDoc->FindByValue(pValue);
    if (nRow < 0 || nRow + nCount > m_pDoc->GetRowCount())
        return false;
    return WriteSettingsRange(nRow, nCount);
}

void CDeviceOps::AdoptWrittenLinkSettings() {
    const tagVALUES_RN52& v = m_pDoc->v;
    PortSettings ps = GetPortSettings();
    // Nothing is done when the counter's line codes, address length and address already match the
    // port. Otherwise only rows marked written replace the port's values.
    if (CounterLineCodes(v) == GetLineCodes(ps) && v.ALen == ps.wAddrLen && v.Addr == ps.wAddress)
        return;
    auto written = [this](int nRow) { return m_pDoc->GetRow(nRow).byState == kStateWritten; };
    if (written(ROW_BPS))
        ps.wBaudIndex = v.bPS;
    if (written(ROW_LEN))
        ps.wDataBits = v.Len;
    if (written(ROW_PRTY))
        ps.wParity = v.PrtY;
    if (written(ROW_SBIT))
        ps.wStopBits = v.Sbit;
    if (written(ROW_ALEN))
        ps.wAddrLen = v.ALen;
    if (written(ROW_ADDR))
        ps.wAddress = v.Addr;
    SetPortSettings(ps);
    ApplyPortSettings();
}

// Returns fnExchange's code at once when retries are off or the answer is usable. Otherwise
// FollowLinkRow may find the counter on the new setting, which counts as RC_OK. With
// m_nAnswerRetries 2, the exchange runs at i = 0, 1 and 2, so there are three attempts before rc
// is returned.
uint8_t CDeviceOps::CarryLinkRow(int nRow, const std::function<uint8_t()>& fnExchange) {
    for (unsigned i = 0;; ++i) {
        const uint8_t rc = fnExchange();
        if (m_nAnswerRetries == 0 || !IsNoUsableAnswer(rc))
            return rc;
        if (FollowLinkRow(nRow))
            return RC_OK;
        if (i >= m_nAnswerRetries)
            return rc;
    }
}

// Moves the PC's port to the single setting of nRow from the document. If the port applies, the
// row is marked written; if not, the old settings are put back and applied. Rows that are not link
// rows return false.
bool CDeviceOps::FollowLinkRow(int nRow) {
    const tagVALUES_RN52& v = m_pDoc->v;
    const PortSettings before = GetPortSettings();
    PortSettings after = before;
    switch (nRow) {
    case ROW_BPS:
        after.wBaudIndex = v.bPS;
        break;
    case ROW_LEN:
        after.wDataBits = v.Len;
        break;
    case ROW_PRTY:
        after.wParity = v.PrtY;
        break;
    case ROW_SBIT:
        after.wStopBits = v.Sbit;
        break;
    case ROW_ALEN:
        after.wAddrLen = v.ALen;
        break;
    case ROW_ADDR:
        after.wAddress = v.Addr;
        break;
    default:
        return false;
    }
    // A row that changes nothing leaves the counter where it is: it is simply sent again.
    if (GetLineCodes(after) == GetLineCodes(before) && after.wAddrLen == before.wAddrLen &&
        after.wAddress == before.wAddress)
        return false;
    SetPortSettings(after);
    if (ApplyPortSettings()) {
        SetRowState(nRow, kStateWritten);
        return true;
    }
    // The earlier settings are restored, so the next attempt goes out on the old line.
    SetPortSettings(before);
    (void)ApplyPortSettings();
    return false;
}

// The protocol is pointed at m_check for these reads, so the rows the user edited in the document
// are not overwritten. The break only leaves the loop, so the protocol is always pointed back at
// m_pDoc.
bool CDeviceOps::ReadIntoCheckSet(std::initializer_list<int> rows) {
    // One locked section: no other thread's transaction may land in the check set.
    const uint16_t wAddr = m_wAddress;
    CProtocol::CSession session(m_proto);
    m_proto.SetParameters(&m_check);
    bool bOk = true;
    for (int nRow : rows) {
        if (Retried([&] { return m_proto.ReadByValue(m_check.GetRow(nRow).pValue, wAddr); }) !=
            RC_OK) {
            bOk = false;
            break;
        }
    }
    m_proto.SetParameters(m_pDoc);
    return bOk;
}

std::string CDeviceOps::ExplainRejectedWrite(int nRow) {
    const std::string strName = RowName(nRow);
    const std::string strStart = "Ошибка записи параметра " + strName + "!";
    const tagROW_LIMITS* pLimits = GetRowLimits(nRow);
    // Without known limits, only the generic message is possible.
    if (!m_pDoc || !pLimits)
        return strStart;
    const int64_t nValue = m_pDoc->GetRowInteger(nRow);
    // An empty result means the value lies within the row's own limits; the cases below then look
    // at settings held in the counter.
    std::string strText = ExplainOutsideLimits(*pLimits, strName, nValue);
    if (!strText.empty())
        return strText;
    // What is left depends on settings the counter holds: read them from it.
    const tagVALUES_RN52& dev = m_check.v;
    switch (nRow) {
    case ROW_ADDR:
        // Addr is refused when the counter holds address length 0 and the value is above
        // kLastShortAddress.
        if (ReadIntoCheckSet({ROW_ALEN}) && dev.ALen == 0 && nValue > kLastShortAddress)
            strText = Refusal(strName, nValue,
                              "Значение не должно быть больше 254\nпри установленной в приборе "
                              "длине адреса 0 = 8 бит.");
        break;
    case ROW_INP:
        if (ReadIntoCheckSet({ROW_U1, ROW_U2, ROW_OUT})) {
            // As the ROW_OUT text spells out, inP values 0 and 1 are direct and reverse counting.
            if ((dev.U1 < 0 || dev.U2 < 0) && nValue < 2)
                strText = Refusal(strName, nValue,
                                  "Нельзя установить режим прямого или обратного счета при "
                                  "отрицательной уставке\nУставка 1 = ") +
                          std::to_string(dev.U1) + ", Уставка 2 = " + std::to_string(dev.U2) + ".";
            else if (dev.oUt == 3 && nValue > 1)
                strText = Refusal(strName, nValue,
                                  "При режиме работы ВУ <ВУ вкл. на время кратно уставке>, "
                                  "установленном в приборе\nнельзя задать режим счета не равный "
                                  "прямому или обратному.");
        }
        break;
    case ROW_OUT:
        if (ReadIntoCheckSet({ROW_INP}) && dev.inP > 1 && nValue == 3)
            strText = Refusal(strName, 3,
                              "Нельзя установить режим работы ВУ <ВУ вкл. на время кратно "
                              "уставке>\nесли режим счета не равен 0 (прямой) или 1 "
                              "(обратный)\nРежим счета = ") +
                      std::to_string(dev.inP) + ".";
        break;
    case ROW_U1:
    case ROW_U2:
        // dP is read along with inP, but only inP is tested below.
        if (ReadIntoCheckSet({ROW_INP, ROW_DP})) {
            if (dev.inP > 1 && !IsWithinLimits(*pLimits, nValue))
                strText = Refusal(strName, nValue,
                                  "При режиме счета, отличном от прямого и обратного,\nуставка "
                                  "должна быть в пределах -99999 - 999999.");
            else if (dev.inP <= 1 && (nValue < 0 || nValue > pLimits->nMax))
                strText = Refusal(strName, nValue,
                                  "При прямом или обратном режиме счета уставка должна быть в "
                                  "пределах 0 - 999999.");
        }
        break;
    case ROW_F:
        if (ReadIntoCheckSet({ROW_FDP}) && dev.FdP == 0 && nValue > kLastWholeMultiplier)
            strText = Refusal(strName, nValue,
                              "При положении десятичной точки множителя равном 0\nмножитель "
                              "должен быть в пределах 0 - 99999.");
        break;
    default:
        break;
    }
    // Falls back to the generic message when the counter's settings do not explain the refusal or
    // could not be read.
    return strText.empty() ? strStart : strText;
}

bool CDeviceOps::WriteAll() {
    // A count of ROW_PASS stops before PASS; RestoreFactorySettings passes ROW_PASS + 1 to include
    // it.
    const bool bOk = WriteSettingsRange(ROW_BPS, ROW_PASS); // rows 0..23, not PASS
    if (m_ui.pPages)
        m_ui.pPages->ShowAll();
    return bOk;
}

bool CDeviceOps::WriteGroup(int nTab) {
    int nFirst, nCount;
    if (!m_pDoc || !GetGroupRows(nTab, nFirst, nCount))
        return false;
    const bool bOk = WriteSettingsAt(m_pDoc->GetRow(nFirst).pValue, nCount);
    if (m_ui.pPages)
        m_ui.pPages->ShowPage(nTab);
    return bOk;
}

std::string CDeviceOps::GetFactorySettingsQuestion() {
    // The question quotes values from a fresh default set, not from the document.
    CParametersRN52 factory;
    factory.SetDefaults();
    return "Установить заводские настройки?\n\nВсе настройки счетчика получат заводские значения,\n"
           "в том числе его адрес (" +
           std::to_string(factory.v.Addr) + "), скорость обмена (" +
           std::to_string(BaudFromIndex(factory.v.bPS)) + " бит/с)\nи пароль (" +
           std::to_string(factory.v.PASS) + ").";
}

bool CDeviceOps::RestoreFactorySettings() {
    if (!m_pDoc)
        return false;
    // The access step uses "PASS" as its buffer; a write that never starts gives it back.
    const uint16_t wPass = m_pDoc->v.PASS;
    bool bStarted = false;
    // The callback runs only after the access checks, so defaults are loaded only once writing can
    // start. Every row's state is cleared, so the retry pass skips only rows written in this run.
    const bool bWritten = WriteSettingsRange(ROW_BPS, ROW_PASS + 1, [this, &bStarted] {
        bStarted = true;
        if (*m_pModel != 1) // a РН62 configuration keeps its values but is still written
            m_pDoc->SetDefaults();
        for (int i = ROW_BPS; i <= ROW_PASS; ++i)
            SetRowState(i, kStateNone);
        if (m_ui.pPages)
            m_ui.pPages->ShowAll();
    });
    // If the write never started, OpenWriteAccess may already have changed PASS, so the saved
    // value is put back.
    if (!bStarted) {
        m_pDoc->v.PASS = wPass;
        return false;
    }
    // The settings are read back even when the write failed, so the pages show what the counter
    // actually holds.
    const bool bRead = ReadAll();
    return bWritten && bRead;
}

bool CDeviceOps::IssueReset() {
    if (!m_pDoc)
        return false;
    // rStC goes through the full write path, including the Cur check and the access step.
    m_pDoc->v.rStC = 1;
    if (!WriteSettingsAt(&m_pDoc->v.rStC, 1))
        return false;
    Message("Выдана команда СБРОС", EMsgIcon::Information);
    return true;
}

void CDeviceOps::ChangePassword() {
    if (!m_pDoc)
        return;
    if (!ReadSettingsAt(&m_pDoc->v.Cur, 1))
        return;
    const uint16_t wCur = ReadCurLocked();
    // Unlike WriteSettingsRange, this also refuses Cur 2; only 0 and 3 pass.
    if (wCur != 0 && wCur != 3) {
        Message("Устройство находится в режиме настройки с панели!\nВ данный момент настройки не "
                "могут быть записаны!",
                EMsgIcon::Warning);
        return;
    }
    ShowOperatingValues();
    const uint16_t wAddr = m_wAddress;
    if (wCur == 3) {
        // Each exchange is sent once, without Retried: first with the document's PASS, then with
        // each password the user enters.
        uint8_t rc = m_proto.WriteByValue(&m_pDoc->v.PASS, wAddr);
        uint32_t dwCurrent = m_pDoc->v.PASS;
        while (rc != RC_OK) {
            if (!m_ui.pPassword || !m_ui.pPassword->AskPassword("Ввод текущего пароля", dwCurrent))
                return;
            m_pDoc->v.PASS = static_cast<uint16_t>(dwCurrent);
            rc = m_proto.WriteByValue(&m_pDoc->v.PASS, wAddr);
        }
        // As in OpenWriteAccess, once access is open kNoPasswordCode is written.
        m_pDoc->v.PASS = kNoPasswordCode;
        if (m_proto.WriteByValue(&m_pDoc->v.PASS, wAddr) != RC_OK) {
            Message(kNoAccessText, EMsgIcon::Warning);
            return;
        }
    }
    uint32_t dwNew = 0;
    if (!m_ui.pPassword || !m_ui.pPassword->AskPassword("Ввод нового пароля", dwNew))
        return;
    // Truncated to 16 bits, as in OpenWriteAccess.
    m_pDoc->v.PASS = static_cast<uint16_t>(dwNew);
    // The write checks Cur again; if Cur is still 3, the access step runs and PASS is then set
    // back to the new value, because the range includes PASS.
    if (WriteSettingsAt(&m_pDoc->v.PASS, 1))
        Message("Новый пароль был записан и вступил в действие.", EMsgIcon::Information);
    else
        Message("Новый пароль не был записан.", EMsgIcon::Warning);
}
