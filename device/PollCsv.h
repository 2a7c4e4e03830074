#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "device/PollHistory.h"
#include "model/CsvWriter.h"
#include "model/StdioFile.h"

// The poll history as CSV: UTF-8, a header line, then one line per poll (a
// thinned bucket gives two: each series' earlier extreme at the bucket's first
// time, its later one at the last). Columns: time (ISO 8601, local time with
// its offset, milliseconds), CEU as the panel shows it, Ctr, rate in pulses per
// second (empty at a gap), OSt1, OSt2, start (1 "Старт", 0 "Стоп"). Numbers
// use the format's decimal sign, whatever the locale.

// "2026-12-16T20:08:09.125+03:00" for milliseconds since the epoch.
std::string FormatIsoTimeMs(int64_t nWallMs);
std::vector<std::string> PollCsvColumns();
std::string PollCsvHeader(ECsvFormat eFormat = ECsvFormat::Plain); // the file's start
std::string PollCsvRows(const tagPOLL_POINT& p, ECsvFormat eFormat = ECsvFormat::Plain);
// A single poll's values, the columns after the time, added to the row w makes.
void AddPollCsvValues(CCsvWriter& w, const tagPOLL_POINT& p);

// Writes the whole history to strPath (created or emptied). False with the
// file's name and the system's reason in strError.
bool SavePollCsv(const CPollHistory& history, const std::string& strPath, std::string& strError,
                 ECsvFormat eFormat = ECsvFormat::Plain);

// A CSV file written as the polls come: the header at Open, one line per
// Write, each reaching the file at once (an interrupted run keeps its lines).
class CPollCsvFile {
public:
    CPollCsvFile() = default;
    ~CPollCsvFile() { Close(); }
    CPollCsvFile(const CPollCsvFile&) = delete;
    CPollCsvFile& operator=(const CPollCsvFile&) = delete;

    // Creates or empties the file. False: GetError says why.
    bool Open(const std::string& strPath, ECsvFormat eFormat = ECsvFormat::Plain);
    // False: GetError says why; the file is closed. Without bFlush the line may
    // wait in the buffer (a whole history written at once).
    bool Write(const tagPOLL_POINT& p, bool bFlush = true);
    bool Close(); // false when the last bytes could not be written
    bool IsOpen() const { return m_file.IsOpen(); }
    const std::string& GetError() const { return m_strError; }

private:
    bool Put(const std::string& strText, bool bFlush);

    CStdioFile m_file;
    ECsvFormat m_eFormat = ECsvFormat::Plain;
    std::string m_strPath;
    std::string m_strError;
};
