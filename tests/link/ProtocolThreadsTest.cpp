// The engine's lock taken from several threads at once, as the user interface,
// the polling worker and the link monitor do. Meant to run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "LinkTestUtil.h"
#include "link/Protocol.h"
#include "model/Parameters.h"
#include "model/PortSettings.h"

namespace {
// A Modbus RTU slave at address 16 whose every register holds its own number
// and every bit is 1; writes are echoed.
FakeReply AnswerRtu(const ByteVec& q) {
    if (q.size() < 8)
        return {};
    const uint16_t wStart = static_cast<uint16_t>(q[2] << 8 | q[3]);
    const uint16_t wCount = static_cast<uint16_t>(q[4] << 8 | q[5]);
    ByteVec r{q[0], q[1]};
    switch (q[1]) {
    case 1:
    case 2:
        r.push_back(static_cast<uint8_t>((wCount + 7) / 8));
        for (int i = 0; i < (wCount + 7) / 8; ++i)
            r.push_back(0xFF);
        break;
    case 3:
    case 4:
        r.push_back(static_cast<uint8_t>(2 * wCount));
        for (uint16_t i = 0; i < wCount; ++i) {
            r.push_back(0);
            r.push_back(static_cast<uint8_t>(wStart + i));
        }
        break;
    default:
        r.assign(q.begin(), q.begin() + 6);
        break;
    }
    // Split the reply so that the reads see it arrive in pieces.
    ByteVec framed = WithCrc(r);
    const size_t nHalf = framed.size() / 2;
    return {{1, ByteVec(framed.begin(), framed.begin() + static_cast<std::ptrdiff_t>(nHalf))},
            {1, ByteVec(framed.begin() + static_cast<std::ptrdiff_t>(nHalf), framed.end())}};
}
} // namespace

TEST(ProtocolThreads, TransactionsOfSeveralThreadsNeverInterleave) {
    auto line = std::make_shared<CFakeLine>();
    line->SetResponder(AnswerRtu);
    CParametersRN52 params;
    CProtocol engine;
    engine.SetPortFactory(MakeFakeFactory(line));
    engine.SetParameters(&params);
    ASSERT_EQ(engine.SetupPort("fake", kProtocolRtu, {115200}), RC_OK);

    constexpr int kRounds = 200;
    std::atomic<int> nFailures{0};
    std::atomic<bool> bGo{false};
    std::vector<std::thread> threads;
    // The polling worker: the three runs under one lock, reading values under it too.
    threads.emplace_back([&] {
        while (!bGo)
            std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            CProtocol::CSession session(engine);
            if (session.ReadBlock(&params.v.Ctr, 16, 4) != RC_OK ||
                session.ReadBlock(&params.v.OSt1, 16, 2) != RC_OK ||
                session.ReadBlock(&params.v.rSti, 16, 2) != RC_OK)
                ++nFailures;
            if (params.v.StSt != 4 || params.v.OSt2 != 1)
                ++nFailures;
        }
    });
    // The link monitor.
    threads.emplace_back([&] {
        while (!bGo)
            std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i)
            if (engine.ReadByValue(params.v.dev, 16) != RC_OK)
                ++nFailures;
    });
    // The user interface: reads and writes of settings, a session around rows.
    threads.emplace_back([&] {
        while (!bGo)
            std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            {
                CProtocol::CSession session(engine);
                if (session.ReadRow(ROW_U1, 16) != RC_OK || params.v.U1 != (13 << 16 | 12))
                    ++nFailures;
            }
            if (engine.WriteByValue(&params.v.bPS, 16) != RC_OK ||
                engine.WriteByIndex(16, ROW_RSTC) != RC_OK)
                ++nFailures;
        }
    });
    // Settings changed between transactions from yet another thread.
    threads.emplace_back([&] {
        while (!bGo)
            std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            engine.SetWriteDelay(0);
            engine.SetAddressLength(false);
            (void)engine.IsOpen();
            (void)engine.GetPortName();
            (void)engine.GetProtocol();
        }
    });
    bGo = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(nFailures, 0);
    EXPECT_EQ(line->Overlaps(), 0);
    EXPECT_EQ(line->Writes().size(), static_cast<size_t>(kRounds * (3 + 1 + 3)));
}

TEST(ProtocolThreads, SetupPortWaitsForARunningTransaction) {
    auto line = std::make_shared<CFakeLine>();
    line->SetResponder(AnswerRtu);
    CParametersRN52 params;
    CProtocol engine;
    engine.SetPortFactory(MakeFakeFactory(line));
    engine.SetParameters(&params);
    ASSERT_EQ(engine.SetupPort("fake", kProtocolRtu, {9600}), RC_OK);
    std::atomic<int> nFailures{0};
    std::thread reader([&] {
        for (int i = 0; i < 300; ++i) {
            const uint8_t rc = engine.ReadByValue(&params.v.U1, 16);
            if (rc != RC_OK && rc != RC_PORT)
                ++nFailures;
        }
    });
    for (int i = 0; i < 50; ++i) {
        if (engine.SetupPort("fake", kProtocolRtu, {9600}) != RC_OK || !engine.Reopen())
            ++nFailures;
    }
    reader.join();
    EXPECT_EQ(nFailures, 0);
    EXPECT_EQ(line->Overlaps(), 0);
}
