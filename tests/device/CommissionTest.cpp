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
#include "sim/SimTcpServer.h"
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
        pLine->UseVirtualTime(); // time-outs cost no real time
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
            pLine->UseVirtualTime();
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
        EXPECT_NE(r.strDetail.find("Счетчик не отвечает ни на одних из настроек"),
                  std::string::npos)
            << r.strDetail;
        EXPECT_NE(CommissionResultText(r).find("не отвечает"), std::string::npos);
    }
}

// A protected counter whose access the write opened, lost part way: the port
// pulled out (the counter cannot be looked for, which is said as such, with
// where it may answer once the port is back) or the counter gone silent. The
// record never names the protection read before the write.
TEST_F(CommissionTest, ACounterLostOnceItsAccessWasOpenedIsRecordedWithoutAnAccessItLost) {
    struct tagCASE {
        const char* szName;
        ECommissionStep eLostAt;
        bool bUnplug; // else the counter goes silent
        bool bStop;   // the user stops the run at the step instead
        const char* szResult;
        const char* szMayAnswer; // the settings named for the search (unplugged)
    };
    const tagCASE cases[] = {
        {"port lost in the line settings", ECommissionStep::WriteLine, true, false,
         "ошибка: запись настроек линии; порт недоступен",
         "адрес 16, 9600 8N1; адрес 31, 19200 8E1; адрес 16, 19200 8N1; адрес 16, 19200 8E1"},
        {"port lost before the read-back", ECommissionStep::Verify, true, false,
         "ошибка: проверка чтением; порт недоступен", "адрес 31, 19200 8E1"},
        {"port lost, then stopped", ECommissionStep::Reconnect, true, true,
         "прервано; порт недоступен", "адрес 31, 19200 8E1; адрес 16, 9600 8N1"},
        {"silent in the line settings", ECommissionStep::WriteLine, false, false,
         "ошибка: запись настроек линии; не отвечает", nullptr},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.szName);
        MakeLine(1);
        CSimCounter& counter = *counters[0];
        counter.ClearFaults();
        counter.SetPassword(4321);
        counter.SetMode(3);
        tagCOMMISSION_OPTIONS o = Options(kProtocolRtu, 31);
        o.bPassword = true;
        o.wPassword = 4321;
        o.bAllowOpenAccess = true;
        const tagCOMMISSION_RECORD r = Run(o, [&](ECommissionStep e) {
            if (e != c.eLostAt)
                return true;
            if (c.bUnplug)
                pLine->SetPlugged(false);
            else
                counter.AddFault({ESimFault::Silence, 1, 0});
            return !c.bStop;
        });
        EXPECT_EQ(r.eStep, c.eLostAt);
        EXPECT_EQ(CommissionResultText(r), c.szResult) << r.strDetail;
        EXPECT_EQ(r.strAccess, "") << r.strDetail;
        EXPECT_TRUE(r.strAnswersAt.empty());
        if (c.bUnplug) {
            EXPECT_NE(r.strDetail.find(std::string("проверить нельзя: порт недоступен (Ошибка "
                                                   "oткрытия порта <") +
                                       kSimVirtualPortName + ">"),
                      std::string::npos)
                << r.strDetail;
            EXPECT_NE(
                r.strDetail.find(std::string("Счетчик может отвечать на: ") + c.szMayAnswer + "."),
                std::string::npos)
                << r.strDetail;
            EXPECT_EQ(r.strDetail.find("не отвечает"), std::string::npos) << r.strDetail;
        }
        // The write had opened its access indeed.
        counter.ClearFaults();
        EXPECT_EQ(Get(counter, "Cur"), 0);
    }
}

// A link row the counter took whose answer was lost moved it all the same:
// the PC looks for it where the row leads and goes on from there.
TEST_F(CommissionTest, ALinkRowWhoseAnswerWasLostIsFollowedWhereItLeads) {
    for (int nProtocol : {kProtocolRtu, kProtocolVirs}) {
        SCOPED_TRACE(ProtocolName(nProtocol));
        MakeLine(1);
        counters[0]->ClearFaults();
        // Every second answer lost from the line settings on: the answer to
        // "bPS" (Modbus) or to its "APLY" (Вирс) among them.
        const tagCOMMISSION_RECORD r = Run(Options(nProtocol, 30), [&](ECommissionStep e) {
            if (e == ECommissionStep::WriteLine)
                counters[0]->AddFault({ESimFault::Silence, 2, 0});
            else
                counters[0]->ClearFaults();
            return true;
        });
        EXPECT_EQ(r.eResult, ECommissionResult::Done) << r.strDetail;
        counters[0]->ClearFaults();
        ExpectCommissioned(*counters[0], 30);
    }
}

// A counter locked with a password: the run's password is given once, a
// refusal writes nothing, and its protection never goes unasked: without
// consent nothing is written, with the plant's password it is locked again.
TEST_F(CommissionTest, AProtectedCounterIsNeverLeftWithoutItsPasswordUnasked) {
    struct tagCASE {
        const char* szName;
        bool bPassword;
        uint16_t wPassword;
        bool bAllowOpen;
        bool bNewPassword;
        ECommissionResult eResult;
        const char* szResult;
        const char* szAccess; // as the record names it
        int64_t nCurAfter;
    };
    const tagCASE cases[] = {
        {"no password", false, 0, true, false, ECommissionResult::Refused, "пароль не указан",
         "по паролю", 3},
        {"a wrong one", true, 1111, true, false, ECommissionResult::Refused, "пароль не принят",
         "по паролю", 3},
        {"the right one, no consent", true, 4321, false, false, ECommissionResult::OpenAccess,
         "пароль был бы снят", "по паролю", 3},
        {"the right one, left open", true, 4321, true, false, ECommissionResult::Done, "введен",
         "без пароля", 0},
        {"the right one, then the plant's", true, 4321, false, true, ECommissionResult::Done,
         "введен", "пароль установлен", 3},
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
        o.bAllowOpenAccess = c.bAllowOpen;
        o.bNewPassword = c.bNewPassword;
        o.wNewPassword = 2468;
        const tagSIM_STATS before = counter.GetStats();
        const tagCOMMISSION_RECORD r = Run(o);
        EXPECT_EQ(r.eResult, c.eResult) << r.strDetail;
        EXPECT_EQ(CommissionResultText(r), c.szResult);
        EXPECT_EQ(r.strAccess, c.szAccess);
        EXPECT_EQ(Get(counter, "Cur"), c.nCurAfter);
        // The record names the access, never the password.
        const std::string strLine = CommissionCsvLine(r);
        EXPECT_NE(strLine.find(std::string(",") + c.szAccess + "\n"), std::string::npos) << strLine;
        EXPECT_EQ(strLine.find("2468"), std::string::npos) << strLine;
        EXPECT_EQ(strLine.find("4321"), std::string::npos) << strLine;
        if (c.eResult == ECommissionResult::Done) {
            ExpectCommissioned(counter, 40);
            EXPECT_EQ(counter.GetPassword(), c.bNewPassword ? 2468 : 4321);
            EXPECT_EQ(counter.IsWriteOpen(), !c.bNewPassword);
            continue;
        }
        EXPECT_EQ(Get(counter, "Addr"), 16);
        EXPECT_EQ(Get(counter, "U1"), CParametersRN52().v.U1);
        EXPECT_FALSE(counter.IsWriteOpen());
        if (c.eResult == ECommissionResult::OpenAccess) {
            EXPECT_NE(r.strDetail.find("будет установлен режим доступа без пароля"),
                      std::string::npos)
                << r.strDetail;
        } else {
            // Asked once: the factory password and the run's own, no more.
            EXPECT_LE(counter.GetStats().nFrames - before.nFrames, 10u);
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
    // A refused value is sent in the write's two passes, never again.
    EXPECT_EQ(counters[0]->GetStats().nFaults, 2u * (ROW_PASS - ROW_RSDL));

    // A refused line setting: the counter stays where it was, and is found there.
    MakeLine(1);
    counters[0]->ClearFaults();
    r = Run(Options(kProtocolRtu, 60), [&](ECommissionStep e) {
        if (e == ECommissionStep::WriteLine)
            counters[0]->AddFault({ESimFault::Refuse, 1, 0});
        return true;
    });
    EXPECT_EQ(r.eResult, ECommissionResult::Failed);
    EXPECT_EQ(r.eStep, ECommissionStep::WriteLine);
    EXPECT_EQ(r.strAnswersAt, "адрес 16, 9600 8N1");
    EXPECT_EQ(counters[0]->GetStats().nFaults, 2u * (ROW_ADDR + 1));
}

// Behind a server that owns the line settings (a device server set up once
// at 9600 8N1) the file's other line settings would strand the counter:
// nothing is written unless the counter keeps its own, and a counter looked
// for there is looked for by address only.
TEST_F(CommissionTest, BehindAServerThatOwnsTheLineTheLineSettingsAreNeverWritten) {
    for (ESimNetMode eMode : {ESimNetMode::Stream, ESimNetMode::ModbusTcp}) {
        SCOPED_TRACE(eMode == ESimNetMode::Stream ? "tcp" : "mbtcp");
        MakeLine(1);
        CSimCounter& counter = *counters[0];
        counter.ClearFaults();
        CSimTcpServer server(counters, eMode);
        tagLINE_SETTINGS serverLine; // 9600 8N1, as the counter's factory settings
        server.SetServerLine(serverLine);
        std::string strError;
        ASSERT_TRUE(server.Open("127.0.0.1", 0, strError)) << strError;
        file.v.Sbit = 1; // the file: 19200 8E2
        tagCOMMISSION_OPTIONS o = Options(kProtocolRtu, 48);
        o.from.strPort = server.GetPortName();
        auto run = [&](const std::function<bool(ECommissionStep)>& fnStep = {}) {
            CCommission commission({});
            return commission.Run(file, o, fnStep);
        };

        tagCOMMISSION_RECORD r = run();
        EXPECT_EQ(r.eResult, ECommissionResult::LineFixed) << r.strDetail;
        EXPECT_EQ(CommissionResultText(r), "настройки линии задает сервер");
        for (const char* sz : {"Настройки линии задает сервер", "9600 8N1", "19200 8E2",
                               "rfc2217://", "Ничего не записано."})
            EXPECT_NE(r.strDetail.find(sz), std::string::npos) << sz << "\n" << r.strDetail;
        EXPECT_EQ(Get(counter, "Addr"), 16);
        EXPECT_EQ(Get(counter, "U1"), CParametersRN52().v.U1);

        // Keeping its own: every other row, the address among them.
        o.bKeepLine = true;
        r = run();
        ASSERT_EQ(r.eResult, ECommissionResult::Done) << r.strDetail;
        EXPECT_EQ(Get(counter, "Addr"), 48);
        EXPECT_EQ(Get(counter, "U1"), 1500);
        EXPECT_EQ(Get(counter, "brHt"), 2);
        EXPECT_EQ(Get(counter, "bPS"), 2);
        EXPECT_EQ(Get(counter, "PrtY"), 0);
        EXPECT_EQ(Get(counter, "Sbit"), 0);

        // Lost after the write: only addresses are tried, and the text says so.
        ASSERT_TRUE(counter.SetParameter("Addr", 16));
        r = run([&](ECommissionStep e) {
            if (e == ECommissionStep::Verify)
                counter.AddFault({ESimFault::Silence, 1, 0});
            return true;
        });
        counter.ClearFaults();
        EXPECT_EQ(r.eResult, ECommissionResult::Failed) << r.strDetail;
        EXPECT_EQ(r.eStep, ECommissionStep::Verify);
        EXPECT_NE(r.strDetail.find("Счетчик не отвечает ни по одному из адресов: 48 (настройки "
                                   "линии задает сервер: проверялись только адреса)."),
                  std::string::npos)
            << r.strDetail;
        EXPECT_EQ(r.strDetail.find("8N1"), std::string::npos) << r.strDetail;
        file.v.Sbit = 0;
    }
}

// "Отмена" (Ctrl+C) takes effect before the next step; once writing began
// the counter is then looked for as after a failure, and the record says where.
TEST_F(CommissionTest, AStopOnceWritingBeganSaysWhereTheCounterAnswers) {
    struct tagCASE {
        ECommissionStep eStopAt;
        const char* szAnswersAt; // nullptr: nothing written, nothing looked for
    };
    const tagCASE cases[] = {
        {ECommissionStep::Connect, nullptr},
        {ECommissionStep::Write, nullptr},
        {ECommissionStep::WriteLine, "адрес 16, 9600 8N1"},
        {ECommissionStep::Reconnect, "адрес 31, 19200 8E1"},
        {ECommissionStep::Verify, "адрес 31, 19200 8E1"},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(CommissionStepText(c.eStopAt));
        MakeLine(1);
        counters[0]->ClearFaults();
        const tagCOMMISSION_RECORD r =
            Run(Options(kProtocolRtu, 31), [&](ECommissionStep e) { return e != c.eStopAt; });
        EXPECT_EQ(r.eResult, ECommissionResult::Stopped);
        EXPECT_EQ(r.eStep, c.eStopAt);
        if (!c.szAnswersAt) {
            EXPECT_FALSE(r.bAnswerChecked);
            EXPECT_EQ(CommissionResultText(r), "прервано");
            EXPECT_EQ(Get(*counters[0], "U1"), CParametersRN52().v.U1);
            continue;
        }
        EXPECT_EQ(CommissionResultText(r), std::string("прервано; отвечает: ") + c.szAnswersAt);
        EXPECT_NE(r.strDetail.find(std::string("Прервано перед шагом «") +
                                   CommissionStepText(c.eStopAt) +
                                   "».\nСчетчик отвечает: " + c.szAnswersAt + "."),
                  std::string::npos)
            << r.strDetail;
        EXPECT_EQ(r.strAccess, "без пароля");
    }
}

// A line that loses one reply in twenty: each exchange is tried again, and
// a run in a row of 25 ends with the counter commissioned.
TEST_F(CommissionTest, ALineThatLosesOneReplyInTwentyCommissionsEveryCounter) {
    int nDone = 0;
    std::string strFailures;
    for (uint32_t nRun = 0; nRun < 25; ++nRun) {
        const int nProtocol = static_cast<int>(nRun % 3); // RTU, ASCII, Вирс in turn
        MakeLine(1);
        CSimCounter& counter = *counters[0];
        counter.ClearFaults();
        counter.SetFaultSeed(nRun + 1);
        counter.AddFault({ESimFault::Silence, 1, 0.05});
        const tagCOMMISSION_RECORD r = Run(Options(nProtocol, static_cast<uint16_t>(100 + nRun)));
        if (r.eResult == ECommissionResult::Done && r.strVersion == "1.00") {
            ++nDone;
            counter.ClearFaults();
            ExpectCommissioned(counter, static_cast<uint16_t>(100 + nRun));
        } else {
            strFailures +=
                "run " + std::to_string(nRun) + ": " + CommissionCsvLine(r) + r.strDetail + "\n";
        }
    }
    std::printf("commissioned at 5 %% lost replies: %d of 25\n", nDone);
    EXPECT_EQ(nDone, 25) << strFailures;
}

// Garbled replies (a bad check, a reply cut short) are tried again as lost ones are.
TEST_F(CommissionTest, GarbledRepliesAreTriedAgain) {
    for (ESimFault eFault : {ESimFault::BadChecksum, ESimFault::Truncated}) {
        SCOPED_TRACE(SimFaultName(eFault));
        MakeLine(1);
        CSimCounter& counter = *counters[0];
        counter.ClearFaults();
        counter.AddFault({eFault, 10, 0});
        const tagCOMMISSION_RECORD r = Run(Options(kProtocolRtu, 70));
        EXPECT_EQ(r.eResult, ECommissionResult::Done) << r.strDetail;
        counter.ClearFaults();
        ExpectCommissioned(counter, 70);
    }
}

// The record's version is the counter's own: a lost answer to it is asked
// again, and one never had is left empty, never a file's placeholder "нет".
TEST_F(CommissionTest, TheVersionRecordedIsTheCountersOwn) {
    MakeLine(1);
    CSimCounter& counter = *counters[0];
    counter.ClearFaults();
    ASSERT_TRUE(counter.SetText("ver", "2.07"));
    // The second request of the step that reaches it is the read of "ver".
    const tagCOMMISSION_RECORD r = Run(Options(kProtocolVirs, 33), [&](ECommissionStep e) {
        counter.ClearFaults();
        if (e == ECommissionStep::Connect)
            counter.AddFault({ESimFault::Silence, 2, 0});
        return true;
    });
    EXPECT_EQ(r.eResult, ECommissionResult::Done) << r.strDetail;
    EXPECT_EQ(r.strDevice, "RN52");
    EXPECT_EQ(r.strVersion, "2.07");

    // A version with control characters is recorded without them.
    MakeLine(1);
    counters[0]->ClearFaults();
    ASSERT_TRUE(counters[0]->SetText("ver", std::string("1\a\x1b") + "2"));
    EXPECT_EQ(Run(Options(kProtocolRtu, 34)).strVersion, "1??2");
}

TEST(CommissionRecordFile, KeptOnlyInANewFileOrARecordAndCheckedBeforeAnyCounter) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("commission-rec-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    tagCOMMISSION_RECORD r;
    r.wAddress = 21;
    r.strDevice = "RN52";
    r.eResult = ECommissionResult::Done;
    std::string strError;

    // A new file gets the header at once; a record is appended to.
    const std::string strNew = (dir / "new.csv").string();
    ASSERT_TRUE(PrepareCommissionRecord(strNew, strError)) << strError;
    EXPECT_EQ(read(strNew), CommissionCsvHeader());
    ASSERT_TRUE(AppendCommissionRecord(strNew, r, strError)) << strError;
    ASSERT_TRUE(PrepareCommissionRecord(strNew, strError)) << strError;
    ASSERT_TRUE(AppendCommissionRecord(strNew, r, strError)) << strError;
    EXPECT_EQ(read(strNew), CommissionCsvHeader() + CommissionCsvLine(r) + CommissionCsvLine(r));

    struct tagCASE {
        const char* szName;
        std::string strContent; // what the file holds before
        const char* szError;
    };
    const tagCASE cases[] = {
        {"a configuration file", std::string("RN52CFG\0\x01\x02", 10), "это не журнал"},
        {"someone else's CSV", "a,b,c\n1,2,3\n", "это не журнал"},
        {"a record of the form before", "Время,Адрес,Имя,Версия,Результат,Расхождения\n",
         "это не журнал"},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.szName);
        const std::filesystem::path path = dir / "plant.rnf";
        std::ofstream(path, std::ios::binary) << c.strContent;
        EXPECT_FALSE(PrepareCommissionRecord(path.string(), strError));
        EXPECT_NE(strError.find(c.szError), std::string::npos) << strError;
        EXPECT_FALSE(AppendCommissionRecord(path.string(), r, strError));
        EXPECT_EQ(read(path), c.strContent);
    }
    // Where no file can be made.
    EXPECT_FALSE(PrepareCommissionRecord((dir / "no-such-folder" / "r.csv").string(), strError));
    EXPECT_NE(strError.find("Не удалось открыть файл"), std::string::npos) << strError;
    EXPECT_FALSE(PrepareCommissionRecord(dir.string(), strError));
    std::filesystem::remove_all(dir);
}

TEST(CommissionRecord, FieldsAreQuotedAndTheResultSaysWhatHappened) {
    tagCOMMISSION_RECORD r;
    r.wAddress = 7;
    r.strDevice = "RN52";
    r.strVersion = "1,2";
    r.eResult = ECommissionResult::Differs;
    r.differences = {"U1: 5 (в файле 6)", "dP: 0 (в файле 1)"};
    const std::string s = CommissionCsvLine(r);
    EXPECT_NE(s.find(",7,RN52,\"1,2\",расхождение,U1: 5 (в файле 6); dP: 0 (в файле 1),\n"),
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
