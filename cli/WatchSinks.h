#pragma once
#include <cstdio>
#include <string>

#include "device/WatchLoop.h"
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
// and empty values.
std::string WatchCsvHeader(bool bLine = false);
std::string WatchCsvRow(const tagWATCH_RECORD& rec, bool bLine = false);

// Lines on a stream (standard output), each flushed.
class CStreamWatchSink : public IWatchSink {
public:
    CStreamWatchSink(FILE* pOut, bool bJson, std::string strName)
        : m_pOut(pOut), m_bJson(bJson), m_strName(std::move(strName)) {}
    bool Put(const tagWATCH_RECORD& rec) override;
    std::string GetError() const override { return m_strError; }

private:
    FILE* m_pOut;
    bool m_bJson;
    std::string m_strName; // for the message: "стандартный вывод"
    std::string m_strError;
};

// A CSV file, each row flushed. Open appends to a file that a watch wrote
// (same header), creates a missing or empty one, and refuses any other. A row
// reaches the file whole or not at all: a write that fails cuts the file back
// to its last whole row, and Open cuts off a row left unfinished (GetNotice
// then says so).
class CCsvWatchSink : public IWatchSink {
public:
    explicit CCsvWatchSink(bool bLine = false) : m_bLine(bLine) {} // bLine: the line column
    ~CCsvWatchSink() override;
    CCsvWatchSink(const CCsvWatchSink&) = delete;
    CCsvWatchSink& operator=(const CCsvWatchSink&) = delete;

    bool Open(const std::string& strPath); // false: GetError names the file and says why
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
    std::string m_strPath;
    std::string m_strError;
    std::string m_strNotice;
};
