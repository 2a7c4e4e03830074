#include "device/Commission.h"

#include <cstring>

#include "device/DeviceOps.h"
#include "device/LineScan.h"
#include "model/SettingChecks.h"
#include "model/StdioFile.h"
#include "model/TextCodec.h"

namespace {
// Rows 0..ROW_ADDR change how the PC must talk to the counter: they go last,
// so that everything else is written where the counter was found.
constexpr int kFirstOtherRow = ROW_ADDR + 1;
constexpr int kEndRows =
    ROW_PASS; // rows 0..23: the settings the file holds ("PASS" is not read back)

// The port settings record with a value block's link settings.
PortSettings WithLinkOf(PortSettings ps, const tagVALUES_RN52& v) {
    SetLineCodes(ps, CounterLineCodes(v));
    ps.wAddrLen = v.ALen;
    ps.wAddress = v.Addr;
    return ps;
}

bool SameLine(const PortSettings& a, const PortSettings& b) {
    return a.nProtocol == b.nProtocol && a.wAddress == b.wAddress && a.wAddrLen == b.wAddrLen &&
           GetLineCodes(a) == GetLineCodes(b);
}

// The settings the counter talks with after each link row of a write from
// one to the other, in the order they are written.
std::vector<PortSettings> LinkSteps(const PortSettings& from, const PortSettings& to) {
    static constexpr uint16_t PortSettings::*kFields[] = {
        &PortSettings::wBaudIndex, &PortSettings::wDataBits, &PortSettings::wParity,
        &PortSettings::wStopBits,  &PortSettings::wAddrLen,  &PortSettings::wAddress};
    std::vector<PortSettings> out;
    PortSettings ps = from;
    for (auto pField : kFields) {
        ps.*pField = to.*pField;
        out.push_back(ps);
    }
    return out;
}

std::string LocalTimeText(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char sz[32];
    std::strftime(sz, sizeof sz, "%Y-%m-%d %H:%M:%S", &tm);
    return sz;
}

std::string Joined(const std::vector<std::string>& lines, const char* szSep) {
    std::string out;
    for (const std::string& s : lines)
        out += (out.empty() ? "" : szSep) + s;
    return out;
}
} // namespace

// The screen of the run's device operations: message boxes are collected for
// the step that shows them, and the password dialog is answered once with
// the run's password; asked again, the counter refused it.
class CCommission::CScreen : public IMessageBoxes, public IPasswordDialog {
public:
    EMsgAnswer ShowMessageBox(const std::string& strText, EMsgIcon eIcon, const std::string&,
                              EMsgButtons) override {
        if (eIcon == EMsgIcon::Error || eIcon == EMsgIcon::Warning)
            messages.push_back(strText);
        return EMsgAnswer::Ok;
    }
    bool AskPassword(const std::string&, uint32_t& dwPassword) override {
        if (!bPassword || nAsked++ > 0) {
            bRefused = true;
            return false;
        }
        dwPassword = wPassword;
        return true;
    }

    std::vector<std::string> messages;
    bool bPassword = false;
    uint16_t wPassword = 0;
    int nAsked = 0;
    bool bRefused = false;
};

const char* CommissionStepText(ECommissionStep eStep) {
    switch (eStep) {
    case ECommissionStep::Check:
        return "проверка адреса";
    case ECommissionStep::Connect:
        return "подключение";
    case ECommissionStep::Write:
        return "запись настроек";
    case ECommissionStep::WriteLine:
        return "запись настроек линии";
    case ECommissionStep::Reconnect:
        return "переподключение";
    case ECommissionStep::Verify:
        return "проверка чтением";
    }
    return "";
}

PortSettings FactoryPortSettings(const std::string& strPort, int nProtocol) {
    CParametersRN52 factory;
    factory.SetDefaults();
    PortSettings ps;
    ps.strPort = strPort;
    ps.nProtocol = nProtocol;
    return WithLinkOf(ps, factory.v);
}

PortSettings CommissionTarget(const PortSettings& from, const CParametersRN52& file,
                              uint16_t wAddress) {
    PortSettings ps = WithLinkOf(from, file.v);
    ps.wAddress = wAddress;
    return ps;
}

std::string CommissionSettingsText(const PortSettings& ps) {
    return "адрес " + std::to_string(ps.wAddress) + ", " + LineText(GetLine(ps));
}

std::string CommissionResultText(const tagCOMMISSION_RECORD& r) {
    switch (r.eResult) {
    case ECommissionResult::Done:
        return "введен";
    case ECommissionResult::Differs:
        return "расхождение";
    case ECommissionResult::Refused:
        return "пароль не принят";
    case ECommissionResult::Taken:
        return "адрес занят";
    case ECommissionResult::Stopped:
        return "прервано";
    case ECommissionResult::Failed:
        break;
    }
    std::string s = std::string("ошибка: ") + CommissionStepText(r.eStep);
    if (r.bAnswerChecked)
        s += r.strAnswersAt.empty() ? "; не отвечает" : "; отвечает: " + r.strAnswersAt;
    return s;
}

std::string CommissionCsvHeader() {
    return "Время,Адрес,Имя,Версия,Результат,Расхождения\n";
}

std::string CommissionCsvLine(const tagCOMMISSION_RECORD& r) {
    return LocalTimeText(r.tTime) + "," + std::to_string(r.wAddress) + "," + CsvField(r.strDevice) +
           "," + CsvField(r.strVersion) + "," + CsvField(CommissionResultText(r)) + "," +
           CsvField(Joined(r.differences, "; ")) + "\n";
}

bool AppendCommissionRecord(const std::string& strPath, const tagCOMMISSION_RECORD& r,
                            std::string& strError) {
    return WriteTextFile(strPath, CommissionCsvLine(r), strError, true, CommissionCsvHeader());
}

CCommission::CCommission(PortFactory factory) : m_pScreen(std::make_unique<CScreen>()) {
    tagDEVICE_UI ui;
    ui.pMessages = m_pScreen.get();
    ui.pPassword = m_pScreen.get();
    m_pOps = std::make_unique<CDeviceOps>(ui);
    m_pOps->SetPortFactory(std::move(factory));
    m_pOps->SetDocument(m_write, m_nModel);
}

CCommission::~CCommission() = default;

PortSettings CCommission::GetPortSettings() const {
    return m_pOps->GetPortSettings();
}

CProtocol& CCommission::GetProtocol() {
    return m_pOps->GetProtocol();
}

bool CCommission::Connect(const PortSettings& ps) {
    m_pOps->SetPortSettings(ps);
    return m_pOps->ApplyPortSettings();
}

void CCommission::FindCounter(tagCOMMISSION_RECORD& r, const std::vector<PortSettings>& where) {
    r.bAnswerChecked = true;
    std::vector<PortSettings> tried;
    for (const PortSettings& ps : where) {
        bool bTried = false;
        for (const PortSettings& t : tried)
            bTried = bTried || SameLine(t, ps);
        if (bTried)
            continue;
        tried.push_back(ps);
        if (Connect(ps)) {
            r.strAnswersAt = CommissionSettingsText(ps);
            r.strDetail += "\nСчетчик отвечает: " + r.strAnswersAt + ".";
            return;
        }
    }
    std::vector<std::string> texts;
    for (const PortSettings& ps : tried)
        texts.push_back(CommissionSettingsText(ps));
    r.strDetail += "\nСчетчик не отвечает ни на одних из настроек: " + Joined(texts, "; ") + ".";
}

void CCommission::Fail(tagCOMMISSION_RECORD& r, ECommissionStep eStep, std::string strWhat) {
    r.eResult = ECommissionResult::Failed;
    r.eStep = eStep;
    std::vector<std::string> lines;
    if (!strWhat.empty())
        lines.push_back(std::move(strWhat));
    for (std::string& s : m_pScreen->messages)
        lines.push_back(std::move(s));
    m_pScreen->messages.clear();
    r.strDetail =
        "Ошибка на шаге «" + std::string(CommissionStepText(eStep)) + "»: " + Joined(lines, "\n");
}

tagCOMMISSION_RECORD CCommission::Run(const CParametersRN52& file, const tagCOMMISSION_OPTIONS& o,
                                      const std::function<bool(ECommissionStep)>& fnStep) {
    tagCOMMISSION_RECORD r;
    r.wAddress = o.wAddress;
    CScreen& screen = *m_pScreen;
    screen = CScreen{};
    screen.bPassword = o.bPassword;
    screen.wPassword = o.wPassword;
    m_write.v = file.v;
    m_write.v.Addr = o.wAddress;
    for (int i = 0; i < kEndRows; ++i)
        m_write.GetState(i) = kStateNone;
    m_pOps->SetDocument(m_write, m_nModel);

    const PortSettings target = CommissionTarget(o.from, file, o.wAddress);
    auto step = [&](ECommissionStep e) {
        r.eStep = e;
        screen.messages.clear();
        return !fnStep || fnStep(e);
    };
    auto finish = [&r]() -> tagCOMMISSION_RECORD& {
        r.tTime = std::time(nullptr);
        return r;
    };

    if (!step(ECommissionStep::Check))
        return finish();
    const bool b11Bit = target.wAddrLen != 0 && target.nProtocol == kProtocolVirs;
    if (o.wAddress < 1 || o.wAddress > (b11Bit ? 2047 : kLastShortAddress) || o.wAddress == 255) {
        Fail(r, ECommissionStep::Check,
             "Адрес " + std::to_string(o.wAddress) + " недопустим: допустимы 1 - " +
                 std::to_string(b11Bit ? 2047 : kLastShortAddress) + ".");
        return finish();
    }
    // At the same settings as its target the counter itself would answer there.
    if (!SameLine(target, o.from)) {
        if (Connect(target)) {
            std::string strDevice, strVersion;
            m_pOps->GetIdentityTexts(strDevice, strVersion);
            r.eResult = ECommissionResult::Taken;
            r.strDetail = "По адресу " + std::to_string(o.wAddress) + " (" +
                          CommissionSettingsText(target) + ") уже отвечает счетчик " + strDevice +
                          " " + strVersion + ". Ничего не записано.";
            return finish();
        }
        if (!screen.messages.empty()) { // the port itself failed
            Fail(r, ECommissionStep::Check, {});
            return finish();
        }
    }

    if (!step(ECommissionStep::Connect))
        return finish();
    if (!Connect(o.from)) {
        Fail(r, ECommissionStep::Connect,
             "Счетчик не отвечает (" + CommissionSettingsText(o.from) + ").");
        return finish();
    }
    m_pOps->GetIdentityTexts(r.strDevice, r.strVersion);

    if (!step(ECommissionStep::Write))
        return finish();
    if (!m_pOps->WriteSettingsRange(kFirstOtherRow, kEndRows - kFirstOtherRow)) {
        if (screen.bRefused) {
            r.eResult = ECommissionResult::Refused;
            r.strDetail = "Счетчик не принял пароль. Ничего не записано.";
            return finish();
        }
        Fail(r, ECommissionStep::Write, {});
        FindCounter(r, {o.from});
        return finish();
    }

    if (!step(ECommissionStep::WriteLine))
        return finish();
    // Each link row moves the port after it (AdoptWrittenLinkSettings), so a
    // write that fails half way leaves the PC where the counter went last.
    if (!m_pOps->WriteSettingsRange(ROW_BPS, kFirstOtherRow)) {
        Fail(r, ECommissionStep::WriteLine, {});
        // A row the counter took whose answer was lost moved it all the same.
        std::vector<PortSettings> where = {m_pOps->GetPortSettings(), target, o.from};
        for (const PortSettings& ps : LinkSteps(o.from, target))
            where.push_back(ps);
        FindCounter(r, where);
        return finish();
    }

    if (!step(ECommissionStep::Reconnect))
        return finish();
    if (!Connect(target)) {
        Fail(r, ECommissionStep::Reconnect,
             "Счетчик не отвечает на новых настройках (" + CommissionSettingsText(target) + ").");
        FindCounter(r, {target, o.from});
        return finish();
    }

    if (!step(ECommissionStep::Verify))
        return finish();
    m_pOps->SetDocument(m_read, m_nModel);
    const bool bRead = m_pOps->ReadSettingsRange(ROW_BPS, kEndRows);
    m_pOps->SetDocument(m_write, m_nModel);
    if (!bRead) {
        Fail(r, ECommissionStep::Verify, {});
        FindCounter(r, {target});
        return finish();
    }
    for (int i = 0; i < kEndRows; ++i) {
        if (m_read.GetRowInteger(i) == m_write.GetRowInteger(i))
            continue;
        const tagST_DATA_PROT& row = m_write.GetRow(i);
        r.differences.push_back(Cp1251ToUtf8(std::string_view(row.szName, strnlen(row.szName, 8))) +
                                ": " + m_read.GetValueText(i) + " (в файле " +
                                m_write.GetValueText(i) + ")");
    }
    r.eResult = r.differences.empty() ? ECommissionResult::Done : ECommissionResult::Differs;
    return finish();
}
