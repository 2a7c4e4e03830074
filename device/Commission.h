#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/DeviceInterfaces.h"
#include "link/Port.h"
#include "link/Protocol.h"
#include "model/Parameters.h"
#include "model/PortSettings.h"

class CDeviceOps;

// Commissioning one counter: it is taken where it answers now (the factory
// settings or the user's), every setting of a configuration file is written
// with its own address through the device operations' write, the port follows
// it to the file's line settings, and every setting is read back and compared.

// The steps of a run, in order.
enum class ECommissionStep { Check, Connect, Write, WriteLine, Reconnect, Verify };
// "проверка адреса", "подключение", "запись настроек", "запись настроек линии",
// "переподключение", "проверка чтением".
const char* CommissionStepText(ECommissionStep eStep);

enum class ECommissionResult {
    Done,    // written and read back equal
    Differs, // written, but a setting reads back other than the file has it
    Failed,  // a step failed (eStep)
    Refused, // the counter refused the run's password; nothing written
    Taken,   // a counter already answers at the target; nothing written
    Stopped, // cancelled before eStep
};

struct tagCOMMISSION_OPTIONS {
    // Where the counter answers now: port, protocol, line settings, address
    // and address length (FactoryPortSettings by default).
    PortSettings from;
    uint16_t wAddress = 17; // the address it is given
    // The password the counter may be locked with, given once for the run.
    bool bPassword = false;
    uint16_t wPassword = 0;
};

// What a run ends with: one line of the record.
struct tagCOMMISSION_RECORD {
    std::time_t tTime = 0;
    uint16_t wAddress = 0;
    std::string strDevice, strVersion;
    ECommissionResult eResult = ECommissionResult::Stopped;
    ECommissionStep eStep = ECommissionStep::Check; // where it ended
    std::string strDetail;                // the failed step's messages (lines "\n"-separated)
    std::vector<std::string> differences; // "Addr: 18 (в файле 17)", one per setting
    // After a failure once writing began: where the counter answers now
    // (CommissionSettingsText), empty when it answered at none of them.
    bool bAnswerChecked = false;
    std::string strAnswersAt;
};

// A counter's factory line settings and address on a port, in a protocol.
PortSettings FactoryPortSettings(const std::string& strPort, int nProtocol);
// Where the counter answers once the file is written: port, protocol and
// reply allowance of from, the file's line settings and address length, address wAddress.
PortSettings CommissionTarget(const PortSettings& from, const CParametersRN52& file,
                              uint16_t wAddress);
// "адрес 17, 19200 8E1"
std::string CommissionSettingsText(const PortSettings& ps);
// The result column: "введен", "расхождение", "пароль не принят", "адрес занят",
// "прервано", "ошибка: STEP" (and "; отвечает: WHERE" or "; не отвечает").
std::string CommissionResultText(const tagCOMMISSION_RECORD& r);
// The record's header and one line (CSV, UTF-8, local time "YYYY-MM-DD HH:MM:SS").
std::string CommissionCsvHeader();
std::string CommissionCsvLine(const tagCOMMISSION_RECORD& r);
// Appends the line to the record file, with the header first when the file
// is new or empty. False with the reason in strError.
bool AppendCommissionRecord(const std::string& strPath, const tagCOMMISSION_RECORD& r,
                            std::string& strError);

// Runs commissions on device operations of its own, made on the calling
// thread over the factory's ports; every call of one object is on that
// thread. Nobody else may hold the port meanwhile.
class CCommission {
public:
    explicit CCommission(PortFactory factory);
    ~CCommission();
    CCommission(const CCommission&) = delete;
    CCommission& operator=(const CCommission&) = delete;

    // Commissions the counter at o.from with the file's settings and address
    // o.wAddress. fnStep (if any) runs before each step; false ends the run
    // there (Stopped). A step is never cut half way. The port stays set up
    // where the counter was last heard.
    tagCOMMISSION_RECORD Run(const CParametersRN52& file, const tagCOMMISSION_OPTIONS& o,
                             const std::function<bool(ECommissionStep)>& fnStep = {});

    // Where the port was set up last.
    PortSettings GetPortSettings() const;
    // The engine the runs talk through (e.g. to watch its traffic).
    CProtocol& GetProtocol();

private:
    class CScreen;
    bool Connect(const PortSettings& ps);
    // Probes the settings in turn and records the first that answers.
    void FindCounter(tagCOMMISSION_RECORD& r, const std::vector<PortSettings>& where);
    void Fail(tagCOMMISSION_RECORD& r, ECommissionStep eStep, std::string strWhat);

    std::unique_ptr<CScreen> m_pScreen;
    std::unique_ptr<CDeviceOps> m_pOps;
    CParametersRN52 m_write, m_read;
    int m_nModel = 0;
};
