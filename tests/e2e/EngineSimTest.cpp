// The real engine with its POSIX port against the simulated counter on a pty,
// in the three protocols: every row kind, the polling runs, the failure codes
// the line can cause, 11-bit Вирс addresses, and a converter unplugged and
// plugged in again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "link/Protocol.h"
#include "model/ErrnoText.h"
#include "model/Parameters.h"
#include "model/PortCheck.h"
#include "model/PortSettings.h"
#include "sim/SimCounter.h"
#include "sim/SimPtyServer.h"

namespace {
const char* ProtocolTag(int nProtocol) {
    switch (nProtocol) {
    case kProtocolRtu:
        return "Rtu";
    case kProtocolAscii:
        return "Ascii";
    default:
        return "Virs";
    }
}

class EngineOnSim : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        counter = std::make_shared<CSimCounter>();
        counter->SetStarted(false); // counts stand still unless a test starts them
        server = std::make_unique<CSimPtyServer>(counter);
        std::string strError;
        ASSERT_TRUE(server->Open(strLink, strError)) << strError;
        engine.SetParameters(&params);
        engine.SetErrorReport([this](const std::string& s) { reports.push_back(s); });
        ASSERT_EQ(engine.SetupPort(PortPath(), Protocol(), {9600}), RC_OK);
    }
    void TearDown() override {
        server.reset();
        if (!strLink.empty())
            std::filesystem::remove(strLink);
    }
    int Protocol() const { return GetParam(); }
    bool IsModbus() const { return Protocol() != kProtocolVirs; }
    std::string PortPath() const { return strLink.empty() ? server->GetSlavePath() : strLink; }
    uint8_t ReadRow(int nRow, uint16_t wAddr = 16) {
        return CProtocol::CSession(engine).ReadRow(nRow, wAddr);
    }
    uint8_t ReadBlock(const void* pFirst, int nRows) {
        return CProtocol::CSession(engine).ReadBlock(pFirst, 16, nRows);
    }
    // The bytes of a row in the engine's value block and in the counter's.
    std::string EngineBytes(int nRow) {
        const tagST_DATA_PROT& row = params.GetRow(nRow);
        return std::string(static_cast<const char*>(row.pValue), row.bySize);
    }
    std::string CounterBytes(int nRow) {
        const tagVALUES_RN52 v = counter->GetValues();
        const tagST_DATA_PROT& row = params.GetRow(nRow);
        const size_t nOffset =
            static_cast<const char*>(row.pValue) - reinterpret_cast<const char*>(&params.v);
        return std::string(reinterpret_cast<const char*>(&v) + nOffset, row.bySize);
    }
    uint8_t ExpectDeviceCode(uint8_t byModbus, uint8_t byVirs) const {
        return IsModbus() ? byModbus : byVirs;
    }

    std::string strLink;
    std::shared_ptr<CSimCounter> counter;
    std::unique_ptr<CSimPtyServer> server;
    CParametersRN52 params;
    CProtocol engine;
    std::vector<std::string> reports;
};

// The same with a symlink in front of the pty, as a udev name would be.
class EngineOnSimLink : public EngineOnSim {
protected:
    void SetUp() override {
        strLink = (std::filesystem::temp_directory_path() /
                   ("rn52-e2e-" + std::to_string(::getpid()) + "-" + ProtocolTag(GetParam())))
                      .string();
        std::filesystem::remove(strLink);
        EngineOnSim::SetUp();
    }
};
} // namespace

TEST_P(EngineOnSim, ReadsEveryRow) {
    ASSERT_TRUE(counter->SetParameter("U1", 123456));
    ASSERT_TRUE(counter->SetParameter("U2", 654));
    ASSERT_TRUE(counter->SetParameter("t1", 250));
    ASSERT_TRUE(counter->SetParameter("F", 4321));
    ASSERT_TRUE(counter->SetParameter("FrEq", 40000));
    ASSERT_TRUE(counter->SetParameter("brHt", 1));
    ASSERT_TRUE(counter->SetText("ver", "1.07"));
    counter->SetCounts(-5, 70000);
    counter->SetInputs(true, false);
    // Rows 0 to 36; "PASS" never leaves the counter and reads as 0.
    for (int nRow = 0; nRow < ROW_APLY; ++nRow) {
        SCOPED_TRACE(params.GetRow(nRow).szName);
        std::memset(params.GetRow(nRow).pValue, 0x5A, params.GetRow(nRow).bySize);
        ASSERT_EQ(ReadRow(nRow), RC_OK);
        EXPECT_EQ(params.GetRow(nRow).byState, kStateRead);
        if (nRow == ROW_PASS)
            EXPECT_EQ(params.v.PASS, 0);
        else
            EXPECT_EQ(EngineBytes(nRow), CounterBytes(nRow));
    }
    EXPECT_EQ(params.v.U1, 123456);
    EXPECT_EQ(params.v.F, 4321u);
    EXPECT_EQ(params.v.Ctr, -5);
    EXPECT_EQ(params.v.CEU, 70000);
    EXPECT_EQ(TextFieldToUtf8(params.v.dev), "RN52");
    EXPECT_EQ(TextFieldToUtf8(params.v.ver), "1.07");
    EXPECT_EQ(params.v.rSti, 1);
    EXPECT_EQ(params.v.Loci, 0);
    EXPECT_TRUE(reports.empty());
}

TEST_P(EngineOnSim, WritesEveryWritableRowKind) {
    params.v.brHt = 2;     // two bytes
    params.v.U1 = 777777;  // four bytes
    params.v.t2 = 999990;  // four bytes, the top of its range
    params.v.FrEq = 50000; // two bytes above 32767
    ASSERT_EQ(engine.WriteByValue(&params.v.brHt, 16), RC_OK);
    ASSERT_EQ(engine.WriteByValue(&params.v.U1, 16), RC_OK);
    ASSERT_EQ(engine.WriteByValue(&params.v.t2, 16), RC_OK);
    ASSERT_EQ(engine.WriteByValue(&params.v.FrEq, 16), RC_OK);
    for (int nRow : {ROW_BRHT, ROW_U1, ROW_T2, ROW_FREQ}) {
        EXPECT_EQ(params.GetRow(nRow).byState, kStateWritten);
        EXPECT_EQ(EngineBytes(nRow), CounterBytes(nRow)) << params.GetRow(nRow).szName;
    }

    // Coils: an output and the reset command.
    params.v.OSt1 = 1;
    ASSERT_EQ(engine.WriteByValue(&params.v.OSt1, 16), RC_OK);
    EXPECT_EQ(counter->GetValues().OSt1, 1);
    counter->SetCounts(500, 500);
    params.v.rStC = 1;
    ASSERT_EQ(engine.WriteByIndex(16, ROW_RSTC), RC_OK);
    EXPECT_EQ(counter->GetValues().Ctr, 0);

    // Text and discrete inputs are read-only.
    ASSERT_TRUE(counter->SetText("dev", "RN52"));
    std::memcpy(params.v.dev, "ABCD", 4);
    EXPECT_EQ(engine.WriteByValue(params.v.dev, 16), ExpectDeviceCode(RC_READ_ONLY, 51));
    EXPECT_EQ(engine.WriteByValue(&params.v.rSti, 16), ExpectDeviceCode(RC_READ_ONLY, 51));
    EXPECT_EQ(counter->GetText("dev"), "RN52");

    // "APLY" is a Вирс command; Modbus has no register for it.
    const uint8_t rcAply = engine.WriteByIndex(16, ROW_APLY);
    if (IsModbus()) {
        EXPECT_GT(rcAply, 0);
        EXPECT_LT(rcAply, 220); // the counter's own exception
    } else {
        EXPECT_EQ(rcAply, RC_OK);
    }

    // A refused value leaves the counter's value alone.
    params.v.U1 = 9999999;
    EXPECT_EQ(engine.WriteByValue(&params.v.U1, 16),
              ExpectDeviceCode(RC_DEV_ILLEGAL_VALUE, RC_DEV_BAD_VALUE));
    EXPECT_EQ(counter->GetValues().U1, 777777);
    // Set-up from the front panel: every write refused as busy.
    counter->SetMode(1);
    params.v.U1 = 1;
    EXPECT_EQ(engine.WriteByValue(&params.v.U1, 16), ExpectDeviceCode(6, 112));
    EXPECT_NE(GetErrorText(ExpectDeviceCode(6, 112)), "");
}

TEST_P(EngineOnSim, PasswordOpensWrites) {
    counter->SetPassword(1234);
    counter->SetMode(3);
    params.v.U1 = 100;
    EXPECT_EQ(engine.WriteByValue(&params.v.U1, 16), ExpectDeviceCode(6, 112));
    params.v.PASS = 1234;
    ASSERT_EQ(engine.WriteByValue(&params.v.PASS, 16), RC_OK);
    ASSERT_EQ(engine.WriteByValue(&params.v.U1, 16), RC_OK);
    EXPECT_EQ(counter->GetValues().U1, 100);
    params.v.PASS = 8637; // access without password from now on
    ASSERT_EQ(engine.WriteByValue(&params.v.PASS, 16), RC_OK);
    ASSERT_EQ(engine.ReadByValue(&params.v.Cur, 16), RC_OK);
    EXPECT_EQ(params.v.Cur, 0);
}

TEST_P(EngineOnSim, ThePollingRuns) {
    counter->SetCounts(123456, -42);
    counter->SetInputs(false, true);
    params.v.OSt2 = 1;
    ASSERT_EQ(engine.WriteByValue(&params.v.OSt2, 16), RC_OK);
    const uint64_t nFrames0 = counter->GetStats().nFrames;
    ASSERT_EQ(ReadBlock(&params.v.Ctr, 4), RC_OK);
    ASSERT_EQ(ReadBlock(&params.v.OSt1, 2), RC_OK);
    ASSERT_EQ(ReadBlock(&params.v.rSti, 2), RC_OK);
    // Modbus reads each run in one request; Вирс row by row.
    EXPECT_EQ(counter->GetStats().nFrames - nFrames0, IsModbus() ? 3u : 8u);
    EXPECT_EQ(params.v.Ctr, 123456);
    EXPECT_EQ(params.v.CEU, -42);
    EXPECT_EQ(params.v.StSt, 1);
    EXPECT_EQ(params.v.Cur, counter->GetValues().Cur);
    EXPECT_EQ(params.v.OSt2, 1);
    EXPECT_EQ(params.v.rSti, 0);
    EXPECT_EQ(params.v.Loci, 1);
    for (int nRow = ROW_CTR; nRow <= ROW_CUR; ++nRow)
        EXPECT_EQ(params.GetRow(nRow).byState, kStateRead);

    // Counting: two polls a moment apart see the count move forward.
    counter->SetPulseRate(1000);
    counter->SetStarted(true);
    ASSERT_EQ(ReadBlock(&params.v.Ctr, 4), RC_OK);
    const int32_t nFirst = params.v.Ctr;
    for (int i = 0; i < 200 && params.v.Ctr == nFirst; ++i)
        ASSERT_EQ(ReadBlock(&params.v.Ctr, 4), RC_OK);
    EXPECT_GT(params.v.Ctr, nFirst);
    EXPECT_EQ(params.v.StSt, 0);
}

TEST_P(EngineOnSim, FaultsOnTheLine) {
    struct Case {
        ESimFault eKind;
        uint8_t rcRtu, rcAscii, rcVirs;
    } cases[] = {
        {ESimFault::Silence, RC_TIMEOUT, RC_TIMEOUT, RC_TIMEOUT},
        {ESimFault::BadChecksum, RC_CHECKSUM, RC_CHECKSUM, RC_CHECKSUM},
        {ESimFault::OtherAddress, RC_ADDRESS, RC_ADDRESS, RC_ADDRESS},
        // Text frames start at their start character; RTU cannot tell noise from the frame.
        {ESimFault::Noise, RC_CHECKSUM, RC_OK, RC_OK},
        // Half a reply: RTU checks what came after the gap; a text frame never ends.
        {ESimFault::Truncated, RC_CHECKSUM, RC_TIMEOUT, RC_TIMEOUT},
        {ESimFault::Late, RC_TIMEOUT, RC_TIMEOUT, RC_TIMEOUT},
    };
    // A refused value on a write.
    counter->AddFault({ESimFault::Refuse, 1, 0});
    params.v.U1 = 5;
    EXPECT_EQ(engine.WriteByValue(&params.v.U1, 16),
              ExpectDeviceCode(RC_DEV_ILLEGAL_VALUE, RC_DEV_BAD_VALUE));
    EXPECT_EQ(params.GetState(ROW_U1), kStateNone);

    for (const Case& c : cases) { // the late reply comes last: it is still on its way at the end
        SCOPED_TRACE(SimFaultName(c.eKind));
        counter->ClearFaults();
        counter->AddFault({c.eKind, 1, 0});
        if (c.eKind == ESimFault::Late)
            counter->SetLateDelay(std::chrono::milliseconds(1500)); // beyond any read time-out here
        std::memcpy(params.v.dev, "xxxx", 4);
        params.GetState(ROW_DEV) = kStateNone;
        const uint8_t rc = engine.ReadByValue(params.v.dev, 16);
        EXPECT_EQ(rc, Protocol() == kProtocolRtu     ? c.rcRtu
                      : Protocol() == kProtocolAscii ? c.rcAscii
                                                     : c.rcVirs);
        if (rc != RC_OK) {
            EXPECT_EQ(std::string(params.v.dev, 4), "xxxx");
            EXPECT_EQ(params.GetState(ROW_DEV), kStateNone);
        }
        EXPECT_TRUE(engine.IsOpen());
        if (c.eKind == ESimFault::Late)
            break;
        // The next exchange is clean again.
        counter->ClearFaults();
        ASSERT_EQ(engine.ReadByValue(params.v.dev, 16), RC_OK);
        EXPECT_EQ(TextFieldToUtf8(params.v.dev), "RN52");
    }
}

TEST_P(EngineOnSim, DeviceErrorReplies) {
    // A read of the command row: for Modbus a read of no registers, refused as
    // an illegal value; Вирс refuses to read a command.
    const uint8_t rc = ReadRow(ROW_APLY);
    EXPECT_EQ(rc, IsModbus() ? 3 : 41);
    EXPECT_EQ(GetErrorText(rc).rfind("Устройство: ", 0), 0u);
    // Another device address gets no answer at all.
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 17), RC_TIMEOUT);
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 16), RC_OK);
}

TEST_P(EngineOnSim, EngineOwnCodes) {
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 0), RC_ARGUMENT);
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 2048), RC_ARGUMENT);
    EXPECT_EQ(engine.ReadByValue(nullptr, 16), RC_ARGUMENT);
    EXPECT_EQ(ReadBlock(&params.v.Ctr, 0), RC_ARGUMENT);
    if (IsModbus()) {
        EXPECT_EQ(engine.WriteByValue(&params.v.Ctr, 16), RC_READ_ONLY); // without an exchange
    }
    // No protocol chosen.
    EXPECT_EQ(engine.SetupPort(PortPath(), 3, {9600}), RC_NO_PROTOCOL);
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 16), RC_NO_PROTOCOL);
    ASSERT_EQ(engine.SetupPort(PortPath(), Protocol(), {9600}), RC_OK);
    ASSERT_EQ(engine.ReadByValue(params.v.dev, 16), RC_OK);
    // Another baud rate than the counter's: the request is garbled, nothing comes back.
    ASSERT_EQ(engine.SetupPort(PortPath(), Protocol(), {19200}), RC_OK);
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 16), RC_TIMEOUT);
    // A port that cannot be opened.
    EXPECT_EQ(engine.SetupPort("/dev/rn52-e2e-missing", Protocol(), {9600}), RC_PORT_OPEN);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0],
              "Ошибка oткрытия порта </dev/rn52-e2e-missing>\n" + GetSystemErrorText(ENOENT));
    // The port is closed now.
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 16), RC_PORT);
    // 7 data bits: Modbus RTU never takes them (refused before the port); for
    // the others a pty cannot carry them, the line settings are refused.
    reports.clear();
    const uint8_t rc = engine.SetupPort(PortPath(), Protocol(), {9600, 7, EParity::Even});
    ASSERT_EQ(reports.size(), 1u);
    if (Protocol() == kProtocolRtu) {
        EXPECT_EQ(rc, RC_NO_PROTOCOL);
        EXPECT_EQ(reports[0], std::string(PortFaultText(EPortFault::RtuSevenDataBits)) +
                                  "\nВыберите 8 бит данных.");
    } else {
        EXPECT_EQ(rc, RC_PORT_OPEN);
        EXPECT_EQ(reports[0],
                  "Ошибка подключения. \nОтключите прибор от порта и заново подключите).\n" +
                      GetSystemErrorText(EINVAL));
    }
}

TEST_P(EngineOnSim, LinkSettingsWrittenToTheCounter) {
    // The counter changes its baud rate: Modbus at once, Вирс after "APLY".
    params.v.bPS = 8;
    ASSERT_EQ(engine.WriteByValue(&params.v.bPS, 16), RC_OK);
    if (!IsModbus()) {
        ASSERT_EQ(engine.ReadByValue(params.v.dev, 16), RC_OK); // still at 9600
        ASSERT_EQ(engine.WriteByIndex(16, ROW_APLY), RC_OK);
    }
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 16), RC_TIMEOUT);
    ASSERT_EQ(engine.SetupPort(PortPath(), Protocol(), {115200}), RC_OK);
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 16), RC_OK);
}

TEST(EngineOnSimVirs, ElevenBitAddresses) {
    auto counter = std::make_shared<CSimCounter>();
    ASSERT_TRUE(counter->SetParameter("A.Len", 1));
    ASSERT_TRUE(counter->SetParameter("Addr", 1001));
    CSimPtyServer server(counter);
    std::string strError;
    ASSERT_TRUE(server.Open("", strError)) << strError;
    CParametersRN52 params;
    CProtocol engine;
    engine.SetParameters(&params);
    ASSERT_EQ(engine.SetupPort(server.GetSlavePath(), kProtocolVirs, {9600}), RC_OK);
    engine.SetAddressLength(true);
    ASSERT_EQ(engine.ReadByValue(params.v.dev, 1001), RC_OK);
    EXPECT_EQ(TextFieldToUtf8(params.v.dev), "RN52");
    params.v.U2 = 4242;
    ASSERT_EQ(engine.WriteByValue(&params.v.U2, 1001), RC_OK);
    EXPECT_EQ(counter->GetValues().U2, 4242);
    // Neighbours in the 11-bit space are other devices; with 8-bit addresses
    // 1001 has no form and never reaches the line.
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 1000), RC_TIMEOUT);
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 1009), RC_TIMEOUT);
    engine.SetAddressLength(false);
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 1001), RC_ARGUMENT);
    // The highest address.
    ASSERT_TRUE(counter->SetParameter("Addr", 2047));
    engine.SetAddressLength(true);
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 2047), RC_OK);
}

TEST_P(EngineOnSimLink, ReopenAfterThePortVanishedAndCameBack) {
    ASSERT_EQ(engine.ReadByValue(params.v.dev, 16), RC_OK);
    server->Close(); // unplugged: the pty and its symlink go away
    EXPECT_FALSE(std::filesystem::exists(strLink));
    EXPECT_EQ(engine.ReadByValue(params.v.dev, 16), RC_PORT);
    for (int i = 0; i < 3; ++i) { // the link monitor's attempts while it is away
        EXPECT_FALSE(engine.Reopen());
        EXPECT_EQ(engine.ReadByValue(params.v.dev, 16), RC_PORT);
    }
    std::string strError;
    ASSERT_TRUE(server->Reopen(strError)) << strError;
    ASSERT_TRUE(engine.Reopen());
    EXPECT_EQ(engine.GetPortName(), strLink);
    std::memcpy(params.v.dev, "xxxx", 4);
    ASSERT_EQ(engine.ReadByValue(params.v.dev, 16), RC_OK);
    EXPECT_EQ(TextFieldToUtf8(params.v.dev), "RN52");
    EXPECT_TRUE(reports.empty()); // Reopen shows nothing
}

INSTANTIATE_TEST_SUITE_P(Protocols, EngineOnSim,
                         ::testing::Values(kProtocolRtu, kProtocolAscii, kProtocolVirs),
                         [](const auto& info) { return std::string(ProtocolTag(info.param)); });
INSTANTIATE_TEST_SUITE_P(Protocols, EngineOnSimLink,
                         ::testing::Values(kProtocolRtu, kProtocolAscii, kProtocolVirs),
                         [](const auto& info) { return std::string(ProtocolTag(info.param)); });
