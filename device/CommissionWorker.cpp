#include "device/CommissionWorker.h"

#include "device/DeviceOps.h"

CCommissionWorker::~CCommissionWorker() {
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
}

bool CCommissionWorker::Start(const CParametersRN52& file, const tagCOMMISSION_OPTIONS& o,
                              INotifySink& sink) {
    if (m_thread.joinable())
        return false;
    m_view.StopWorkers();
    m_view.GetProtocol().Close(); // a serial port opens for one engine at a time
    m_file.v = file.v;
    m_bStop = false;
    m_eStep = ECommissionStep::Check;
    m_last = o.from;
    m_thread = std::thread(&CCommissionWorker::Worker, this, o, &sink);
    return true;
}

void CCommissionWorker::Worker(tagCOMMISSION_OPTIONS o, INotifySink* pSink) {
    tagCOMMISSION_RECORD r;
    {
        // Made here: its device operations belong to this thread.
        CCommission commission(m_factory);
        if (fnEngine)
            fnEngine(&commission.GetProtocol());
        r = commission.Run(m_file, o, [this, pSink](ECommissionStep e) {
            if (m_bStop)
                return false;
            m_eStep = e;
            pSink->PostNotify(ENotify::CommissionStep, static_cast<intptr_t>(e));
            return true;
        });
        m_last = commission.GetPortSettings();
        if (fnEngine)
            fnEngine(nullptr);
    } // the port is closed before the view may open it
    m_record = r;
    pSink->PostNotify(ENotify::CommissionDone, static_cast<intptr_t>(r.eResult));
}

tagCOMMISSION_RECORD CCommissionWorker::OnDone() {
    if (m_thread.joinable())
        m_thread.join();
    return m_record;
}
