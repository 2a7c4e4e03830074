/*
 * Keeps a bounded, time-ordered history of polled counter values and turns it into chart lines.
 * Append turns each poll into a one-sample point, with per-series extremes and a pulse rate
 * counted from a run of recent steady-clock reads, and pushes it into tier 0. Migrate then moves
 * the oldest points into coarser tiers, merging those that fall in one bucket. Readers walk the
 * tiers from the coarsest down to tier 0, which gives points oldest first, and they rely on each
 * tier staying sorted by time.
 */
#include "device/PollHistory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;

// Rounds toward minus infinity so buckets stay aligned across zero: FloorDiv(-1, 10000) gives -1,
// where plain division gives 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A NaN minimum marks a series with no value; Append sets both extremes alike, so only the minimum
// is checked. On equal values the strict comparisons keep a's time.
void MergeExtremes(tagPOLL_EXTREMES& a, const tagPOLL_EXTREMES& b) {
    if (std::isnan(b.dMin))
        return;
    if (std::isnan(a.dMin)) {
        a = b;
        return;
    }
    if (b.dMin < a.dMin) {
        a.dMin = b.dMin;
        a.nMinMs = b.nMinMs;
    }
    if (b.dMax > a.dMax) {
        a.dMax = b.dMax;
        a.nMaxMs = b.nMaxMs;
    }
}

// The distance of a time to a point's span (0 inside it).
int64_t Distance(const tagPOLL_POINT& p, int64_t nTimeMs) {
    if (nTimeMs < p.nFirstMs)
        return p.nFirstMs - nTimeMs;
    return nTimeMs > p.nLastMs ? nTimeMs - p.nLastMs : 0;
}
} // namespace

tagPOLL_INPUT MakePollInput(const tagVALUES_RN52& v, int64_t nWallMs, int64_t nSteadyUs) {
    tagPOLL_INPUT in;
    in.nWallMs = nWallMs;
    in.nSteadyUs = nSteadyUs;
    in.nPulses = v.Ctr;
    in.nCounter = v.CEU;
    in.wDecimalPoint = v.dP;
    in.byOut1 = v.OSt1;
    in.byOut2 = v.OSt2;
    in.wStartStop = v.StSt;
    return in;
}

tagPOLL_INPUT MakePollInput(const tagVALUES_RN52& v) {
    using namespace std::chrono;
    return MakePollInput(
        v, duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(),
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void MergePollPoint(tagPOLL_POINT& a, const tagPOLL_POINT& b) {
    a.nFirstMs = std::min(a.nFirstMs, b.nFirstMs);
    a.nLastMs = std::max(a.nLastMs, b.nLastMs);
    a.nSamples += b.nSamples;
    a.nPrecision = std::max(a.nPrecision, b.nPrecision);
    a.bRateGap = a.bRateGap || b.bRateGap;
    for (int i = 0; i < kSeriesCount; ++i)
        MergeExtremes(a.ext[i], b.ext[i]);
}

// Each entry's width applies to points entering that tier, so Migrate never uses tier 0's width.
const std::vector<CPollHistory::tagTIER>& CPollHistory::DefaultTiers() {
    // Poll by poll for an hour (at most 36000 polls: an hour at 100 ms), then
    // buckets; the last tier's count caps the whole store.
    static const std::vector<tagTIER> tiers = {
        {1, kHour, 36'000},
        {10'000, kDay, 9'000},
        {kMinute, 7 * kDay, 10'500},
        {10 * kMinute, 30 * kDay, 3'500},
        {kHour, std::numeric_limits<int64_t>::max(), 24 * 366},
    };
    return tiers;
}

// There is always at least one tier, so m_points[0] exists for Append and GetLast; a width of at
// least 1 keeps FloorDiv from dividing by zero.
CPollHistory::CPollHistory(std::vector<tagTIER> tiers) : m_tiers(std::move(tiers)) {
    if (m_tiers.empty())
        m_tiers = DefaultTiers();
    for (auto& t : m_tiers) {
        t.nWidthMs = std::max<int64_t>(1, t.nWidthMs);
        t.nMaxPoints = std::max<size_t>(1, t.nMaxPoints);
    }
    m_points.resize(m_tiers.size());
}

void CPollHistory::Clear() {
    for (auto& d : m_points)
        d.clear();
    m_run.clear();
    m_nLastMs = 0;
    m_nSamples = 0;
    ++m_nVersion;
}

const tagPOLL_POINT& CPollHistory::Append(const tagPOLL_INPUT& in) {
    // A wall clock that stepped back is held at the last time (last 1000, new 900 gives 1000),
    // which keeps each tier sorted for ForEachIn's binary search.
    const int64_t nTime = (m_nSamples > 0 && in.nWallMs < m_nLastMs) ? m_nLastMs : in.nWallMs;
    const tagDECIMAL_FORMAT fmt = GetDecimalFormat(in.wDecimalPoint);

    tagPOLL_POINT p;
    p.nFirstMs = p.nLastMs = nTime;
    p.nSamples = 1;
    p.nPrecision = static_cast<int8_t>(fmt.nPrecision);
    std::array<double, kSeriesCount> values{};
    values[kSeriesCounter] = static_cast<double>(in.nCounter) / fmt.dDivisor;
    values[kSeriesPulses] = in.nPulses;
    values[kSeriesOut1] = in.byOut1 ? 1 : 0;
    values[kSeriesOut2] = in.byOut2 ? 1 : 0;
    values[kSeriesStarted] = in.wStartStop == 0 ? 1 : 0;
    // A count that went down was reset or wrapped: no rate across it, rather
    // than a spike. So after a pause, and when the clock went back.
    values[kSeriesRate] = kNaN;
    if (!m_run.empty() && (in.nPulses < m_run.back().second || in.nSteadyUs < m_run.back().first))
        m_run.clear();
    // The base: the newest poll at least the window back, so the oldest ones go.
    while (m_run.size() > 1 && in.nSteadyUs - m_run[1].first >= kRateWindowUs)
        m_run.pop_front();
    // The rate needs a base strictly earlier than this read, which keeps the divisor positive.
    // Example: with the run holding reads at 1, 2 … 6 s, a read at 6.5 s keeps 1 s as its base,
    // because the 2 s read is only 4.5 s back, so the rate is the pulses since 1 s over 5.5 s.
    if (!m_run.empty() && in.nSteadyUs > m_run.back().first)
        values[kSeriesRate] = static_cast<double>(int64_t{in.nPulses} - m_run.front().second) *
                              1e6 / static_cast<double>(in.nSteadyUs - m_run.front().first);
    // A read at the very time of the last one adds nothing to count from.
    if (m_run.empty() || in.nSteadyUs > m_run.back().first)
        m_run.emplace_back(in.nSteadyUs, in.nPulses);
    // No rate, at a run's first poll or at a repeated read time, marks a gap where Plot breaks the
    // line.
    p.bRateGap = std::isnan(values[kSeriesRate]);
    for (int i = 0; i < kSeriesCount; ++i)
        p.ext[i] = {values[i], values[i], nTime, nTime};

    m_nLastMs = nTime;
    ++m_nSamples;
    ++m_nVersion;

    m_points[0].push_back(p);
    Migrate(nTime);
    return m_points[0].back();
}

void CPollHistory::Migrate(int64_t nNowMs) {
    const size_t nTiers = m_tiers.size();
    // One pass goes from the finest tier up, so a point moved into tier k+1 may move on in the
    // same call; a point leaves when it is older than its tier's age or beyond its tier's count.
    for (size_t k = 0; k + 1 < nTiers; ++k) {
        auto& src = m_points[k];
        auto& dst = m_points[k + 1];
        const int64_t nWidth = m_tiers[k + 1].nWidthMs;
        // The newest point always stays in tier 0: Append hands it back.
        while (src.size() > (k == 0 ? 1u : 0u) &&
               (nNowMs - src.front().nLastMs > m_tiers[k].nAgeMs ||
                src.size() > m_tiers[k].nMaxPoints)) {
            const tagPOLL_POINT& p = src.front();
            // Points leave oldest first, so only dst's back can share the bucket: at width 10000,
            // nFirstMs 12000 and 19999 merge into bucket 1, while 20000 starts bucket 2.
            if (!dst.empty() &&
                FloorDiv(dst.back().nFirstMs, nWidth) == FloorDiv(p.nFirstMs, nWidth))
                MergePollPoint(dst.back(), p);
            else
                dst.push_back(p);
            src.pop_front();
        }
    }
    // The coarsest tier is trimmed by count only; with a single tier its newest point stays,
    // because Append returns it.
    auto& last = m_points[nTiers - 1];
    while (last.size() > m_tiers[nTiers - 1].nMaxPoints && !(nTiers == 1 && last.size() == 1))
        last.pop_front();
}

size_t CPollHistory::GetPointCount() const {
    size_t n = 0;
    for (const auto& d : m_points)
        n += d.size();
    return n;
}

size_t CPollHistory::GetMemoryBytes() const {
    return GetPointCount() * sizeof(tagPOLL_POINT);
}

int64_t CPollHistory::GetFirstMs() const {
    for (auto it = m_points.rbegin(); it != m_points.rend(); ++it)
        if (!it->empty())
            return it->front().nFirstMs;
    return 0;
}

int64_t CPollHistory::GetLastMs() const {
    // Tier 0 is empty only when the whole store is, since Migrate always leaves the newest poll
    // there.
    return m_points[0].empty() ? 0 : m_points[0].back().nLastMs;
}

const tagPOLL_POINT* CPollHistory::GetLast() const {
    return m_points[0].empty() ? nullptr : &m_points[0].back();
}

void CPollHistory::ForEach(const std::function<void(const tagPOLL_POINT&)>& fn) const {
    for (auto it = m_points.rbegin(); it != m_points.rend(); ++it)
        for (const tagPOLL_POINT& p : *it)
            fn(p);
}

void CPollHistory::ForEachIn(int64_t nFromMs, int64_t nToMs,
                             const std::function<void(const tagPOLL_POINT&)>& fn) const {
    const tagPOLL_POINT* pBefore = nullptr; // the newest point that ends before the range
    // lower_bound relies on each tier being sorted by nLastMs and finds its first point ending at
    // or after nFromMs; the point before it is held and emitted ahead of the first in-range point.
    // Example with ends 100, 200, 300 and range [250, 260]: 200 and then 300 are emitted, and
    // because 300 starts after 260 the walk stops.
    for (auto tier = m_points.rbegin(); tier != m_points.rend(); ++tier) {
        auto it = std::lower_bound(
            tier->begin(), tier->end(), nFromMs,
            [](const tagPOLL_POINT& p, int64_t nTime) { return p.nLastMs < nTime; });
        if (it != tier->begin())
            pBefore = &*(it - 1);
        for (; it != tier->end(); ++it) {
            if (pBefore) {
                fn(*pBefore);
                pBefore = nullptr;
            }
            fn(*it);
            if (it->nFirstMs > nToMs)
                return; // the one beyond the end
        }
    }
    if (pBefore)
        fn(*pBefore);
}

const tagPOLL_POINT* CPollHistory::FindNearest(int64_t nTimeMs) const {
    const tagPOLL_POINT* pBest = nullptr;
    // A one-instant range yields the neighbours on both sides of nTimeMs; on equal distance the
    // earlier point stays.
    ForEachIn(nTimeMs, nTimeMs, [&](const tagPOLL_POINT& p) {
        if (!pBest || Distance(p, nTimeMs) < Distance(*pBest, nTimeMs))
            pBest = &p;
    });
    return pBest;
}

std::vector<tagPLOT_VERTEX> CPollHistory::Plot(EPollSeries eSeries, int64_t nFromMs, int64_t nToMs,
                                               int nColumns) const {
    std::vector<tagPLOT_VERTEX> out;
    if (eSeries < 0 || eSeries >= kSeriesCount || nToMs < nFromMs)
        return out;
    // Example: 60000 ms over 600 columns gives 100 ms per column, so a time 12345 ms after nFromMs
    // falls in column 123.
    const double dColumn =
        std::max(1.0, static_cast<double>(nToMs - nFromMs) / std::max(1, nColumns));
    const auto column = [&](int64_t nTimeMs) {
        return static_cast<int64_t>(std::floor((nTimeMs - nFromMs) / dColumn));
    };
    // Breaks stay apart by a share of the width: a count that resets at every
    // other poll gives a few dozen pieces of line, not one per reset.
    const int64_t nBreakSpacing = std::max(1, (nColumns + 63) / 64);
    int64_t nLastBreak = std::numeric_limits<int64_t>::min() / 2;

    // The current column's lowest and highest vertex.
    bool bHave = false;
    int64_t nColumn = 0;
    tagPLOT_VERTEX lo{}, hi{};
    const auto flush = [&] {
        if (!bHave)
            return;
        const tagPLOT_VERTEX& a = lo.nTimeMs <= hi.nTimeMs ? lo : hi;
        const tagPLOT_VERTEX& b = lo.nTimeMs <= hi.nTimeMs ? hi : lo;
        out.push_back(a);
        if (b.nTimeMs != a.nTimeMs || b.dValue != a.dValue)
            out.push_back(b);
        bHave = false;
    };
    const auto breakLine = [&](int64_t nTimeMs) {
        // A NaN vertex follows only a real one, so the line neither starts with a break nor
        // repeats one.
        if (column(nTimeMs) - nLastBreak < nBreakSpacing)
            return;
        flush();
        if (!out.empty() && !std::isnan(out.back().dValue)) {
            out.push_back({nTimeMs, kNaN});
            nLastBreak = column(nTimeMs);
        }
    };
    const auto add = [&](tagPLOT_VERTEX v) {
        const int64_t nCol = column(v.nTimeMs);
        if (bHave && nCol != nColumn)
            flush();
        if (!bHave) {
            bHave = true;
            nColumn = nCol;
            lo = hi = v;
            return;
        }
        if (v.dValue < lo.dValue)
            lo = v;
        if (v.dValue > hi.dValue)
            hi = v;
    };

    ForEachIn(nFromMs, nToMs, [&](const tagPOLL_POINT& p) {
        const tagPOLL_EXTREMES& e = p.ext[eSeries];
        if (eSeries == kSeriesRate && p.bRateGap)
            breakLine(p.nFirstMs);
        if (std::isnan(e.dMin))
            return;
        // The minimum and maximum go in their time order so the line passes them chronologically.
        if (e.nMinMs <= e.nMaxMs) {
            add({e.nMinMs, e.dMin});
            add({e.nMaxMs, e.dMax});
        } else {
            add({e.nMaxMs, e.dMax});
            add({e.nMinMs, e.dMin});
        }
    });
    flush();
    return out;
}
