// The poll history: rate from successive counts, thinning to extremes, its
// bound, the drawn lines and the CSV file.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "device/DeviceOps.h"
#include "device/PollCsv.h"
#include "device/PollHistory.h"

namespace {

constexpr int64_t kStartMs = 1'800'000'000'000; // a wall-clock time in 2027
// Milliseconds in a second, an hour and a day, so that poll times in the tests read as sums such
// as 2 * kDay + 5 * kHour.
constexpr int64_t kSecond = 1000;
constexpr int64_t kHour = 3600 * kSecond;
constexpr int64_t kDay = 24 * kHour;

// A poll at t ms after kStartMs, the monotonic clock running with the wall clock.
tagPOLL_INPUT At(int64_t nMs, int32_t nPulses, uint8_t byOut1 = 0) {
    tagPOLL_INPUT in;
    in.nWallMs = kStartMs + nMs;
    // The steady clock starts at zero in microseconds while the wall clock is offset by kStartMs,
    // so both advance together: At(500, 7) gives wall time kStartMs + 500 and steady time 500000.
    in.nSteadyUs = nMs * 1000;
    in.nPulses = nPulses;
    // nCounter is given the same value as nPulses, so both fields carry one count.
    in.nCounter = nPulses;
    in.byOut1 = byOut1;
    return in;
}

// std::getline keeps empty fields between two separators but drops the one after a trailing
// separator; the check below puts that one back.
std::vector<std::string> Split(const std::string& s, char c) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, c))
        parts.push_back(part);
    // A trailing separator gives a last empty part, so "x\n" splits to {"x", ""}; the CSV tests
    // rely on this to check that a file ends with a line end.
    if (!s.empty() && s.back() == c)
        parts.emplace_back();
    return parts;
}

// Sets TZ for one test and puts the old one back.
class CTimeZone {
public:
    // Whether TZ was set at all is kept apart from its text, so the destructor can unset a
    // variable that was absent instead of giving it a value.
    explicit CTimeZone(const char* szZone) {
        if (const char* p = std::getenv("TZ"))
            m_strOld = p, m_bHadOld = true;
        setenv("TZ", szZone, 1);
        // tzset makes the C library's local-time conversions read the new TZ; without it they
        // could go on using the zone loaded earlier.
        tzset();
    }
    ~CTimeZone() {
        if (m_bHadOld)
            setenv("TZ", m_strOld.c_str(), 1);
        else
            unsetenv("TZ");
        // Reloads the zone after restoring, so later tests see the process's own local time again.
        tzset();
    }

private:
    std::string m_strOld;
    bool m_bHadOld = false;
};

// ---- Rate --------------------------------------------------------------------------

struct tagRATE_STEP {
    int64_t nDtMs;   // after the previous poll
    int32_t nPulses; // "Ctr"
    bool bNewRun;    // polling switched off and on before it
    double dRate;    // expected; NaN: a gap
    const char* szWhy;
};

// Each step moves the monotonic clock by nDtMs and appends one poll; the rate is the pulses since
// a base poll over the seconds since it. As traced by the cases, the base is the newest poll at
// least 5 s back, or the run's first poll while none is that old. A count that goes down (reset or
// wrap), a BeginRun or an unmoved clock gives a gap and starts the counting afresh.
TEST(PollHistory, RateCountsFromAPollTheWindowBackAndBreaksAtResetsWrapsAndPauses) {
    const double kGap = std::numeric_limits<double>::quiet_NaN();
    const int32_t kMax = std::numeric_limits<int32_t>::max();
    const int32_t kMin = std::numeric_limits<int32_t>::min();
    const tagRATE_STEP steps[] = {
        {0, 100, false, kGap, "the first poll has nothing before it"},
        {500, 105, false, 10, "5 pulses in 0.5 s"},
        {1000, 105, false, 5 / 1.5, "counted from the run's first poll while it is in the window"},
        {250, 130, false, 30 / 1.75, "30 pulses in 1.75 s"},
        {500, 2, false, kGap, "reset: the count went down"},
        {500, 7, false, 10, "counting again after the reset"},
        {500, kMax - 10, false, static_cast<double>(kMax - 12), "a big jump up"},
        {500, kMax, false, (static_cast<double>(kMax) - 2) / 1.5, "up to the top"},
        {500, kMin + 4, false, kGap, "wrap to the bottom"},
        {500, kMin + 9, false, 10, "on from the bottom"},
        {4000, kMin + 49, false, 45 / 4.5, "4.5 s since the wrap"},
        {1000, kMin + 69, false, 60 / 5.0, "the base: the newest poll 5 s back"},
        {1000, kMin + 69, false, 60 / 6.0, "the next one is only 2 s back: the base stays"},
        {3000, kMin + 79, false, 30 / 5.0, "the base moved on"},
        {60'000, 1000, true, kGap, "polling switched off and on"},
        {500, 1005, false, 10, "the new run has a rate from its second poll"},
        {0, 1010, false, kGap, "the clock did not move"},
        {500, 1015, false, 15, "counted from the run's first poll"},
    };
    CPollHistory history;
    int64_t nMs = 0;
    for (const auto& s : steps) {
        nMs += s.nDtMs;
        // BeginRun before the append makes this poll the first of a new run, so no rate is taken
        // across the minute of silence.
        if (s.bNewRun)
            history.BeginRun();
        const tagPOLL_POINT& p = history.Append(At(nMs, s.nPulses));
        // A single poll's rate extreme has equal min and max, so dMin alone is compared; a gap is
        // stored as NaN together with bRateGap.
        const double dRate = p.ext[kSeriesRate].dMin;
        if (std::isnan(s.dRate)) {
            EXPECT_TRUE(std::isnan(dRate)) << s.szWhy << ": " << dRate;
            EXPECT_TRUE(p.bRateGap) << s.szWhy;
        } else {
            // Divisions such as 5 / 1.5 are not exact in double, hence the tolerance instead of
            // equality.
            EXPECT_NEAR(dRate, s.dRate, 1e-6) << s.szWhy;
            EXPECT_FALSE(p.bRateGap) << s.szWhy;
        }
    }
}

TEST(PollHistory, SteadyInputGivesASteadyRate) {
    // 10.06 pulses/s polled every 0.5 s with a few ms of jitter: a poll now and
    // then counts 6 pulses instead of 5, which alone would read 12 pulses/s.
    CPollHistory history;
    const double kRate = 10.06;
    uint32_t nSeed = 12345;
    int64_t nUs = 0;
    double dLo = INFINITY, dHi = -INFINITY;
    for (int i = 0; i < 400; ++i) {
        // A fixed-seed linear congruential step gives the same jitter on every run.
        nSeed = nSeed * 1103515245u + 12345u;
        // (nSeed >> 16) % 6000 - 3000 lies in -3000..2999 µs, so each interval is 497 to just
        // under 503 ms.
        nUs += 500'000 + static_cast<int64_t>(nSeed >> 16) % 6000 - 3000;
        // The count is the whole pulses a true 10.06 pulses/s source has made by nUs, so it rises
        // by 5 or 6 per poll.
        tagPOLL_INPUT in = At(nUs / 1000, static_cast<int32_t>(std::floor(kRate * nUs / 1e6)));
        // At works in whole ms; the steady time is overwritten with the exact µs so that the rate
        // sees the jitter.
        in.nSteadyUs = nUs;
        const double dRate = history.Append(in).ext[kSeriesRate].dMin;
        // Only rates once the window has filled, plus half a second, are checked; earlier ones
        // span less time and vary more.
        if (nUs > CPollHistory::kRateWindowUs + 500'000) {
            dLo = std::min(dLo, dRate);
            dHi = std::max(dHi, dRate);
        }
    }
    // Over a 5 s base one pulse of rounding moves the rate by 0.2 pulses/s, inside the 0.25
    // allowed either way.
    EXPECT_GT(dLo, kRate - 0.25);
    EXPECT_LT(dHi, kRate + 0.25);
}

TEST(PollHistory, RateUsesTheMonotonicClockNotTheWallClock) {
    CPollHistory history;
    history.Append(At(0, 0));
    tagPOLL_INPUT in = At(1000, 10);
    // The wall time jumps back an hour while the steady time moves 1 s forward: 10 pulses in 1 s
    // must still read 10 pulses/s.
    in.nWallMs = kStartMs - kHour; // the wall clock was set back an hour
    const tagPOLL_POINT& p = history.Append(in);
    EXPECT_DOUBLE_EQ(p.ext[kSeriesRate].dMax, 10);
    EXPECT_EQ(p.nFirstMs, kStartMs) << "held at the last time, so the store stays in order";
}

// ---- Values as the panel shows them ----------------------------------------------

TEST(PollHistory, CounterColumnIsThePanelsText) {
    // CEU with its decimal-point count, including zero, a negative value and the int32 minimum.
    struct {
        int32_t nCeu;
        uint16_t wDp;
    } const cases[] = {{125, 2}, {-5, 1}, {125, 7}, {123456789, 5}, {0, 3}, {-2147483647 - 1, 0}};
    for (const auto& c : cases) {
        // Value-initialised, so every field not set below is zero; OSt1 is therefore 0 in column
        // 4.
        tagVALUES_RN52 v{};
        v.CEU = c.nCeu;
        v.dP = c.wDp;
        v.Ctr = 7;
        v.StSt = 1;
        v.OSt2 = 1;
        CPollHistory history;
        const tagPOLL_POINT& p = history.Append(MakePollInput(v, kStartMs, 0));
        // Split only on commas, so the last column keeps the row's line end.
        const auto cols = Split(PollCsvRows(p), ',');
        ASSERT_EQ(cols.size(), 7u);
        // The CSV column and the panel text must come from the same formatting, whatever the sign,
        // size or dP.
        EXPECT_EQ(cols[1], CDeviceOps::ComputeOperatingTexts(v).strCounter)
            << c.nCeu << " dP " << c.wDp;
        EXPECT_EQ(cols[2], "7");
        EXPECT_EQ(cols[3], "") << "one poll has no rate";
        EXPECT_EQ(cols[4], "0");
        EXPECT_EQ(cols[5], "1");
        EXPECT_EQ(cols[6], "0\n") << "StSt 1 is \"Стоп\"";
    }
}

// ---- Thinning and the bound -----------------------------------------------------

// A week at 1 s: counting at 2 pulses/s, a burst of 500 pulses in one second
// with output 1 on for that second on day 2, and a reset on day 4.
class WeekOfPolls : public ::testing::Test {
protected:
    static constexpr int64_t kBurstMs = 2 * kDay + 5 * kHour + 17 * kSecond;
    static constexpr int64_t kResetMs = 4 * kDay + 3 * kHour;
    static constexpr int64_t kEndMs = 7 * kDay;
    // The rate counts over 5 s: the burst and four seconds of 2 pulses.
    static constexpr double kBurstRate = (500 + 4 * 2) / 5.0;

    // The week of polls is appended once and shared by the tests of this suite, which only read
    // it.
    static void SetUpTestSuite() {
        pHistory = new CPollHistory;
        int32_t nPulses = 0;
        for (int64_t t = 0; t <= kEndMs; t += kSecond) {
            // At the reset second the increment happens and then the count is set to 0, so that
            // poll's count is lower than the one before.
            nPulses += t == kBurstMs ? 500 : 2;
            if (t == kResetMs)
                nPulses = 0;
            // Output 1 is on for the burst poll only, so exactly one stored point may show it.
            pHistory->Append(At(t, nPulses, t == kBurstMs ? 1 : 0));
        }
    }
    static void TearDownTestSuite() {
        delete pHistory;
        pHistory = nullptr;
    }
    static CPollHistory* pHistory;
};
CPollHistory* WeekOfPolls::pHistory = nullptr;

TEST_F(WeekOfPolls, StaysBoundedWithTheLastHourPollByPoll) {
    const CPollHistory& h = *pHistory;
    // One sample per poll: 7 days of seconds plus the poll at t = 0 gives 604801.
    EXPECT_EQ(h.GetSampleCount(), static_cast<uint64_t>(kEndMs / kSecond + 1));
    // An hour of polls, then 10 s buckets up to a day, 1 min buckets up to a week.
    EXPECT_LT(h.GetPointCount(), 3600u + 8'700u + 8'700u);
    EXPECT_LT(h.GetMemoryBytes(), 10u << 20);
    EXPECT_EQ(h.GetFirstMs(), kStartMs);
    EXPECT_EQ(h.GetLastMs(), kStartMs + kEndMs);

    size_t nSingles = 0;
    int64_t nPrevLast = 0;
    h.ForEach([&](const tagPOLL_POINT& p) {
        // Each point must start no earlier than the previous one ended, in the order ForEach
        // visits them.
        EXPECT_GE(p.nFirstMs, nPrevLast) << "points in time order, never overlapping";
        nPrevLast = p.nLastMs;
        // A point holding one sample inside the last hour counts as a poll kept as it was.
        if (p.nSamples == 1 && p.nFirstMs >= kStartMs + kEndMs - kHour)
            ++nSingles;
    });
    EXPECT_GE(nSingles, 3600u) << "the last hour poll by poll";
}

TEST_F(WeekOfPolls, ThinningKeepsTheBurstAndTheReset) {
    const CPollHistory& h = *pHistory;
    // FindNearest gives the stored point nearest the time; five days back that is a thinned
    // bucket.
    const tagPOLL_POINT* pBurst = h.FindNearest(kStartMs + kBurstMs);
    ASSERT_NE(pBurst, nullptr);
    EXPECT_GT(pBurst->nSamples, 1u) << "five days back the polls are thinned";
    EXPECT_EQ(pBurst->ext[kSeriesOut1].dMax, 1) << "the one second with output 1 on";
    // The bucket records when its maximum happened, and that is the burst second itself.
    EXPECT_EQ(pBurst->ext[kSeriesOut1].nMaxMs, kStartMs + kBurstMs);
    EXPECT_DOUBLE_EQ(pBurst->ext[kSeriesRate].dMax, kBurstRate);
    // The bucket also holds seconds counting 2 per second, which gives its lowest rate.
    EXPECT_EQ(pBurst->ext[kSeriesRate].dMin, 2);

    const tagPOLL_POINT* pReset = h.FindNearest(kStartMs + kResetMs);
    ASSERT_NE(pReset, nullptr);
    // The gap at the reset survives thinning in the bucket that holds it.
    EXPECT_TRUE(pReset->bRateGap);
    EXPECT_EQ(pReset->ext[kSeriesPulses].dMin, 0);

    // Over the whole store the extremes are those of the polls.
    double dMaxRate = 0, dMinRate = 1e9, dMaxOut = 0;
    size_t nOutOn = 0;
    h.ForEach([&](const tagPOLL_POINT& p) {
        // A NaN dMin marks a point whose rate is a gap; it takes no part in the extremes.
        if (!std::isnan(p.ext[kSeriesRate].dMin)) {
            dMaxRate = std::max(dMaxRate, p.ext[kSeriesRate].dMax);
            dMinRate = std::min(dMinRate, p.ext[kSeriesRate].dMin);
        }
        dMaxOut = std::max(dMaxOut, p.ext[kSeriesOut1].dMax);
        // The bool adds 1 for each point with output 1 on; the burst second must show in exactly
        // one point.
        nOutOn += p.ext[kSeriesOut1].dMax > 0;
    });
    EXPECT_DOUBLE_EQ(dMaxRate, kBurstRate);
    EXPECT_EQ(dMinRate, 2);
    EXPECT_EQ(nOutOn, 1u);
}

TEST_F(WeekOfPolls, DrawnLineKeepsTheBurstAtAnyZoom) {
    const CPollHistory& h = *pHistory;
    // Widths from far fewer columns than points to more columns than buckets in some tiers.
    for (int nColumns : {50, 800, 4000}) {
        const auto line = h.Plot(kSeriesRate, h.GetFirstMs(), h.GetLastMs(), nColumns);
        double dMax = 0;
        for (const auto& v : line)
            if (!std::isnan(v.dValue))
                dMax = std::max(dMax, v.dValue);
        EXPECT_DOUBLE_EQ(dMax, kBurstRate) << nColumns << " columns";
        // Whatever the zoom, the line stays within 2 vertices per column plus 8.
        EXPECT_LE(line.size(), static_cast<size_t>(2 * nColumns + 8)) << nColumns << " columns";
    }
}

TEST(PollHistory, SmallTiersHoldTheirCountsForAnyLength) {
    // The test bounds the point count by the sum of the tiers' third numbers: 20 + 30 + 5.
    CPollHistory history({{1, 10 * kSecond, 20}, {10 * kSecond, kHour, 30}, {kHour, 0, 5}});
    // A poll every 5 s for 100 days: 1,728,000 appends into at most 55 points.
    for (int64_t t = 0; t < 100 * kDay; t += 5000)
        history.Append(At(t, static_cast<int32_t>(t / 5000)));
    EXPECT_LE(history.GetPointCount(), 20u + 30u + 5u);
    EXPECT_EQ(history.GetLastMs(), kStartMs + 100 * kDay - 5000);
    // Bounding the count means the oldest points are dropped, so the store starts within the last
    // ten days.
    EXPECT_GT(history.GetFirstMs(), kStartMs + 90 * kDay) << "the oldest hours went";
}

// ---- Drawn lines -------------------------------------------------------------------

TEST(PollHistory, RateLineBreaksAtAResetInsteadOfASpike) {
    CPollHistory history;
    // Rising 10 per second, a reset to 0 at 4 s, then rising again.
    const int32_t counts[] = {0, 10, 20, 30, 0, 10, 20};
    for (int i = 0; i < 7; ++i)
        history.Append(At(i * kSecond, counts[i]));
    // The first poll's gap has nothing before it and draws no vertex; the reset poll draws one NaN
    // vertex between two runs of 10, giving 6 values from 7 polls.
    const auto line = history.Plot(kSeriesRate, kStartMs, kStartMs + 6 * kSecond, 100);
    std::vector<double> values;
    for (const auto& v : line)
        values.push_back(v.dValue);
    ASSERT_EQ(values.size(), 6u);
    EXPECT_EQ(values[0], 10);
    EXPECT_EQ(values[1], 10);
    EXPECT_EQ(values[2], 10);
    EXPECT_TRUE(std::isnan(values[3])) << "a break at the reset";
    EXPECT_EQ(values[4], 10);
    EXPECT_EQ(values[5], 10);

    // The count itself drops to 0 at the reset: that is a real value.
    const auto pulses = history.Plot(kSeriesPulses, kStartMs, kStartMs + 6 * kSecond, 100);
    // The pulses line has no gaps, so all 7 polls give a vertex, including the 0 after the reset.
    ASSERT_EQ(pulses.size(), 7u);
    EXPECT_EQ(pulses[4].dValue, 0);
}

TEST(PollHistory, ACountResettingAtEveryOtherPollBreaksTheLineABoundedNumberOfTimes) {
    CPollHistory history;
    // Every poll at 0.5 s alternates 0 and 10: each rise reads 10 / 0.5 = 20 pulses/s and each
    // drop is a reset gap.
    for (int i = 0; i < 2000; ++i)
        history.Append(At(i * 500, i % 2 ? 10 : 0));
    for (int nColumns : {64, 800, 4000}) {
        const auto line = history.Plot(kSeriesRate, kStartMs, kStartMs + 1000 * 500, nColumns);
        const auto nBreaks = std::count_if(
            line.begin(), line.end(), [](const tagPLOT_VERTEX& v) { return std::isnan(v.dValue); });
        // Neighbouring breaks have to merge: even at 4000 columns at most 65 NaN vertices are
        // drawn for 500 resets, and still more than 10.
        EXPECT_GT(nBreaks, 10) << nColumns << " columns";
        EXPECT_LE(nBreaks, 65) << nColumns << " columns";
        for (const auto& v : line)
            EXPECT_TRUE(std::isnan(v.dValue) || v.dValue == 20) << "only real rates are drawn";
    }
}

TEST(PollHistory, VisibleSpanTakesOnePointBeyondEachEdge) {
    CPollHistory history;
    for (int i = 0; i < 100; ++i)
        history.Append(At(i * kSecond, i));
    // Polls 11..20 lie inside 10.5–20.5 s, and one poll beyond each edge, at 10 s and 21 s, joins
    // them: 12 vertices.
    const auto line = history.Plot(kSeriesPulses, kStartMs + 10'500, kStartMs + 20'500, 1000);
    ASSERT_EQ(line.size(), 12u);
    EXPECT_EQ(line.front().nTimeMs, kStartMs + 10'000);
    EXPECT_EQ(line.back().nTimeMs, kStartMs + 21'000);
    // An end earlier than the start draws nothing.
    EXPECT_TRUE(history.Plot(kSeriesPulses, kStartMs + 5, kStartMs + 1, 10).empty());

    // A time before the first poll gives the first point, one after the last gives the last, and
    // 40.4 s gives the poll at 40 s.
    EXPECT_EQ(history.FindNearest(kStartMs - kHour)->nFirstMs, kStartMs);
    EXPECT_EQ(history.FindNearest(kStartMs + 40'400)->nFirstMs, kStartMs + 40'000);
    EXPECT_EQ(history.FindNearest(kStartMs + kDay)->nFirstMs, kStartMs + 99'000);
    history.Clear();
    EXPECT_EQ(history.FindNearest(kStartMs), nullptr);
    EXPECT_TRUE(history.IsEmpty());
}

// ---- CSV ----------------------------------------------------------------------------

TEST(PollCsv, IsoTimeCarriesTheLocalOffset) {
    // Each zone uses POSIX fixed-offset notation, whose sign is reversed: "<+03>-3" is three hours
    // east, printed +03:00.
    struct {
        const char* szZone;
        int64_t nMs;
        const char* szText;
    } const cases[] = {
        {"UTC0", 0, "1970-01-01T00:00:00.000+00:00"},
        {"<+03>-3", 1'800'000'000'123, "2027-01-15T11:00:00.123+03:00"},
        {"<-0530>5:30", 1'800'000'000'999, "2027-01-15T02:30:00.999-05:30"},
        {"UTC0", -1, "1969-12-31T23:59:59.999+00:00"},
    };
    for (const auto& c : cases) {
        CTimeZone zone(c.szZone);
        EXPECT_EQ(FormatIsoTimeMs(c.nMs), c.szText) << c.szZone;
    }
}

std::string TempDir() {
    // mkdtemp replaces the XXXXXX and creates the folder; on failure the test is marked failed and
    // /tmp is used instead.
    char szDir[] = "/tmp/pollcsvXXXXXX";
    const char* p = mkdtemp(szDir);
    EXPECT_NE(p, nullptr);
    return p ? p : "/tmp";
}

std::string ReadAll(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    // Binary mode keeps the bytes exactly as written, line ends included.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PollCsv, WholeHistoryReadsBackWithPointsUnderARussianLocale) {
    CTimeZone zone("UTC0");
    // The numeric category of a Russian locale would write commas.
    const char* szOld = std::setlocale(LC_ALL, nullptr);
    const std::string strOld = szOld ? szOld : "C";
    // If the locale cannot be set the file is still written and checked, and the failure is
    // reported only at the end.
    const bool bRussian = std::setlocale(LC_ALL, "ru_RU.UTF-8") != nullptr;

    CPollHistory history({{1, 10 * kSecond, 1000}, {10 * kSecond, 0, 1000}});
    for (int i = 0; i <= 30; ++i) {
        // Output 1 is on at poll 4 only, inside the first 10 s bucket.
        tagPOLL_INPUT in = At(i * kSecond, i * 3, i == 4);
        // Two decimal places: a count of 27 shows as 0.27 in the CEU column, with a point even
        // under the Russian locale.
        in.wDecimalPoint = 2;
        history.Append(in);
    }
    const std::string strDir = TempDir();
    const std::string strPath = strDir + "/poll.csv";
    std::string strError;
    // SavePollCsv reports a failure through strError, which is printed if the save fails.
    ASSERT_TRUE(SavePollCsv(history, strPath, strError)) << strError;
    std::setlocale(LC_ALL, strOld.c_str());

    const auto lines = Split(ReadAll(strPath), '\n');
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "time,CEU,Ctr,rate,OSt1,OSt2,start");
    EXPECT_EQ(lines.back(), "") << "the file ends with a line end";
    // Polls 0..19 are thinned into two 10 s buckets (two lines each), 20..30 stay.
    const std::vector<std::string> expected = {
        "2027-01-15T08:00:00.000+00:00,0.00,0,3.000,0,0,1",
        "2027-01-15T08:00:09.000+00:00,0.27,27,3.000,1,0,1",
        "2027-01-15T08:00:10.000+00:00,0.30,30,3.000,0,0,1",
        "2027-01-15T08:00:19.000+00:00,0.57,57,3.000,0,0,1",
    };
    // Header, four bucket lines, the eleven polls from 20 s to 30 s, and the empty part after the
    // last line end.
    ASSERT_EQ(lines.size(), 1 + expected.size() + 11 + 1);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[1 + i], expected[i]) << "line " << i + 1;
    EXPECT_EQ(lines[5], "2027-01-15T08:00:20.000+00:00,0.60,60,3.000,0,0,1");
    EXPECT_EQ(lines[15], "2027-01-15T08:00:30.000+00:00,0.90,90,3.000,0,0,1");
    if (!bRussian)
        ADD_FAILURE() << "ru_RU.UTF-8 is not generated (scripts/bootstrap.sh does it)";
    std::remove(strPath.c_str());
    rmdir(strDir.c_str());
}

TEST(PollCsv, FilesThatCannotBeWrittenSayWhy) {
    CPollHistory history;
    history.Append(At(0, 1));
    std::string strError;
    // A folder that does not exist makes the save fail, and the message names the path.
    EXPECT_FALSE(SavePollCsv(history, "/nonexistent-folder/poll.csv", strError));
    EXPECT_NE(strError.find("/nonexistent-folder/poll.csv"), std::string::npos) << strError;

    // Writes to /dev/full fail for lack of space, so only a line written through to it shows the
    // failure; the check runs only where that device can be opened.
    if (access("/dev/full", W_OK) == 0) {
        CPollCsvFile file;
        // Each line is flushed, so a full disk shows at the header already.
        EXPECT_FALSE(file.Open("/dev/full"));
        EXPECT_FALSE(file.IsOpen());
        EXPECT_NE(file.GetError().find("/dev/full"), std::string::npos);
        // After a failed Open, Write also fails instead of writing.
        EXPECT_FALSE(file.Write(history.Append(At(1000, 2))));
    }
}

TEST(PollCsv, StreamedFileHasTheSameLinesAsTheWholeHistory) {
    CTimeZone zone("UTC0");
    const std::string strDir = TempDir();
    CPollHistory history;
    CPollCsvFile file;
    ASSERT_TRUE(file.Open(strDir + "/streamed.csv")) << file.GetError();
    // 5, 6, 8 at 0, 250, 500 ms, then a reset to 0 and a 1.
    const int32_t counts[] = {5, 6, 8, 0, 1};
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(file.Write(history.Append(At(i * 250, counts[i]))));
    // Every line is on disk before Close.
    const std::string strStreamed = ReadAll(strDir + "/streamed.csv");
    EXPECT_TRUE(file.Close());
    std::string strError;
    ASSERT_TRUE(SavePollCsv(history, strDir + "/whole.csv", strError)) << strError;
    // Writing line by line and writing the whole history must give the same bytes.
    EXPECT_EQ(strStreamed, ReadAll(strDir + "/whole.csv"));
    const auto lines = Split(strStreamed, '\n');
    ASSERT_EQ(lines.size(), 7u);
    // 3 pulses since the poll at 0 ms over 0.5 s gives 6.000; with no decimal places the CEU
    // column is the plain count 8.
    EXPECT_EQ(lines[3], "2027-01-15T08:00:00.500+00:00,8,8,6.000,0,0,1");
    EXPECT_EQ(lines[4], "2027-01-15T08:00:00.750+00:00,0,0,,0,0,1") << "no rate at the reset";
    std::remove((strDir + "/streamed.csv").c_str());
    std::remove((strDir + "/whole.csv").c_str());
    rmdir(strDir.c_str());
}

} // namespace
