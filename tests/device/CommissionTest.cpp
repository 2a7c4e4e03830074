// Commissioning counters in a row on one line of simulated counters: each
// taken from its factory settings to a configuration file at its own address,
// and every way a run can end short of that.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "device/CommissionWorker.h"
#include "device/DeviceOps.h"
#include "sim/SimVirtualLine.h"
#include "support/FakeUi.h"
#include "support/Timing.h"

using namespace std::chrono_literals;
using rn52test::Slack;

namespace {

// A counter at its factory settings; silent (it hears, but its answers are
// lost) until the test says otherwise.
std::shared_ptr<CSimCounter> FactoryCounter() {
    auto p = std::make_shared<CSimCounter>();
    p->SetPulseRate(0);
    EXPECT_TRUE(p->SetParameter("rS.dL", 0));
    p->AddFault({ESimFault::Silence, 1, 0});
    return p;
}

int64_t Get(CSimCounter& c, const char* szName) {
    int64_t n = -1;
    EXPECT_TRUE(c.GetParameter(szName, n)) << szName;
    return n;
}

std::vector<std::string> Lines(const std::string& strPath) {
    std::ifstream in(strPath);
    std::vector<std::string> out;
    for (std::string s; std::getline(in, s);)
        out.push_back(s);
    return out;
}

class CommissionTest : public ::testing::Test {
protected:
    void SetUp() override {
        file.SetDefaults();
        file.v.bPS = 4;  // 19200
        file.v.PrtY = 1; // even
        file.v.U1 = 1500;
        file.v.dP = 1;
        file.v.brHt = 2;
    }
    void TearDown() override { std::remove(strRecord.c_str()); }

    void MakeLine(size_t nCounters) {
        counters.clear();
        for (size_t i = 0; i < nCounters; ++i)
            counters.push_back(FactoryCounter());
        pLine = CSimVirtualLine::Create(counters);
    }
    tagCOMMISSION_OPTIONS Options(int nProtocol, uint16_t wAddress) const {
        tagCOMMISSION_OPTIONS o;
        o.from = FactoryPortSettings(kSimVirtualPortName, nProtocol);
        o.wAddress = wAddress;
        return o;
    }
    tagCOMMISSION_RECORD Run(const tagCOMMISSION_OPTIONS& o,
                             const std::function<bool(ECommissionStep)>& fnStep = {}) {
        CCommission commission(MakeVirtualPortFactory(pLine));
        return commission.Run(file, o, fnStep);
    }
    // The counter holds the file's settings at the address.
    void ExpectCommissioned(CSimCounter& c, uint16_t wAddress) {
        EXPECT_EQ(Get(c, "Addr"), wAddress);
        EXPECT_EQ(Get(c, "bPS"), 4);
        EXPECT_EQ(Get(c, "PrtY"), 1);
        EXPECT_EQ(Get(c, "U1"), 1500);
        EXPECT_EQ(Get(c, "dP"), 1);
        EXPECT_EQ(Get(c, "brHt"), 2);
        EXPECT_EQ(c.GetActiveAddress(), wAddress);
    }

    CParametersRN52 file;
    SimCounterList counters;
    std::shared_ptr<CSimVirtualLine> pLine;
    std::string strRecord = (std::filesystem::temp_directory_path() /
                             ("commission-" + std::to_string(::getpid()) + ".csv"))
                                .string();
};

} // namespace

TEST_F(CommissionTest, ThreeCountersInARowEachGetTheFileAtTheirOwnAddressAndOneRecordLine) {
    for (int nProtocol : {kProtocolRtu, kProtocolAscii, kProtocolVirs}) {
        SCOPED_TRACE(ProtocolName(nProtocol));
        std::remove(strRecord.c_str());
        MakeLine(3);
        for (uint16_t i = 0; i < 3; ++i) {
            // Put on the line at its factory settings, beside those done.
            counters[i]->ClearFaults();
            pLine =
                CSimVirtualLine::Create(SimCounterList(counters.begin(), counters.begin() + i + 1));
            ASSERT_TRUE(counters[i]->SetText("ver", "1.0" + std::to_string(i)));
            std::vector<ECommissionStep> steps;
            const tagCOMMISSION_RECORD r =
                Run(Options(nProtocol, static_cast<uint16_t>(20 + i)), [&](ECommissionStep e) {
                    steps.push_back(e);
                    return true;
                });
            ASSERT_EQ(r.eResult, ECommissionResult::Done) << r.strDetail;
            EXPECT_EQ(steps.size(), 6u);
            EXPECT_EQ(r.strDevice, "RN52");
            EXPECT_EQ(r.strVersion, "1.0" + std::to_string(i));
            EXPECT_TRUE(r.differences.empty());
            std::string strError;
            ASSERT_TRUE(AppendCommissionRecord(strRecord, r, strError)) << strError;
        }
        for (uint16_t i = 0; i < 3; ++i)
            ExpectCommissioned(*counters[i], static_cast<uint16_t>(20 + i));
        const std::vector<std::string> lines = Lines(strRecord);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0] + "\n", CommissionCsvHeader());
        for (size_t i = 1; i < 4; ++i) {
            EXPECT_NE(lines[i].find("," + std::to_string(19 + i) + ",RN52,1.0" +
                                    std::to_string(i - 1) + ",введен,"),
                      std::string::npos)
                << lines[i];
        }
    }
}

// The counter drops off the line at a step (goes silent after nAnswered more
// answers); the run names the step and where the counter answers.
TEST_F(CommissionTest, ACounterThatDropsOffIsReportedWithTheStepAndWhereItAnswers) {
    struct tagCASE {
        const char* szName;
        ECommissionStep eDropAt;
        uint32_t nEvery; // silence on every nEvery-th request from then on
        ECommissionStep eFailed;
        const char* szAnswersAt; // empty: nowhere
    };
    const tagCASE cases[] = {
        // The baud rate row is carried out but its answer lost: the counter
        // went to 19200 at its factory address, where the PC did not follow.
        {"answer to the baud rate lost", ECommissionStep::WriteLine, 2, ECommissionStep::WriteLine,
         "адрес 16, 19200 8N1"},
        {"silent during the line settings", ECommissionStep::WriteLine, 1,
         ECommissionStep::WriteLine, ""},
        {"silent during the settings", ECommissionStep::Write, 1, ECommissionStep::Write, ""},
        {"silent after the write", ECommissionStep::Verify, 1, ECommissionStep::Verify, ""},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.szName);
        MakeLine(1);
        counters[0]->ClearFaults();
        const tagCOMMISSION_RECORD r = Run(Options(kProtocolRtu, 30), [&](ECommissionStep e) {
            if (e == c.eDropAt)
                counters[0]->AddFault({ESimFault::Silence, c.nEvery, 0});
            return true;
        });
        EXPECT_EQ(r.eResult, ECommissionResult::Failed);
        EXPECT_EQ(r.eStep, c.eFailed);
        EXPECT_TRUE(r.bAnswerChecked);
        EXPECT_EQ(r.strAnswersAt, c.szAnswersAt);
        const std::string strStep = CommissionStepText(c.eFailed);
        EXPECT_EQ(r.strDetail.rfind("Ошибка на шаге «" + strStep + "»", 0), 0u) << r.strDetail;
        EXPECT_NE(CommissionResultText(r).find(strStep), std::string::npos);
        if (*c.szAnswersAt) {
            EXPECT_NE(r.strDetail.find(std::string("Счетчик отвечает: ") + c.szAnswersAt),
                      std::string::npos)
                << r.strDetail;
            // And it really does: the PC's port is left where it answers.
            counters[0]->ClearFaults();
            EXPECT_EQ(counters[0]->GetActiveLine().dwBaud, 19200u);
        } else {
            EXPECT_NE(r.strDetail.find("Счетчик не отвечает ни на одних из настроек"),
                      std::string::npos)
                << r.strDetail;
            EXPECT_NE(CommissionResultText(r).find("не отвечает"), std::string::npos);
        }
    }
}

TEST_F(CommissionTest, ThePasswordIsGivenOnceAndARefusalIsRecordedAndNothingWritten) {
    struct tagCASE {
        const char* szName;
        bool bPassword;
        uint16_t wPassword;
        ECommissionResult eResult;
    };
    const tagCASE cases[] = {
        {"no password", false, 0, ECommissionResult::Refused},
        {"a wrong one", true, 1111, ECommissionResult::Refused},
        {"the right one", true, 4321, ECommissionResult::Done},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.szName);
        MakeLine(1);
        CSimCounter& counter = *counters[0];
        counter.ClearFaults();
        counter.SetPassword(4321);
        counter.SetMode(3);
        tagCOMMISSION_OPTIONS o = Options(kProtocolVirs, 40);
        o.bPassword = c.bPassword;
        o.wPassword = c.wPassword;
        const tagSIM_STATS before = counter.GetStats();
        const tagCOMMISSION_RECORD r = Run(o);
        EXPECT_EQ(r.eResult, c.eResult) << r.strDetail;
        if (c.eResult == ECommissionResult::Refused) {
            EXPECT_EQ(CommissionResultText(r), "пароль не принят");
            EXPECT_EQ(Get(counter, "Addr"), 16);
            EXPECT_EQ(Get(counter, "U1"), CParametersRN52().v.U1);
            // Asked once: the factory password and the run's own, no more.
            EXPECT_LE(counter.GetStats().nFrames - before.nFrames, 10u);
        } else {
            ExpectCommissioned(counter, 40);
        }
    }
}

TEST_F(CommissionTest, AnAddressWhereACounterAnswersAtTheTargetSettingsIsRefusedAndNothingWritten) {
    MakeLine(2);
    CSimCounter& older = *counters[0];
    CSimCounter& fresh = *counters[1];
    older.ClearFaults();
    fresh.ClearFaults();
    ASSERT_TRUE(older.SetParameter("bPS", 4));
    ASSERT_TRUE(older.SetParameter("PrtY", 1));
    ASSERT_TRUE(older.SetParameter("Addr", 50));
    const tagCOMMISSION_RECORD r = Run(Options(kProtocolRtu, 50));
    EXPECT_EQ(r.eResult, ECommissionResult::Taken);
    EXPECT_EQ(CommissionResultText(r), "адрес занят");
    EXPECT_NE(r.strDetail.find("По адресу 50 (адрес 50, 19200 8E1) уже отвечает счетчик RN52"),
              std::string::npos)
        << r.strDetail;
    EXPECT_EQ(Get(fresh, "Addr"), 16);
    EXPECT_EQ(Get(fresh, "bPS"), 2);
    // The same address at other line settings is another line: it goes ahead.
    ASSERT_TRUE(older.SetParameter("PrtY", 2));
    EXPECT_EQ(Run(Options(kProtocolRtu, 50)).eResult, ECommissionResult::Done);
    ExpectCommissioned(fresh, 50);
}

TEST_F(CommissionTest, AWriteTheCounterRefusesOrASettingThatReadsBackOtherwiseIsReported) {
    MakeLine(1);
    CSimCounter& counter = *counters[0];
    counter.ClearFaults();
    // Changed at the counter's panel between the write and the read-back.
    tagCOMMISSION_RECORD r = Run(Options(kProtocolRtu, 60), [&](ECommissionStep e) {
        if (e == ECommissionStep::Verify) {
            EXPECT_TRUE(counter.SetParameter("U1", 77));
        }
        return true;
    });
    EXPECT_EQ(r.eResult, ECommissionResult::Differs) << r.strDetail;
    ASSERT_EQ(r.differences.size(), 1u);
    EXPECT_EQ(r.differences[0].rfind("U1: ", 0), 0u) << r.differences[0];
    EXPECT_NE(r.differences[0].find("(в файле "), std::string::npos);
    EXPECT_EQ(CommissionResultText(r), "расхождение");

    // Every write refused: the settings step fails, the counter stays at its
    // factory settings and is found there.
    MakeLine(1);
    counters[0]->ClearFaults();
    counters[0]->AddFault({ESimFault::Refuse, 1, 0});
    r = Run(Options(kProtocolRtu, 60));
    EXPECT_EQ(r.eResult, ECommissionResult::Failed);
    EXPECT_EQ(r.eStep, ECommissionStep::Write);
    EXPECT_EQ(r.strAnswersAt, "адрес 16, 9600 8N1");
    EXPECT_NE(r.strDetail.find("Ошибка записи параметра"), std::string::npos) << r.strDetail;
}

TEST(CommissionRecord, FieldsAreQuotedAndTheResultSaysWhatHappened) {
    tagCOMMISSION_RECORD r;
    r.wAddress = 7;
    r.strDevice = "RN52";
    r.strVersion = "1,2";
    r.eResult = ECommissionResult::Differs;
    r.differences = {"U1: 5 (в файле 6)", "dP: 0 (в файле 1)"};
    const std::string s = CommissionCsvLine(r);
    EXPECT_NE(s.find(",7,RN52,\"1,2\",расхождение,U1: 5 (в файле 6); dP: 0 (в файле 1)\n"),
              std::string::npos)
        << s;
    r.eResult = ECommissionResult::Failed;
    r.eStep = ECommissionStep::Reconnect;
    EXPECT_EQ(CommissionResultText(r), "ошибка: переподключение");
    r.bAnswerChecked = true;
    r.strAnswersAt = "адрес 16, 9600 8N1";
    EXPECT_EQ(CommissionResultText(r), "ошибка: переподключение; отвечает: адрес 16, 9600 8N1");
}

TEST(CommissionWorker, RunsOnAThreadWithStepsAndTheRecordAndLeavesTheViewPortClosed) {
    auto counter = std::make_shared<CSimCounter>();
    counter->SetPulseRate(0);
    auto pLine = CSimVirtualLine::Create(counter);
    const PortFactory factory = MakeVirtualPortFactory(pLine);
    CFakeMessages messages;
    tagDEVICE_UI ui;
    ui.pMessages = &messages;
    CDeviceOps view(ui);
    view.SetPortFactory(factory);
    CParametersRN52 doc;
    int nModel = 0;
    view.SetDocument(doc, nModel);
    view.SetPortSettings(FactoryPortSettings(kSimVirtualPortName, kProtocolRtu));
    ASSERT_TRUE(view.ApplyPortSettings());

    CParametersRN52 file;
    file.SetDefaults();
    file.v.bPS = 8;
    CCommissionWorker worker(view, factory);
    CNotifyQueue sink;
    tagCOMMISSION_OPTIONS o;
    o.from = view.GetPortSettings();
    o.wAddress = 77;
    ASSERT_TRUE(worker.Start(file, o, sink));
    EXPECT_FALSE(view.GetProtocol().IsOpen());
    EXPECT_FALSE(worker.Start(file, o, sink));
    std::vector<intptr_t> steps;
    const auto done = sink.TakeUntil(ENotify::CommissionDone, Slack(20000ms),
                                     [&](const CNotifyQueue::tagNOTE& n) {
                                         if (n.eWhat == ENotify::CommissionStep)
                                             steps.push_back(n.nParam);
                                     });
    ASSERT_TRUE(done);
    const tagCOMMISSION_RECORD r = worker.OnDone();
    EXPECT_EQ(done->nParam, static_cast<intptr_t>(ECommissionResult::Done));
    EXPECT_EQ(r.eResult, ECommissionResult::Done) << r.strDetail;
    EXPECT_EQ(steps.size(), 6u);
    EXPECT_EQ(worker.GetLastSettings().wAddress, 77);
    EXPECT_EQ(worker.GetLastSettings().wBaudIndex, 8);
    // The view follows the counter where the run left it.
    view.SetPortSettings(worker.GetLastSettings());
    EXPECT_TRUE(view.ApplyPortSettings());

    // Cancelled before its first step: nothing is touched.
    counter->SetParameter("Addr", 16);
    o.from.wAddress = 16;
    o.wAddress = 78;
    worker.Cancel();
    ASSERT_TRUE(worker.Start(file, o, sink));
    worker.Cancel();
    ASSERT_TRUE(sink.TakeUntil(ENotify::CommissionDone, Slack(20000ms)));
    const tagCOMMISSION_RECORD r2 = worker.OnDone();
    if (r2.eResult == ECommissionResult::Stopped) {
        EXPECT_EQ(CommissionResultText(r2), "прервано");
    } else {
        EXPECT_EQ(r2.eResult, ECommissionResult::Done);
    }
}
