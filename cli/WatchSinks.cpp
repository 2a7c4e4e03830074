#include "cli/WatchSinks.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "cli/CliValues.h"
#include "cli/Console.h"
#include "device/DeviceOps.h"
#include "device/PollCsv.h"
#include "model/ErrnoText.h"
#include "model/StdioFile.h"

namespace {
// How long a line waits for a reader that does not take it.
constexpr int kReaderWaitMs = 1000;

std::string FileError(const char* szWhat, const std::string& strPath, int nErr) {
    return std::string(szWhat) + " «" + strPath + "»: " + GetErrnoText(nErr != 0 ? nErr : EIO);
}
} // namespace

std::string WatchRecordJson(const tagWATCH_RECORD& rec) {
    nlohmann::ordered_json json = {{"time", FormatIsoTimeMs(rec.nWallMs)}};
    if (!rec.strLine.empty())
        json["line"] = rec.strLine;
    json["address"] = rec.wAddress;
    if (!rec.strName.empty())
        json["name"] = rec.strName;
    json["status"] = rec.strStatus;
    json["code"] = rec.byResult;
    if (!rec.bAnswered && rec.nSilentSinceMs != 0)
        json["silent_since"] = FormatIsoTimeMs(rec.nSilentSinceMs);
    if (rec.bAnswered && rec.pParams) {
        json["counter"] = rec.point.ext[kSeriesCounter].dMax;
        json["pulses"] = static_cast<int64_t>(rec.point.ext[kSeriesPulses].dMax);
        if (std::isnan(rec.dRate))
            json["rate"] = nullptr;
        else
            json["rate"] = std::round(rec.dRate * 1000.0) / 1000.0;
        json["values"] = IndicatorsJson(*rec.pParams, rec.texts);
    }
    return JsonText(json);
}

std::string WatchRecordLine(const tagWATCH_RECORD& rec) {
    std::string s = FormatIsoTimeMs(rec.nWallMs);
    if (!rec.strLine.empty())
        s += "; Линия = " + rec.strLine;
    s += "; Адрес = " + std::to_string(rec.wAddress);
    if (!rec.bAnswered && rec.nSilentSinceMs != 0 && rec.nSilentSinceMs != rec.nWallMs)
        return s + "; Нет данных с " + FormatIsoTimeMs(rec.nSilentSinceMs) + ": " + rec.strStatus +
               "\n";
    if (!rec.bAnswered)
        return s + "; Нет данных: " + rec.strStatus + "\n";
    s += CDeviceOps::FormatOperatingFields(rec.texts);
    s += "; Скорость = " + (std::isnan(rec.dRate) ? std::string("-") : FormatFixed(rec.dRate, 3));
    return s + "\n";
}

std::vector<std::string> WatchCsvColumns(bool bLine) {
    std::vector<std::string> columns = PollCsvColumns(); // "time", "CEU", ...
    columns.insert(columns.begin() + 1, {"address", "status"});
    if (bLine)
        columns.insert(columns.begin() + 1, "line");
    return columns;
}

std::string WatchCsvHeader(ECsvFormat eFormat, bool bLine) {
    return CCsvWriter(eFormat).FileStart(WatchCsvColumns(bLine));
}

std::string WatchCsvRow(const tagWATCH_RECORD& rec, ECsvFormat eFormat, bool bLine) {
    CCsvWriter w(eFormat);
    w.Text(FormatIsoTimeMs(rec.nWallMs));
    if (bLine)
        w.Text(rec.strLine);
    w.Integer(rec.wAddress).Text(rec.strStatus);
    // The values exactly as "poll --csv" writes them, after its time column.
    if (rec.bAnswered)
        AddPollCsvValues(w, rec.point);
    else
        w.Empty(kSeriesCount);
    return w.Row();
}

void CStreamWatchSink::Warn(const std::string& strText) const {
    if (m_fnWarn)
        m_fnWarn(strText);
}

bool CStreamWatchSink::Put(const tagWATCH_RECORD& rec) {
    const std::string strLine = m_bJson ? WatchRecordJson(rec) + "\n" : WatchRecordLine(rec);
    // Once the reader is seen not reading, each line only looks whether it reads again.
    if (!WaitWritable(m_pOut, m_nSkippedNow == 0 ? kReaderWaitMs : 0)) {
        ++m_nSkipped;
        if (m_nSkippedNow++ == 0)
            Warn(m_strName + " не читается: строки пропускаются, опрос продолжается");
        return true;
    }
    if (m_nSkippedNow != 0) {
        Warn(m_strName + " снова читается; пропущено строк: " + std::to_string(m_nSkippedNow));
        m_nSkippedNow = 0;
    }
    errno = 0;
    if (std::fwrite(strLine.data(), 1, strLine.size(), m_pOut) == strLine.size() &&
        std::fflush(m_pOut) == 0)
        return true;
    m_strError = "не удалось записать " + m_strName + ": " + GetErrnoText(errno != 0 ? errno : EIO);
    return false;
}

CCsvWatchSink::~CCsvWatchSink() {
    Close();
}

bool CCsvWatchSink::Open(const std::string& strPath, std::optional<ECsvFormat> format) {
    Close();
    m_strPath = strPath;
    m_strError.clear();
    m_strNotice.clear();
    // Appending: a watch started again (a service after a restart) goes on in
    // its own file instead of emptying it.
    switch (OpenCsvToAppend(m_file, strPath, WatchCsvColumns(m_bLine), format, m_eFormat)) {
    case ECsvAppend::Opened:
        break;
    case ECsvAppend::OpenFailed:
        m_strError = FileError("не удалось открыть файл", strPath, m_file.LastErrno());
        return false;
    case ECsvAppend::WriteFailed:
        m_strError = FileError("не удалось записать файл", strPath, m_file.LastErrno());
        return false;
    case ECsvAppend::Foreign:
        // Someone else's file is left as it is.
        m_strError = "файл «" + strPath + "» уже есть, и это не файл CSV команды watch";
        return false;
    case ECsvAppend::OtherFormat:
        m_strError = "файл «" + strPath + "» начат как " + CsvFormatTitle(m_eFormat) +
                     " (--csv-format " + CsvFormatName(m_eFormat) + "), а задан " +
                     CsvFormatTitle(*format) + ": строки другого формата в него не дописываются";
        return false;
    }
    std::FILE* pFile = m_file.Get();
    // A pipe or a device cannot be looked at: only a file is checked for rows cut short.
    m_bSeekable = std::fseek(pFile, 0, SEEK_END) == 0;
    // A row cut short (a crash, a full disk) would pass for a whole one with
    // its last number cut: the file goes back to where its last whole row ends.
    const long nSize = std::fseek(pFile, 0, SEEK_END) == 0 ? std::ftell(pFile) : -1;
    const long nWhole = WholeRowsEnd(pFile, nSize);
    // Writing follows reading only after a seek.
    const bool bAtEnd = std::fseek(pFile, 0, SEEK_END) == 0;
    if (nWhole < 0 || nWhole == nSize)
        return true;
    if (!bAtEnd || !m_file.Truncate(nWhole)) {
        m_strError = FileError("не удалось записать файл", strPath, m_file.LastErrno());
        m_file.Drop();
        return false;
    }
    m_strNotice = "файл «" + strPath + "» кончался неполной строкой (" +
                  std::to_string(nSize - nWhole) + " байт): она удалена";
    return true;
}

long CCsvWatchSink::WholeRowsEnd(std::FILE* pFile, long nSize) {
    char buf[4096];
    for (long nEnd = nSize; nEnd > 0;) {
        const long nStart = std::max(0L, nEnd - static_cast<long>(sizeof buf));
        const size_t nWant = static_cast<size_t>(nEnd - nStart);
        if (std::fseek(pFile, nStart, SEEK_SET) != 0 || std::fread(buf, 1, nWant, pFile) != nWant)
            return -1;
        for (size_t i = nWant; i > 0; --i)
            if (buf[i - 1] == '\n')
                return nStart + static_cast<long>(i);
        nEnd = nStart;
    }
    return -1;
}

bool CCsvWatchSink::Put(const tagWATCH_RECORD& rec) {
    if (!m_file.IsOpen())
        return false;
    // Emptied while open (logrotate's copytruncate): headless, it would pass
    // for someone else's file at the next start.
    std::FILE* pFile = m_file.Get();
    const bool bEmptied =
        m_bSeekable && std::fseek(pFile, 0, SEEK_END) == 0 && std::ftell(pFile) == 0;
    const std::string strRow = WatchCsvRow(rec, m_eFormat, m_bLine);
    return Write(bEmptied ? WatchCsvHeader(m_eFormat, m_bLine) + strRow : strRow);
}

bool CCsvWatchSink::Write(const std::string& strText) {
    if (m_file.Write(strText, true))
        return true;
    m_strError = FileError("не удалось записать файл", m_strPath, m_file.LastErrno());
    return false;
}

bool CCsvWatchSink::Close() {
    if (!m_file.IsOpen())
        return m_strError.empty();
    if (m_file.Close())
        return true;
    m_strError = FileError("не удалось записать файл", m_strPath, m_file.LastErrno());
    return false;
}
