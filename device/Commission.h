#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/DeviceInterfaces.h"
#include "link/Port.h"
#include "link/Protocol.h"
#include "model/CsvWriter.h"
#include "model/Parameters.h"
#include "model/PortSettings.h"

class CDeviceOps;

// Commissioning one counter: it is taken where it answers now (the factory
// settings or the user's), every setting of a configuration file is written
// with its own address through the device operations' write, the port follows
// it to the file's line settings, every setting is read back and compared,
// and the plant's password (if any) is set last. Each exchange that gets no
// usable answer is tried again before a step fails. Nothing is written to a
// counter that a server's fixed line settings would strand or whose password
// protection would silently go.

// The steps of a run, in order; Password only when a password is to be set.
enum class ECommissionStep { Check, Connect, Write, WriteLine, Reconnect, Verify, Password };
// "проверка адреса", "подключение", "запись настроек", "запись настроек линии",
// "переподключение", "проверка чтением", "установка пароля".
const char* CommissionStepText(ECommissionStep eStep);

enum class ECommissionResult {
    Done,       // written and read back equal
    Differs,    // written, but a setting reads back other than the file has it
    Failed,     // a step failed (eStep)
    Refused,    // the counter refused the run's password (or none was given); nothing written
    Taken,      // a counter already answers at the target; nothing written
    Stopped,    // cancelled before eStep
    LineFixed,  // the server owns the line settings and the file's differ; nothing written
    OpenAccess, // the write would leave a protected counter without password; nothing written
};

struct tagCOMMISSION_OPTIONS {
    // Where the counter answers now: port, protocol, line settings, address
    // and address length (FactoryPortSettings by default).
    PortSettings from;
    uint16_t wAddress = 17; // the address it is given
    // The password the counter may be locked with, given once for the run.
    bool bPassword = false;
    uint16_t wPassword = 0;
    // Every row of the file but the line rows (bPS, Len, PrtY, Sbit): the
    // counter keeps its own line settings.
    bool bKeepLine = false;
    // A counter locked with a password may be left without one (the write
    // opens its access); otherwise such a run ends before anything is written
    // (OpenAccess), unless a password is set at the end.
    bool bAllowOpenAccess = false;
    // The plant's password, set as the last step.
    bool bNewPassword = false;
    uint16_t wNewPassword = 0;
};

// What a run ends with: one line of the record.
struct tagCOMMISSION_RECORD {
    std::time_t tTime = 0;
    uint16_t wAddress = 0;
    std::string strDevice, strVersion; // no control characters
    ECommissionResult eResult = ECommissionResult::Stopped;
    ECommissionStep eStep = ECommissionStep::Check; // where it ended
    bool bPasswordGiven = false;                    // the run had a password for a locked counter
    std::string strDetail;                // the failed step's messages (lines "\n"-separated)
    std::vector<std::string> differences; // "Addr: 18 (в файле 17)", one per setting
    // After a failure or a stop once writing began: where the counter answers
    // now (CommissionSettingsText), empty when it answered at none of them.
    bool bAnswerChecked = false;
    std::string strAnswersAt;
    // The port itself failed then: the counter could not be looked for.
    bool bPortLost = false;
    // How the counter is left for writing, as last read from it: "без пароля",
    // "по паролю", "пароль установлен" (this run set it), "настройка с панели",
    // "настройка по RS-485"; empty when it could not be read since the write
    // began (the write may have opened it).
    std::string strAccess;
};

// A counter's factory line settings and address on a port, in a protocol.
PortSettings FactoryPortSettings(const std::string& strPort, int nProtocol);
// Where the counter answers once the file is written: port, protocol and
// reply allowance of from, the file's line settings (from's with bKeepLine)
// and address length, address wAddress.
PortSettings CommissionTarget(const PortSettings& from, const CParametersRN52& file,
                              uint16_t wAddress, bool bKeepLine = false);
// The port's line settings are the server's (tcp://, mbtcp://): they cannot
// be changed from here, and only addresses can be tried through it.
bool IsServerLinePort(const std::string& strPort);
// "адрес 17, 19200 8E1"; "адрес 17" where the server owns the line settings.
std::string CommissionSettingsText(const PortSettings& ps);
// The result column: "введен", "расхождение", "пароль не принят", "пароль не
// указан", "адрес занят", "настройки линии задает сервер", "пароль был бы
// снят", "прервано" or "ошибка: STEP" (the last two with "; отвечает: WHERE",
// "; не отвечает" or "; порт недоступен" once the counter was looked for).
std::string CommissionResultText(const tagCOMMISSION_RECORD& r);
// The record's start (its header) and one line (CSV, UTF-8, local time
// "YYYY-MM-DD HH:MM:SS").
std::string CommissionCsvHeader(ECsvFormat eFormat = ECsvFormat::Plain);
std::string CommissionCsvLine(const tagCOMMISSION_RECORD& r,
                              ECsvFormat eFormat = ECsvFormat::Plain);
// Makes sure a record can be kept in strPath before any counter is touched:
// a new (or empty) file gets the header in the format asked for (plain when
// none was); a file that holds something else than a record (a configuration
// file, say), or a record begun in the other format, is refused and left as
// it is. False with the user's message in strError.
bool PrepareCommissionRecord(const std::string& strPath, std::string& strError,
                             std::optional<ECsvFormat> format = std::nullopt);
// Appends the line to the record file under the same rule, in the record's
// own format. False with the reason in strError.
bool AppendCommissionRecord(const std::string& strPath, const tagCOMMISSION_RECORD& r,
                            std::string& strError, std::optional<ECsvFormat> format = std::nullopt);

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
    // there (Stopped): a step is never cut half way, and once writing began
    // the counter is looked for as after a failure. The port stays set up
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
    // Probes the settings in turn and records the first that answers, with
    // the counter's access there; over a server's line only their addresses.
    // A port that cannot be opened ends the search: the settings not tried
    // are named for the user's own search.
    void FindCounter(tagCOMMISSION_RECORD& r, const std::vector<PortSettings>& where);
    void Fail(tagCOMMISSION_RECORD& r, ECommissionStep eStep, std::string strWhat);
    // Reads "Cur" into r.strAccess (bSet: this run set the password). False
    // when it could not be read.
    bool ReadAccess(tagCOMMISSION_RECORD& r, bool bSet);
    // Over a server's line: the counter's own line settings against the
    // file's; false (LineFixed) when they differ and may not be kept.
    bool CheckServerLine(tagCOMMISSION_RECORD& r, const CParametersRN52& file,
                         const tagCOMMISSION_OPTIONS& o);

    std::unique_ptr<CScreen> m_pScreen;
    std::unique_ptr<CDeviceOps> m_pOps;
    CParametersRN52 m_write, m_read;
    int m_nModel = 0;
    bool m_bServerLine = false;
};
