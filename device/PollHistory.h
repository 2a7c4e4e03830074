#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "model/Parameters.h"

// The series the poll history keeps, in the order of the chart and the CSV columns.
enum EPollSeries : int {
    kSeriesCounter, // "CEU" divided by the scale of "dP", as the panel shows it
    kSeriesPulses,  // "Ctr"
    kSeriesRate,    // pulses per second of "Ctr" over the last polls (see Append); NaN where none
    kSeriesOut1,    // "OSt1" 0/1
    kSeriesOut2,    // "OSt2" 0/1
    kSeriesStarted, // 1 while "StSt" says "Старт", 0 for "Стоп"
    kSeriesCount
};

// What one successful poll cycle gave, with the time it was handled.
struct tagPOLL_INPUT {
    int64_t nWallMs = 0;   // wall-clock time, milliseconds since the epoch
    int64_t nSteadyUs = 0; // a monotonic clock in microseconds, for the rate
    int32_t nPulses = 0;   // "Ctr"
    int32_t nCounter = 0;  // "CEU" as stored
    uint16_t wDecimalPoint = 0;
    uint8_t byOut1 = 0, byOut2 = 0;
    uint16_t wStartStop = 0; // "StSt"
};

// The poll values of a value block (read under the engine's lock by the caller).
tagPOLL_INPUT MakePollInput(const tagVALUES_RN52& v, int64_t nWallMs, int64_t nSteadyUs);
// The same with the clocks read now.
tagPOLL_INPUT MakePollInput(const tagVALUES_RN52& v);

// The lowest and highest value of one series within a point, each with its time.
// Both NaN when the series had no value there (a rate gap).
struct tagPOLL_EXTREMES {
    double dMin = 0, dMax = 0;
    int64_t nMinMs = 0, nMaxMs = 0;
};

// One stored point: a single poll (nSamples 1, min == max) or, further back,
// a bucket of several polls thinned to their extremes, so that a short burst
// stays visible however far back it lies.
struct tagPOLL_POINT {
    int64_t nFirstMs = 0, nLastMs = 0; // times of the first and the last poll in it
    uint32_t nSamples = 0;
    int8_t nPrecision = 0; // decimals of the counter value (the largest in a bucket)
    bool bRateGap = false; // the rate breaks within the point or right before it
    std::array<tagPOLL_EXTREMES, kSeriesCount> ext{};
};

// One vertex of a drawn series: a value at a time, or a break (NaN value).
struct tagPLOT_VERTEX {
    int64_t nTimeMs;
    double dValue;
};

// Bounded store of the polled values. The last hour is kept poll by poll; older
// polls are merged into buckets that keep each series' minimum and maximum, in
// tiers of growing width (10 s up to a day, 1 min up to a week, 10 min up to
// 30 days, then 1 h); beyond a year of hours the oldest buckets go. Not
// thread-safe: one thread appends and reads (the user interface thread).
class CPollHistory {
public:
    struct tagTIER {
        int64_t nWidthMs;  // bucket width of this tier (1: one poll per point)
        int64_t nAgeMs;    // points whose last poll is older than this move on
        size_t nMaxPoints; // ... and so do the oldest beyond this count
    };
    static const std::vector<tagTIER>& DefaultTiers();

    static constexpr int64_t kRateWindowUs = 5'000'000;

    CPollHistory() : CPollHistory(DefaultTiers()) {}
    explicit CPollHistory(std::vector<tagTIER> tiers);

    // Adds one poll and returns its point (with the rate). Times going back on
    // the wall clock are held at the last one, so the store stays in order.
    // The rate is the pulses counted since the poll that lies kRateWindowUs
    // back (the newest one at least that old, else the run's first), divided
    // by the time between the two reads: one pulse more or less in a poll
    // moves it by a fraction of a pulse per second, not by a whole poll's
    // worth. A count that went down and a pause begin a new run: no rate at
    // the run's first poll, and none across the break.
    const tagPOLL_POINT& Append(const tagPOLL_INPUT& in);
    // The next poll follows a pause (polling switched off and on): no rate
    // between it and the one before.
    void BeginRun() { m_run.clear(); }
    void Clear();

    bool IsEmpty() const { return GetPointCount() == 0; }
    size_t GetPointCount() const;
    uint64_t GetSampleCount() const { return m_nSamples; } // every poll ever appended
    // Changes with every Append and Clear: readers know when to draw again.
    uint64_t GetVersion() const { return m_nVersion; }
    int64_t GetFirstMs() const; // 0 when empty
    int64_t GetLastMs() const;
    const tagPOLL_POINT* GetLast() const; // the newest poll; null when empty
    // Bytes the points take (containers' payload, not the allocator's overhead).
    size_t GetMemoryBytes() const;

    // Every point, oldest first.
    void ForEach(const std::function<void(const tagPOLL_POINT&)>& fn) const;
    // The points that overlap [nFromMs, nToMs], oldest first, plus one on each side.
    void ForEachIn(int64_t nFromMs, int64_t nToMs,
                   const std::function<void(const tagPOLL_POINT&)>& fn) const;
    // The point whose time span is nearest to nTimeMs; null when empty.
    const tagPOLL_POINT* FindNearest(int64_t nTimeMs) const;

    // The line of one series over [nFromMs, nToMs] for nColumns screen columns:
    // at most a minimum and a maximum per column, in time order, each at its own
    // time; a NaN vertex where the line breaks (rate gaps, and nothing drawn
    // across them; breaks closer than 1/64 of the width are left out, so a line
    // has at most some 64 pieces). Includes one point beyond each end so the
    // line reaches the edges.
    std::vector<tagPLOT_VERTEX> Plot(EPollSeries eSeries, int64_t nFromMs, int64_t nToMs,
                                     int nColumns) const;

private:
    void Migrate(int64_t nNowMs);

    std::vector<tagTIER> m_tiers;
    // m_points[0] holds the newest polls; each further tier is older and coarser.
    std::vector<std::deque<tagPOLL_POINT>> m_points;
    // The polls of the current run the rate may still count from (read time
    // in microseconds, "Ctr"), oldest first.
    std::deque<std::pair<int64_t, int32_t>> m_run;
    int64_t m_nLastMs = 0;
    uint64_t m_nSamples = 0;
    uint64_t m_nVersion = 0;
};

// Merges point b (later) into point a, keeping each series' extremes.
void MergePollPoint(tagPOLL_POINT& a, const tagPOLL_POINT& b);
