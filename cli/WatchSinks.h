#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/WatchLoop.h"
#include "model/CsvWriter.h"
#include "model/StdioFile.h"

// The watch's record as one JSON object (the MQTT message, and a line of
// "watch --json"): time (ISO 8601 with offset), address, status ("ok" or the
// result code's text), code; when the counter answered also the counter as
// the panel scales it, pulses, rate (pulses per second, null where there is
// none) and the indicators as "ops --json" gives them.
std::string WatchRecordJson(const tagWATCH_RECORD& rec);
// The terminal line: "TIME; Адрес = N; Счетчик = ...; ...; Скорость = R",
// or for a gap "TIME; Адрес = N; Нет данных: TEXT".
std::string WatchRecordLine(const tagWATCH_RECORD& rec);
// CSV: the columns of "poll --csv" with the address and the status after the
// time (with bLine, the line's name before the address); a gap has the status
// and empty values. The header is the file's start.
std::vector<std::string> WatchCsvColumns(bool bLine = false);
std::string WatchCsvHeader(ECsvFormat eFormat = ECsvFormat::Plain, bool bLine = false);
std::string WatchCsvRow(const tagWATCH_RECORD& rec, ECsvFormat eFormat = ECsvFormat::Plain,
                        bool bLine = false);

// Lines on a stream (standard output), each flushed. A reader that keeps the
// stream open and stops reading (a pager left on screen) would hold the whole
// watch in a write: its lines are skipped while it does not read, which is
// said once (fnWarn), and again with their number once it reads.
class CStreamWatchSink : public IWatchSink {
public:
    using FnWarn = std::function<void(const std::string& strText)>;
    CStreamWatchSink(FILE* pOut, bool bJson, std::string strName, FnWarn fnWarn = {})
        : m_pOut(pOut), m_bJson(bJson), m_strName(std::move(strName)), m_fnWarn(std::move(fnWarn)) {
    }
    bool Put(const tagWATCH_RECORD& rec) override;
    std::string GetError() const override { return m_strError; }
    uint64_t GetSkipped() const { return m_nSkipped; } // lines skipped in all

private:
    void Warn(const std::string& strText) const;

    FILE* m_pOut;
    bool m_bJson;
    std::string m_strName; // for the message: "стандартный вывод"
    FnWarn m_fnWarn;
    std::string m_strError;
    uint64_t m_nSkipped = 0;
    uint64_t m_nSkippedNow = 0; // since the reader last read
};

// A CSV file, each row flushed. Open appends to a file that a watch wrote
// (same header) in the format it was begun in, creates a missing or empty one
// in the format asked for (plain when none was), and refuses any other file
// and a format other than the file's. A row
// reaches the file whole or not at all: a write that fails cuts the file back
// to its last whole row, and Open cuts off a row left unfinished (GetNotice
// then says so). A file emptied while open (rotated) gets the header again.
class CCsvWatchSink : public IWatchSink {
public:
    explicit CCsvWatchSink(bool bLine = false) : m_bLine(bLine) {} // bLine: the line column
    ~CCsvWatchSink() override;
    CCsvWatchSink(const CCsvWatchSink&) = delete;
    CCsvWatchSink& operator=(const CCsvWatchSink&) = delete;

    // False: GetError names the file and says why.
    bool Open(const std::string& strPath, std::optional<ECsvFormat> format = std::nullopt);
    bool Put(const tagWATCH_RECORD& rec) override;
    std::string GetError() const override { return m_strError; }
    const std::string& GetNotice() const { return m_strNotice; } // after Open: what it mended
    bool Close(); // false when the last bytes could not be written

private:
    bool Write(const std::string& strText);
    // Where the last '\n' of the file's first nSize bytes ends; -1 when none is there.
    static long WholeRowsEnd(std::FILE* pFile, long nSize);

    bool m_bLine;
    CStdioFile m_file;
    bool m_bSeekable = false; // a file, not a pipe or a device
    ECsvFormat m_eFormat = ECsvFormat::Plain;
    std::string m_strPath;
    std::string m_strError;
    std::string m_strNotice;
};
