// rn52ctl commission: the counter at its factory settings (or at the line
// settings given) takes a configuration file and its own address.
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "cli/CtlCommands.h"
#include "cmdline/Number.h"
#include "device/CommissionWorker.h"
#include "model/ErrnoText.h"

namespace {
// The plant's password: the file's first line, else the environment; never
// the command line, where every local user can read it. False with a message
// (bUsage: the text is no password) when it cannot be taken.
bool TakeNewPassword(const std::string& strFile, bool& bGiven, uint16_t& wPassword,
                     std::string& strError, bool& bUsage) {
    bUsage = false;
    std::string strText, strWhere;
    if (!strFile.empty()) {
        errno = 0;
        std::ifstream file(strFile, std::ios::binary);
        if (!file || (!std::getline(file, strText) && !file.eof())) {
            strError = "не удалось прочитать файл пароля «" + strFile +
                       "»: " + GetErrnoText(errno != 0 ? errno : EIO);
            return false;
        }
        if (!strText.empty() && strText.back() == '\r')
            strText.pop_back();
        strWhere = "в файле «" + strFile + "»";
    } else if (const char* szEnv = std::getenv(kNewPasswordEnv)) {
        strText = szEnv;
        strWhere = std::string("в переменной ") + kNewPasswordEnv;
    } else {
        bGiven = false;
        return true;
    }
    uint64_t n = 0;
    if (!ParseUnsigned(strText, 0, 9999, n)) {
        // The text itself is not repeated: it may be a password all the same.
        strError = "пароль " + strWhere + " должен быть числом 0..9999";
        bUsage = true;
        return false;
    }
    bGiven = true;
    wPassword = static_cast<uint16_t>(n);
    return true;
}
} // namespace

int CCtlCommands::Commission() {
    const std::string& strPath = m_opts.args[0];
    CCfgDoc file(&m_ui);
    if (!LoadFile(file, strPath))
        return kExitFile;
    if (file.nModel != 0) {
        m_ui.Say(strPath + ": это конфигурация счетчика РН62, в РН52 она не записывается");
        return kExitFile;
    }
    if (!CheckFileValues(file.paramsRN52, strPath))
        return kExitFailed;

    // The counter is found at its factory address with the line settings given
    // (the factory ones unless named); --addr is the address it is given.
    tagCOMMISSION_OPTIONS o;
    o.from = m_opts.port;
    const PortSettings factory = FactoryPortSettings(o.from.strPort, o.from.nProtocol);
    o.from.wAddress = factory.wAddress;
    o.from.wAddrLen = factory.wAddrLen;
    o.wAddress = m_opts.port.wAddress;
    o.bPassword = m_opts.bPassword;
    o.wPassword = m_opts.wPassword;
    o.bKeepLine = m_opts.bKeepLine;
    o.bAllowOpenAccess = m_opts.bAllowOpenAccess;
    std::string strError;
    bool bUsage = false;
    if (!TakeNewPassword(m_opts.strNewPasswordFile, o.bNewPassword, o.wNewPassword, strError,
                         bUsage)) {
        m_ui.Say(strError);
        return bUsage ? kExitUsage : kExitFile;
    }
    // A record that cannot be kept is known before the counter is touched.
    if (m_opts.bRecord && !PrepareCommissionRecord(m_opts.strRecord, strError, m_opts.csvFormat)) {
        m_ui.Say(strError);
        return kExitFile;
    }

    CCommissionWorker worker(*m_pOps, {});
    // The run talks through an engine of its own: --trace follows it there.
    std::unique_ptr<CTrafficTrace> pTrace;
    if (m_opts.bTrace)
        worker.fnEngine = [&pTrace](CProtocol* pEngine) {
            if (pEngine)
                pTrace = std::make_unique<CTrafficTrace>(*pEngine, stderr);
            else
                pTrace.reset();
        };
    CInterruptScope scope; // Ctrl+C ends the run before its next step
    worker.Start(file.paramsRN52, o, m_ui);
    tagCOMMISSION_RECORD r;
    const bool bEnded = TakeWorkerNotes(
        {ENotify::CommissionStep, ENotify::CommissionDone}, [&](const CTerminalUi::tagNOTE& note) {
            if (note.eWhat == ENotify::CommissionDone) {
                r = worker.OnDone();
                return true;
            }
            m_ui.Say(std::string("шаг: ") +
                     CommissionStepText(static_cast<ECommissionStep>(note.nParam)));
            return false;
        });
    if (!bEnded) {
        m_ui.Say("прерывание: ввод закончится после текущего шага");
        worker.Cancel();
        r = worker.OnDone();
    }
    if (!r.strDetail.empty())
        m_ui.Say(r.strDetail);
    for (const std::string& s : r.differences)
        m_ui.Say("расхождение: " + s);
    switch (r.eResult) {
    case ECommissionResult::LineFixed:
        m_ui.Say("Оставить счетчику его настройки линии: --keep-line-settings.");
        break;
    case ECommissionResult::OpenAccess:
        m_ui.Say(std::string("Согласие оставить счетчик без пароля: --allow-open-access; пароль "
                             "объекта, который будет установлен в конце: --new-password-file "
                             "ФАЙЛ или переменная ") +
                 kNewPasswordEnv + ".");
        // Consent alone opens only a counter still at the factory password.
        if (!r.bPasswordGiven)
            m_ui.Say("Пароль счетчика, если он не заводской: --password N.");
        break;
    case ECommissionResult::Refused:
        if (!r.bPasswordGiven)
            m_ui.Say("Пароль счетчика: --password N.");
        break;
    default:
        break;
    }
    Out(CommissionCsvLine(r, m_opts.csvFormat.value_or(ECsvFormat::Plain)));

    if (m_opts.bRecord &&
        !AppendCommissionRecord(m_opts.strRecord, r, strError, m_opts.csvFormat)) {
        m_ui.Say(strError);
        return kExitFile;
    }
    switch (r.eResult) {
    case ECommissionResult::Done:
        return kExitOk;
    case ECommissionResult::Differs:
        return kExitDiffer;
    case ECommissionResult::Failed:
        return r.eStep == ECommissionStep::Connect ? kExitNoDevice : kExitFailed;
    default:
        return kExitFailed;
    }
}
