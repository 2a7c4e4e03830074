/*
 * Turns poll history points into CSV rows stamped with local ISO 8601 times, and writes them
 * either all at once (SavePollCsv) or one by one as polls arrive (CPollCsvFile). Extremes orders
 * each series' minimum and maximum by when they occurred, and PollCsvRows writes one row for a
 * single sample or two for a thinned point. CPollCsvFile keeps the path and the last error text,
 * which Open, Put and Close fill in on failure.
 */
#include "device/PollCsv.h"

#include <cerrno>
#include <ctime>

#include "model/ErrnoText.h"
#include "model/StdioFile.h"

namespace {
// The rate column gets three decimals, the counter column the point's own precision, and every
// other series none.
constexpr int kRateDecimals = 3;

// Each series' value of a row, in the column order.
void AddValues(CCsvWriter& w, const double (&values)[kSeriesCount], int nPrecision) {
    for (int i = 0; i < kSeriesCount; ++i)
        w.Number(values[i], i == kSeriesCounter ? nPrecision
                            : i == kSeriesRate  ? kRateDecimals
                                                : 0);
}

// The values of a point: each series' earlier extreme first.
void Extremes(const tagPOLL_POINT& p, double (&first)[kSeriesCount],
              double (&second)[kSeriesCount]) {
    for (int i = 0; i < kSeriesCount; ++i) {
        const tagPOLL_EXTREMES& e = p.ext[i];
        // Equal times put the minimum first; a minimum at 400 ms and a maximum at 150 ms make the
        // maximum the first value.
        const bool bMinFirst = e.nMinMs <= e.nMaxMs;
        first[i] = bMinFirst ? e.dMin : e.dMax;
        second[i] = bMinFirst ? e.dMax : e.dMin;
    }
}

// A zero errno is replaced with EIO so the message names some reason.
std::string WriteError(const std::string& strPath, int nErr) {
    return "Не удалось записать файл «" + strPath + "».\n" + GetErrnoText(nErr != 0 ? nErr : EIO);
}
} // namespace

std::string FormatIsoTimeMs(int64_t nWallMs) {
    int64_t nSec = nWallMs / 1000;
    int64_t nMs = nWallMs % 1000;
    // C++ division truncates toward zero, so −1 ms gives nSec 0 and nMs −1, corrected to second −1
    // and 999 ms.
    if (nMs < 0) {
        nMs += 1000;
        --nSec;
    }
    const std::time_t t = static_cast<std::time_t>(nSec);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
#ifdef _WIN32
    // No tm_gmtoff: the local time read as UTC, less the instant.
    std::tm tmAsUtc = tm;
    // Reading the local broken-down time as UTC and subtracting the instant leaves the offset: at
    // UTC+3 it is 10800 s, so 180 minutes.
    const long nOffset = static_cast<long>((_mkgmtime(&tmAsUtc) - t) / 60); // minutes east of UTC
#else
    const long nOffset = tm.tm_gmtoff / 60; // minutes east of UTC
#endif
    // Example: 180 becomes "+03:00" and −330 becomes "-05:30".
    const long nAbs = nOffset < 0 ? -nOffset : nOffset;
    char tail[32];
    std::snprintf(tail, sizeof tail, ".%03d%c%02ld:%02ld", static_cast<int>(nMs),
                  nOffset < 0 ? '-' : '+', nAbs / 60, nAbs % 60);
    return std::string(buf, n) + tail;
}

std::vector<std::string> PollCsvColumns() {
    return {"time", "CEU", "Ctr", "rate", "OSt1", "OSt2", "start"};
}

std::string PollCsvHeader(ECsvFormat eFormat) {
    return CCsvWriter(eFormat).FileStart(PollCsvColumns());
}

std::string PollCsvRows(const tagPOLL_POINT& p, ECsvFormat eFormat) {
    double first[kSeriesCount], second[kSeriesCount];
    Extremes(p, first, second);
    CCsvWriter w(eFormat);
    w.Text(FormatIsoTimeMs(p.nFirstMs));
    AddValues(w, first, p.nPrecision);
    std::string s = w.Row();
    // A point with zero or one sample gets a single row.
    if (p.nSamples <= 1)
        return s;
    w.Text(FormatIsoTimeMs(p.nLastMs));
    AddValues(w, second, p.nPrecision);
    return s + w.Row();
}

// Only the earlier extremes are added, and no time cell.
void AddPollCsvValues(CCsvWriter& w, const tagPOLL_POINT& p) {
    double first[kSeriesCount], second[kSeriesCount];
    Extremes(p, first, second);
    AddValues(w, first, p.nPrecision);
}

bool SavePollCsv(const CPollHistory& history, const std::string& strPath, std::string& strError,
                 ECsvFormat eFormat) {
    CPollCsvFile file;
    if (!file.Open(strPath, eFormat)) {
        strError = file.GetError();
        return false;
    }
    bool bOk = true;
    // After the first failed write, the remaining points are skipped and its error is kept.
    history.ForEach([&](const tagPOLL_POINT& p) {
        if (bOk)
            bOk = file.Write(p, false);
    });
    // Close runs only after every write succeeded, so a write error is not overwritten; the
    // destructor closes the file otherwise.
    if (bOk)
        bOk = file.Close();
    if (!bOk)
        strError = file.GetError();
    return bOk;
}

bool CPollCsvFile::Open(const std::string& strPath, ECsvFormat eFormat) {
    // Any file already open is closed first, and its error is cleared just after.
    Close();
    m_eFormat = eFormat;
    m_strPath = strPath;
    m_strError.clear();
    if (!m_file.Open(strPath, "wb")) {
        const int nErr = m_file.LastErrno();
        m_strError =
            "Не удалось открыть файл «" + strPath + "».\n" + GetErrnoText(nErr != 0 ? nErr : EIO);
        return false;
    }
    // The header is flushed at once, so even an empty run leaves a valid file start.
    return Put(PollCsvHeader(m_eFormat), true);
}

bool CPollCsvFile::Write(const tagPOLL_POINT& p, bool bFlush) {
    // On a file that is not open, this returns false without setting an error.
    return m_file.IsOpen() && Put(PollCsvRows(p, m_eFormat), bFlush);
}

bool CPollCsvFile::Put(const std::string& strText, bool bFlush) {
    if (m_file.Write(strText, bFlush))
        return true;
    m_strError = WriteError(m_strPath, m_file.LastErrno());
    return false;
}

bool CPollCsvFile::Close() {
    // Closing an unopened file reports failure only if an earlier Open or write recorded an error.
    if (!m_file.IsOpen())
        return m_strError.empty();
    if (m_file.Close())
        return true;
    m_strError = WriteError(m_strPath, m_file.LastErrno());
    return false;
}
