// rn52ctl commission: the counter at its factory settings (or at the line
// settings given) takes a configuration file and its own address.
#include "cli/CtlCommands.h"
#include "device/CommissionWorker.h"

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
        worker.Cancel();
        r = worker.OnDone();
    }
    if (!r.strDetail.empty())
        m_ui.Say(r.strDetail);
    for (const std::string& s : r.differences)
        m_ui.Say("расхождение: " + s);
    Out(CommissionCsvLine(r));

    std::string strError;
    if (m_opts.bRecord && !AppendCommissionRecord(m_opts.strRecord, r, strError)) {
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
