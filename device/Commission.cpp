/*
 * Runs the commissioning of one counter through its own device operations and keeps the CSV record
 * of each run. Run walks its steps in order (address check, connect, write of the non-link rows,
 * write of the link rows, reconnect, read-back, optional password) and asks fnStep before each
 * one. CScreen answers the device operations' message boxes and password prompt and gathers their
 * error and warning texts, which Fail turns into the detail. Once writing has begun, a failure or
 * a stop probes the likely settings through FindCounter. m_write holds the values sent to the
 * counter and m_read the values read back; every read into m_read is followed by switching the
 * document back to m_write.
 */
#include "device/Commission.h"

#include <algorithm>
#include <cstring>

#include "device/DeviceOps.h"
#include "device/LineScan.h"
#include "model/ErrnoText.h"
#include "model/SettingChecks.h"
#include "model/StdioFile.h"
#include "model/TextCodec.h"

namespace {
// Rows 0..ROW_ADDR change how the PC must talk to the counter: they go last,
// so that everything else is written where the counter was found.
constexpr int kFirstOtherRow = ROW_ADDR + 1;
// Used as the end of the row range written, cleared and compared, so the password row is written
// only by the Password step, on its own.
constexpr int kEndRows =
    ROW_PASS; // rows 0..23: the settings the file holds ("PASS" is not read back)
// Each exchange that gets no usable answer goes out twice more: on a line that
// loses one reply in twenty a run then fails about once in ten thousand.
constexpr unsigned kAnswerRetries = 2;

// Shown as the detail of an OpenAccess result, followed by the note that nothing was written.
const char* const kOpenAccessText =
    "Счетчик защищен паролем. Для записи настроек доступ будет открыт: будет установлен режим "
    "доступа без пароля, и счетчик останется без защиты.";

// bPS, Len, PrtY, Sbit: the line settings themselves.
bool IsLineRow(int nRow) {
    // The line rows run from bPS through Sbit inclusive; Verify skips exactly these when the
    // counter keeps its own line.
    return nRow >= ROW_BPS && nRow <= ROW_SBIT;
}

// The port settings record with a value block's link settings.
PortSettings WithLinkOf(PortSettings ps, const tagVALUES_RN52& v) {
    // Only the line codes, the address length and the address come from the values; the port, the
    // protocol and every other field stay those of ps.
    SetLineCodes(ps, CounterLineCodes(v));
    ps.wAddrLen = v.ALen;
    ps.wAddress = v.Addr;
    return ps;
}

// One place on the line; over a server's line the line settings are the
// server's whatever the record says, so only the protocol and address count.
bool SameLine(const PortSettings& a, const PortSettings& b, bool bServerLine) {
    // Example: two records at address 17 with the same protocol and address length but 9600 and
    // 19200 baud are one place over a server's line, and two places otherwise.
    return a.nProtocol == b.nProtocol && a.wAddress == b.wAddress && a.wAddrLen == b.wAddrLen &&
           (bServerLine || GetLineCodes(a) == GetLineCodes(b));
}

// The settings the counter talks with after each link row of a write from
// one to the other, in the order they are written.
std::vector<PortSettings> LinkSteps(const PortSettings& from, const PortSettings& to) {
    // Fields in the order their rows are written, bPS to Addr; each pass copies one more field of
    // to into the running copy of from, so six entries come back and the last one carries all six
    // link fields of to.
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
    // localtime_r fills the caller's tm, so the conversion uses no shared static result.
    localtime_r(&t, &tm);
    char sz[32];
    std::strftime(sz, sizeof sz, "%Y-%m-%d %H:%M:%S", &tm);
    return sz;
}

std::string Joined(const std::vector<std::string>& lines, const char* szSep) {
    std::string out;
    // A separator is added only once out is non-empty: {"a","b"} with "; " gives "a; b", and an
    // empty list gives an empty string.
    for (const std::string& s : lines)
        out += (out.empty() ? "" : szSep) + s;
    return out;
}

// How the counter takes writes in mode "Cur" (bSet: this run set the password).
std::string AccessText(uint16_t wCur, bool bSet) {
    // Codes 0 to 3 are named, and 3 reads "пароль установлен" only when this run wrote the
    // password; any other code is shown as "Cur N".
    switch (wCur) {
    case 0:
        return "без пароля";
    case 1:
        return "настройка с панели";
    case 2:
        return "настройка по RS-485";
    case 3:
        return bSet ? "пароль установлен" : "по паролю";
    default:
        return "Cur " + std::to_string(wCur);
    }
}

std::vector<std::string> CommissionCsvColumns() {
    // The order here must match the order of the fields written by CommissionCsvLine.
    return {"Время", "Адрес", "Имя", "Версия", "Результат", "Расхождения", "Доступ"};
}

// The record file opened at its end under the record's own rule; eFormat: the record's.
bool OpenRecord(CStdioFile& file, const std::string& strPath, std::optional<ECsvFormat> format,
                ECsvFormat& eFormat, std::string& strError) {
    // eFormat comes back as the format the existing record is kept in, and the switch turns each
    // outcome into either success or a message for the user.
    switch (OpenCsvToAppend(file, strPath, CommissionCsvColumns(), format, eFormat)) {
    case ECsvAppend::Opened:
        // EndCutLine must succeed as well before anything is appended; when it fails, control
        // falls through to the generic open error below.
        if (EndCutLine(file))
            return true;
        break;
    case ECsvAppend::Foreign:
        strError = "Файл «" + strPath +
                   "» уже есть, и это не журнал ввода в эксплуатацию: в него ничего не "
                   "дописано.\nВыберите новый файл или журнал, начатый этой командой.";
        return false;
    case ECsvAppend::OtherFormat:
        strError = "Журнал «" + strPath + "» начат как " + CsvFormatTitle(eFormat) + ", а выбран " +
                   CsvFormatTitle(*format) +
                   ": в него ничего не дописано, чтобы в одном файле не смешались два "
                   "формата.\nВыберите " +
                   CsvFormatTitle(eFormat) + " или другой файл.";
        return false;
    case ECsvAppend::OpenFailed:
    case ECsvAppend::WriteFailed:
        break;
    }
    // When the file reports no errno, EIO is used so that the message always names a cause.
    strError = "Не удалось открыть файл «" + strPath + "».\n" +
               GetErrnoText(file.LastErrno() != 0 ? file.LastErrno() : EIO);
    return false;
}

bool CloseRecord(CStdioFile& file, const std::string& strPath, std::string& strError) {
    // A failing Close is reported as a failure to write the file, not to open it.
    if (file.Close())
        return true;
    strError = "Не удалось записать файл «" + strPath + "».\n" +
               GetErrnoText(file.LastErrno() != 0 ? file.LastErrno() : EIO);
    return false;
}
} // namespace

// The screen of the run's device operations: message boxes are collected for
// the step that shows them, and the password dialog is answered once with
// the run's password; asked again, the counter refused it.
class CCommission::CScreen : public IMessageBoxes, public IPasswordDialog {
public:
    // Only error and warning boxes are kept, for Fail or FindCounter to report; every box is
    // answered Ok so that the operation goes on without a user.
    EMsgAnswer ShowMessageBox(const std::string& strText, EMsgIcon eIcon, const std::string&,
                              EMsgButtons) override {
        if (eIcon == EMsgIcon::Error || eIcon == EMsgIcon::Warning)
            messages.push_back(strText);
        return EMsgAnswer::Ok;
    }
    bool AskPassword(const std::string&, uint32_t& dwPassword) override {
        // The first prompt gets the run's password; a second prompt, or any prompt when the run
        // has none, sets bRefused, which Run checks after a failed write to report Refused instead
        // of Failed.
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
    case ECommissionStep::Password:
        return "установка пароля";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

PortSettings FactoryPortSettings(const std::string& strPort, int nProtocol) {
    CParametersRN52 factory;
    // The factory link settings are taken from a parameter set holding its defaults.
    factory.SetDefaults();
    PortSettings ps;
    ps.strPort = strPort;
    ps.nProtocol = nProtocol;
    return WithLinkOf(ps, factory.v);
}

PortSettings CommissionTarget(const PortSettings& from, const CParametersRN52& file,
                              uint16_t wAddress, bool bKeepLine) {
    // Example: with bKeepLine and from at 9600 baud, the target keeps 9600 but takes the file's
    // address length, and wAddress then overrides the file's Addr.
    PortSettings ps = WithLinkOf(from, file.v);
    if (bKeepLine)
        SetLineCodes(ps, GetLineCodes(from));
    ps.wAddress = wAddress;
    return ps;
}

bool IsServerLinePort(const std::string& strPort) {
    // Stream and Modbus TCP ports are the kinds whose line settings belong to the server.
    const EPortKind eKind = SearchPortKind(strPort);
    return eKind == EPortKind::Stream || eKind == EPortKind::ModbusTcp;
}

std::string CommissionSettingsText(const PortSettings& ps) {
    const std::string strAddress = "адрес " + std::to_string(ps.wAddress);
    // Over a server's line only the address is named, since the line settings there are the
    // server's.
    return IsServerLinePort(ps.strPort) ? strAddress : strAddress + ", " + LineText(GetLine(ps));
}

std::string CommissionResultText(const tagCOMMISSION_RECORD& r) {
    std::string s;
    // Each result that ends the run without a search returns its fixed text; only Stopped and
    // Failed leave the switch to get the search outcome appended.
    switch (r.eResult) {
    case ECommissionResult::Done:
        return "введен";
    case ECommissionResult::Differs:
        return "расхождение";
    case ECommissionResult::Refused:
        return r.bPasswordGiven ? "пароль не принят" : "пароль не указан";
    case ECommissionResult::Taken:
        return "адрес занят";
    case ECommissionResult::LineFixed:
        return "настройки линии задает сервер";
    case ECommissionResult::OpenAccess:
        return "пароль был бы снят";
    case ECommissionResult::Stopped:
        s = "прервано";
        break;
    case ECommissionResult::Failed:
        s = std::string("ошибка: ") + CommissionStepText(r.eStep);
        break;
    }
    // A lost port takes precedence over the search result; without bAnswerChecked no search was
    // made and nothing is appended.
    if (r.bPortLost)
        s += "; порт недоступен";
    else if (r.bAnswerChecked)
        s += r.strAnswersAt.empty() ? "; не отвечает" : "; отвечает: " + r.strAnswersAt;
    return s;
}

std::string CommissionCsvHeader(ECsvFormat eFormat) {
    return CCsvWriter(eFormat).FileStart(CommissionCsvColumns());
}

std::string CommissionCsvLine(const tagCOMMISSION_RECORD& r, ECsvFormat eFormat) {
    // Fields go in the order of CommissionCsvColumns, and all differences share one cell,
    // separated by "; ".
    return CCsvWriter(eFormat)
        .Text(LocalTimeText(r.tTime))
        .Integer(r.wAddress)
        .Text(r.strDevice)
        .Text(r.strVersion)
        .Text(CommissionResultText(r))
        .Text(Joined(r.differences, "; "))
        .Text(r.strAccess)
        .Row();
}

bool PrepareCommissionRecord(const std::string& strPath, std::string& strError,
                             std::optional<ECsvFormat> format) {
    CStdioFile file;
    ECsvFormat eFormat;
    // Opening writes the header where the file needs one and closing flushes it; no line is added,
    // so a bad path or a foreign file is found before any counter is touched.
    return OpenRecord(file, strPath, format, eFormat, strError) &&
           CloseRecord(file, strPath, strError);
}

bool AppendCommissionRecord(const std::string& strPath, const tagCOMMISSION_RECORD& r,
                            std::string& strError, std::optional<ECsvFormat> format) {
    CStdioFile file;
    ECsvFormat eFormat;
    if (!OpenRecord(file, strPath, format, eFormat, strError))
        return false;
    // The line is written in eFormat, the format OpenRecord found the record in.
    if (!file.Write(CommissionCsvLine(r, eFormat), true)) {
        strError = "Не удалось записать файл «" + strPath + "».\n" +
                   GetErrnoText(file.LastErrno() != 0 ? file.LastErrno() : EIO);
        return false;
    }
    return CloseRecord(file, strPath, strError);
}

// The screen is made first because the device operations keep pointers to it, and being declared
// before m_pOps it is also destroyed after them.
CCommission::CCommission(PortFactory factory) : m_pScreen(std::make_unique<CScreen>()) {
    tagDEVICE_UI ui;
    ui.pMessages = m_pScreen.get();
    ui.pPassword = m_pScreen.get();
    m_pOps = std::make_unique<CDeviceOps>(ui);
    m_pOps->SetPortFactory(std::move(factory));
    // The device operations work on m_write from the start; Run and CheckServerLine switch them to
    // m_read only around reads.
    m_pOps->SetDocument(m_write, m_nModel);
    // Each exchange without a usable answer is sent up to kAnswerRetries more times.
    m_pOps->SetAnswerRetries(kAnswerRetries);
}

CCommission::~CCommission() = default;

PortSettings CCommission::GetPortSettings() const {
    return m_pOps->GetPortSettings();
}

CProtocol& CCommission::GetProtocol() {
    return m_pOps->GetProtocol();
}

bool CCommission::Connect(const PortSettings& ps) {
    // The settings are stored, then applied; false means no answer there or a failed port, which
    // callers tell apart by the collected messages.
    m_pOps->SetPortSettings(ps);
    return m_pOps->ApplyPortSettings();
}

bool CCommission::ReadAccess(tagCOMMISSION_RECORD& r, bool bSet) {
    // Cur is read straight into m_write, so after a successful read m_write.v.Cur holds the
    // counter's mode rather than the file's.
    if (!m_pOps->ReadSettingsAt(&m_write.v.Cur, 1)) {
        r.strAccess.clear();
        return false;
    }
    r.strAccess = AccessText(m_write.v.Cur, bSet);
    return true;
}

void CCommission::FindCounter(tagCOMMISSION_RECORD& r, const std::vector<PortSettings>& where) {
    // Marks that a search was made, so the result text reports its outcome even when nothing
    // answers.
    r.bAnswerChecked = true;
    // What was read before the write may be gone with it (a password's protection).
    r.strAccess.clear();
    // Through a server only the address can be tried: its line settings are its own.
    const std::string strServer =
        m_bServerLine ? " (настройки линии задает сервер: проверялись только адреса)" : "";
    // Repeats are dropped keeping the first, since the lists Run passes often name one place
    // twice, for example current port settings that equal target.
    std::vector<PortSettings> places;
    for (const PortSettings& ps : where) {
        bool bListed = false;
        for (const PortSettings& t : places)
            bListed = bListed || SameLine(t, ps, m_bServerLine);
        if (!bListed)
            places.push_back(ps);
    }
    std::vector<std::string> texts;
    for (const PortSettings& ps : places)
        texts.push_back(m_bServerLine ? std::to_string(ps.wAddress) : CommissionSettingsText(ps));
    const std::string strPlaces = Joined(texts, m_bServerLine ? ", " : "; ");
    // Places are tried in the order given, and the first one that answers ends the search.
    for (const PortSettings& ps : places) {
        // Cleared before each attempt, so messages after a failed Connect can only come from this
        // attempt's port failure.
        m_pScreen->messages.clear();
        if (Connect(ps)) {
            r.strAnswersAt = CommissionSettingsText(ps);
            r.strDetail += "\nСчетчик отвечает: " + r.strAnswersAt + strServer + ".";
            // Access is read again here because the write may have changed it; a failed read
            // leaves strAccess empty.
            ReadAccess(r, false);
            return;
        }
        // The port itself failed (a converter pulled out): no setting can be
        // tried, and a silent counter would be a wrong guess.
        if (!m_pScreen->messages.empty()) {
            std::string strCause = Joined(m_pScreen->messages, " ");
            std::replace(strCause.begin(), strCause.end(), '\n', ' ');
            m_pScreen->messages.clear();
            r.bPortLost = true;
            r.strDetail += "\nГде отвечает счетчик, проверить нельзя: порт недоступен (" +
                           strCause +
                           "). Счетчик может отвечать на: " + (m_bServerLine ? "адреса " : "") +
                           strPlaces + strServer + ".";
            return;
        }
    }
    // Reached only when every place was tried without an answer and without a port failure;
    // strAnswersAt stays empty.
    r.strDetail += m_bServerLine ? "\nСчетчик не отвечает ни по одному из адресов: "
                                 : "\nСчетчик не отвечает ни на одних из настроек: ";
    r.strDetail += strPlaces + strServer + ".";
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
    // strDetail is replaced, not appended to, which is why Run calls FindCounter after Fail: the
    // search findings are appended to this text.
    r.strDetail =
        "Ошибка на шаге «" + std::string(CommissionStepText(eStep)) + "»: " + Joined(lines, "\n");
}

bool CCommission::CheckServerLine(tagCOMMISSION_RECORD& r, const CParametersRN52& file,
                                  const tagCOMMISSION_OPTIONS& o) {
    // With the counter's own line kept, no line row is written, so nothing can strand it.
    if (o.bKeepLine)
        return true;
    // The read goes into m_read so the file's values in m_write stay intact, and the document is
    // switched back before the result is examined.
    m_pOps->SetDocument(m_read, m_nModel);
    const bool bRead = m_pOps->ReadSettingsRange(ROW_BPS, ROW_SBIT + 1);
    m_pOps->SetDocument(m_write, m_nModel);
    if (!bRead) {
        Fail(r, ECommissionStep::Connect, "Не удалось прочитать настройки линии счетчика.");
        return false;
    }
    const tagLINE_CODES now = CounterLineCodes(m_read.v), wanted = CounterLineCodes(file.v);
    // Equal codes mean that writing the file's line rows changes nothing the server depends on.
    if (now == wanted)
        return true;
    r.eResult = ECommissionResult::LineFixed;
    r.strDetail = "Настройки линии задает сервер " + o.from.strPort + ": счетчик работает на " +
                  LineText(LineFromCodes(now)) + ", а в файле " + LineText(LineFromCodes(wanted)) +
                  ". Записанные, они оборвали бы связь: через этот сервер счетчик больше не "
                  "ответил бы. Перенастройте сервер, подключитесь через rfc2217:// (тогда "
                  "настройки линии меняет программа) или оставьте счетчику его настройки "
                  "линии. Ничего не записано.";
    return false;
}

tagCOMMISSION_RECORD CCommission::Run(const CParametersRN52& file, const tagCOMMISSION_OPTIONS& o,
                                      const std::function<bool(ECommissionStep)>& fnStep) {
    tagCOMMISSION_RECORD r;
    r.wAddress = o.wAddress;
    r.bPasswordGiven = o.bPassword;
    CScreen& screen = *m_pScreen;
    // Every run starts from a fresh screen: no messages, no prompt counted and no refusal.
    screen = CScreen{};
    screen.bPassword = o.bPassword;
    screen.wPassword = o.wPassword;
    m_bServerLine = IsServerLinePort(o.from.strPort);
    m_write.v = file.v;
    m_write.v.Addr = o.wAddress;
    // Every row up to kEndRows is set to kStateNone before the run.
    for (int i = 0; i < kEndRows; ++i)
        m_write.GetState(i) = kStateNone;
    m_pOps->SetDocument(m_write, m_nModel);

    // Where the counter should answer after the link rows, and also where Check looks for another
    // counter that holds the address already.
    const PortSettings target = CommissionTarget(o.from, file, o.wAddress, o.bKeepLine);
    // Once writing began, a stop says where the counter is, as a failure would.
    std::vector<PortSettings> stoppedAt;
    auto step = [&](ECommissionStep e) {
        r.eStep = e;
        screen.messages.clear();
        // Without a callback every step proceeds.
        if (!fnStep || fnStep(e))
            return true;
        r.eResult = ECommissionResult::Stopped;
        // Before anything is written the counter is still where it was, so a stop then records
        // Stopped without a search.
        if (!stoppedAt.empty()) {
            r.strDetail = "Прервано перед шагом «" + std::string(CommissionStepText(e)) + "».";
            FindCounter(r, stoppedAt);
        }
        return false;
    };
    auto finish = [&r]() -> tagCOMMISSION_RECORD& {
        // Every return goes through here to stamp the time the run ended.
        r.tTime = std::time(nullptr);
        return r;
    };

    if (!step(ECommissionStep::Check))
        return finish();
    // Example: a set address length under the Virs protocol allows 1 to 2047, otherwise 1 to
    // kLastShortAddress; 255 is refused in both cases.
    const bool b11Bit = target.wAddrLen != 0 && target.nProtocol == kProtocolVirs;
    if (o.wAddress < 1 || o.wAddress > (b11Bit ? 2047 : kLastShortAddress) || o.wAddress == 255) {
        Fail(r, ECommissionStep::Check,
             "Адрес " + std::to_string(o.wAddress) + " недопустим: допустимы 1 - " +
                 std::to_string(b11Bit ? 2047 : kLastShortAddress) + ".");
        return finish();
    }
    // At the same settings as its target the counter itself would answer there.
    if (!SameLine(target, o.from, m_bServerLine)) {
        // Any answer at the target means another counter holds the address; silence lets the run
        // go on.
        if (Connect(target)) {
            std::string strDevice, strVersion;
            m_pOps->GetIdentityTexts(strDevice, strVersion);
            strVersion = PrintableText(strVersion);
            r.eResult = ECommissionResult::Taken;
            // Through a server the address is all there is to name.
            r.strDetail = "По адресу " + std::to_string(o.wAddress) +
                          (m_bServerLine ? "" : " (" + CommissionSettingsText(target) + ")") +
                          " уже отвечает счетчик " + strDevice +
                          (strVersion.empty() ? "" : " " + strVersion) + ". Ничего не записано.";
            return finish();
        }
        // Messages after a failed probe mean that the port failed, not that the address is free,
        // and Fail makes them the detail.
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
    // The identity texts are made printable because they go into the CSV record.
    m_pOps->GetIdentityTexts(r.strDevice, r.strVersion);
    r.strDevice = PrintableText(r.strDevice);
    r.strVersion = PrintableText(r.strVersion);
    // Its mode tells whether the write would open its access.
    if (!ReadAccess(r, false)) {
        Fail(r, ECommissionStep::Connect, "Не удалось прочитать режим счетчика (Cur).");
        return finish();
    }
    // A server's line is checked only once the counter has answered at from.
    if (m_bServerLine && !CheckServerLine(r, file, o))
        return finish();
    // m_write.v.Cur now holds the counter's mode from ReadAccess; mode 3 is access by password,
    // which the write would leave open unless allowed or a new password is set afterwards.
    if (m_write.v.Cur == 3 && !o.bAllowOpenAccess && !o.bNewPassword) {
        r.eResult = ECommissionResult::OpenAccess;
        r.strDetail = std::string(kOpenAccessText) + " Ничего не записано.";
        return finish();
    }

    if (!step(ECommissionStep::Write))
        return finish();
    // The rows after Addr go first while the counter still answers at from, so a failure here
    // leaves its link unchanged and only from is searched.
    if (!m_pOps->WriteSettingsRange(kFirstOtherRow, kEndRows - kFirstOtherRow)) {
        // bRefused is set only by the password dialog, so this write failed on a refused or
        // missing password.
        if (screen.bRefused) {
            r.eResult = ECommissionResult::Refused;
            r.strDetail = o.bPassword ? "Счетчик не принял пароль. Ничего не записано."
                                      : "Счетчик закрыт паролем, а пароль не указан. Ничего не "
                                        "записано.";
            return finish();
        }
        Fail(r, ECommissionStep::Write, {});
        FindCounter(r, {o.from});
        return finish();
    }
    stoppedAt = {o.from};

    if (!step(ECommissionStep::WriteLine))
        return finish();
    // Each link row moves the port after it (AdoptWrittenLinkSettings), so a
    // write that fails half way leaves the PC where the counter went last.
    const int nFirstLink = o.bKeepLine ? ROW_ALEN : ROW_BPS;
    // With bKeepLine only ALen and Addr are written; otherwise the rows from bPS to Addr.
    if (!m_pOps->WriteSettingsRange(nFirstLink, kFirstOtherRow - nFirstLink)) {
        Fail(r, ECommissionStep::WriteLine, {});
        // A row the counter took whose answer was lost moved it all the same.
        std::vector<PortSettings> where = {m_pOps->GetPortSettings(), target, o.from};
        for (const PortSettings& ps : LinkSteps(o.from, target))
            where.push_back(ps);
        FindCounter(r, where);
        return finish();
    }
    // After the link rows the counter should be at target, but it may still answer at from if the
    // last rows did not take.
    stoppedAt = {target, o.from};

    if (!step(ECommissionStep::Reconnect))
        return finish();
    if (!Connect(target)) {
        Fail(r, ECommissionStep::Reconnect,
             "Счетчик не отвечает на новых настройках (" + CommissionSettingsText(target) + ").");
        FindCounter(r, {target, o.from});
        return finish();
    }
    stoppedAt = {target};

    if (!step(ECommissionStep::Verify))
        return finish();
    // Read back into m_read so each row can be compared with the value m_write sent.
    m_pOps->SetDocument(m_read, m_nModel);
    const bool bRead = m_pOps->ReadSettingsRange(ROW_BPS, kEndRows);
    m_pOps->SetDocument(m_write, m_nModel);
    if (!bRead) {
        Fail(r, ECommissionStep::Verify, {});
        FindCounter(r, {target});
        return finish();
    }
    // Each row whose integer value differs adds one entry, such as "Addr: 18 (в файле 17)".
    for (int i = 0; i < kEndRows; ++i) {
        // Kept line settings are the counter's own, not the file's.
        if ((o.bKeepLine && IsLineRow(i)) || m_read.GetRowInteger(i) == m_write.GetRowInteger(i))
            continue;
        const tagST_DATA_PROT& row = m_write.GetRow(i);
        // The name field holds up to 8 CP1251 bytes and need not end in a zero, hence strnlen, and
        // is converted to UTF-8 for the record.
        r.differences.push_back(Cp1251ToUtf8(std::string_view(row.szName, strnlen(row.szName, 8))) +
                                ": " + m_read.GetValueText(i) + " (в файле " +
                                m_write.GetValueText(i) + ")");
    }

    bool bPasswordSet = false;
    if (o.bNewPassword) {
        if (!step(ECommissionStep::Password))
            return finish();
        // PASS lies at kEndRows, outside every range written before, so it is written only here,
        // after the read-back.
        m_write.v.PASS = o.wNewPassword;
        if (!m_pOps->WriteSettingsAt(&m_write.v.PASS, 1)) {
            Fail(r, ECommissionStep::Password, "Пароль не установлен.");
            FindCounter(r, {target});
            return finish();
        }
        bPasswordSet = true;
    }
    // Any difference makes the result Differs, even when the password was set.
    r.eResult = r.differences.empty() ? ECommissionResult::Done : ECommissionResult::Differs;
    // This final read of Cur fills the access column; its failure leaves the column empty without
    // changing the result.
    ReadAccess(r, bPasswordSet);
    return finish();
}
