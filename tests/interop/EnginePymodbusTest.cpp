// The engine against a Modbus server nobody here wrote: pymodbus on one end of
// a socat pty pair, holding the counter's register map (pymodbus_server.py
// writes that map down on its own). Reads and writes of holding registers,
// input registers, coils and discrete inputs, one by one and as blocks, in RTU
// and ASCII; pymodbus's exception replies; silence at another unit address.
// The program exits 77 (ctest: skipped) when socat or pymodbus is missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "InteropChild.h"
#include "link/Protocol.h"
#include "model/Parameters.h"
#include "model/PortSettings.h"

namespace {
using interop::CChild;
using interop::FindInPath;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kPython = "/usr/bin/python3";
constexpr uint16_t kUnit = 17;

std::string ReadFile(const std::string& strPath) {
    std::string s;
    if (FILE* f = std::fopen(strPath.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

// Start values of the server: every row different, 4-byte values with both
// halves in use, unsigned values above the signed range.
const std::map<int, std::string> kStart = {
    {ROW_BPS, "4"},      {ROW_LEN, "1"},        {ROW_PRTY, "2"},         {ROW_SBIT, "1"},
    {ROW_ALEN, "1"},     {ROW_ADDR, "17"},      {ROW_RSDL, "5"},         {ROW_DP, "3"},
    {ROW_INP, "6"},      {ROW_OUT, "7"},        {ROW_SPM, "8"},          {ROW_RST, "9"},
    {ROW_U1, "-123456"}, {ROW_U2, "654321"},    {ROW_T1, "305419896"},   {ROW_T2, "-1"},
    {ROW_FDP, "4"},      {ROW_F, "4000000000"}, {ROW_FREQ, "50000"},     {ROW_CNTT, "70000"},
    {ROW_LOCK, "1"},     {ROW_IND2, "2"},       {ROW_BRHT, "7"},         {ROW_SIG, "3"},
    {ROW_PASS, "1234"},  {ROW_CTR, "-5"},       {ROW_CEU, "2147483647"}, {ROW_STST, "1"},
    {ROW_CUR, "3"},      {ROW_NERR, "40"},      {ROW_DEV, "RN52"},       {ROW_VER, "3.01"},
    {ROW_RSTI, "1"},     {ROW_LOCI, "0"},       {ROW_OST1, "0"},         {ROW_OST2, "1"},
    {ROW_RSTC, "0"},
};

// Values the engine writes over the start values.
const std::map<int, std::string> kWritten = {
    {ROW_BPS, "8"},     {ROW_LEN, "0"},        {ROW_PRTY, "1"},         {ROW_SBIT, "0"},
    {ROW_ALEN, "0"},    {ROW_ADDR, "200"},     {ROW_RSDL, "65535"},     {ROW_DP, "1"},
    {ROW_INP, "0"},     {ROW_OUT, "2"},        {ROW_SPM, "0"},          {ROW_RST, "1"},
    {ROW_U1, "999999"}, {ROW_U2, "-99999"},    {ROW_T1, "-2147483648"}, {ROW_T2, "65536"},
    {ROW_FDP, "0"},     {ROW_F, "4294967295"}, {ROW_FREQ, "1"},         {ROW_CNTT, "-70000"},
    {ROW_LOCK, "0"},    {ROW_IND2, "0"},       {ROW_BRHT, "1"},         {ROW_SIG, "0"},
    {ROW_PASS, "8637"}, {ROW_OST1, "1"},       {ROW_OST2, "0"},         {ROW_RSTC, "1"},
};

struct tagCASE {
    int nProtocol;
    uint32_t dwBaud;
    bool bModbusTcp = false; // pymodbus as a Modbus TCP server, the engine on mbtcp://
};

std::string CaseName(const ::testing::TestParamInfo<tagCASE>& info) {
    return std::string(info.param.bModbusTcp ? "Mbtcp" : "") +
           (info.param.nProtocol == kProtocolRtu ? "Rtu" : "Ascii") +
           std::to_string(info.param.dwBaud);
}

class EngineOnPymodbus : public ::testing::TestWithParam<tagCASE> {
protected:
    void SetUp() override {
        char szDir[] = "/tmp/rn52-interop-XXXXXX";
        ASSERT_NE(::mkdtemp(szDir), nullptr) << std::strerror(errno);
        m_strDir = szDir;
        m_strEnginePort = m_strDir + "/engine";
        m_strServerPort = m_strDir + "/server";
        ASSERT_TRUE(m_socat.Start({FindInPath("socat"), "-d", "-d",
                                   "pty,raw,echo=0,link=" + m_strEnginePort,
                                   "pty,raw,echo=0,link=" + m_strServerPort},
                                  m_strDir + "/socat.log"));
        const auto deadline = Clock::now() + 10s;
        while (!(std::filesystem::exists(m_strEnginePort) &&
                 std::filesystem::exists(m_strServerPort)) &&
               Clock::now() < deadline)
            std::this_thread::sleep_for(10ms); // socat makes its links after it started
        ASSERT_TRUE(std::filesystem::exists(m_strServerPort)) << ReadFile(m_strDir + "/socat.log");
        m_engine.SetParameters(&m_params);
    }

    void TearDown() override {
        m_server.Kill();
        m_socat.Terminate();
        std::error_code ec;
        std::filesystem::remove_all(m_strDir, ec);
    }

    // Starts the server with the start values (and extra options) and sets the engine's port up.
    void StartServer(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {kPython, RN52_PYMODBUS_SERVER, "--unit",
                                         std::to_string(kUnit)};
        const std::vector<std::string> link =
            GetParam().bModbusTcp
                ? std::vector<std::string>{"--tcp", "127.0.0.1:0"}
                : std::vector<std::string>{"--port",   m_strServerPort,
                                           "--framer", Rtu() ? "rtu" : "ascii",
                                           "--baud",   std::to_string(GetParam().dwBaud)};
        args.insert(args.end(), link.begin(), link.end());
        for (const auto& [nRow, strValue] : kStart)
            args.push_back("--set=" + std::string(m_params.GetRow(nRow).szName) + "=" + strValue);
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(m_server.Start(args, m_strDir + "/server.log"));
        std::string strLine;
        ASSERT_TRUE(m_server.ReadLine(strLine, Clock::now() + 60s) &&
                    strLine.rfind("ready", 0) == 0)
            << strLine << ReadFile(m_strDir + "/server.log");
        const std::string strPort =
            GetParam().bModbusTcp ? "mbtcp://127.0.0.1:" + strLine.substr(6) : m_strEnginePort;
        ASSERT_EQ(m_engine.SetupPort(strPort, GetParam().nProtocol, {GetParam().dwBaud}), RC_OK)
            << m_engine.GetLastPortError();
    }

    // Stops the server; its values by name and the list of its replies.
    void StopServer(std::map<std::string, std::string>& values, std::string& strLog) {
        std::vector<std::string> lines;
        ASSERT_EQ(m_server.Stop(lines, Clock::now() + 20s), 0)
            << ReadFile(m_strDir + "/server.log");
        for (const auto& s : lines) {
            const size_t eq = s.find('=');
            if (eq == std::string::npos)
                continue;
            if (s.compare(0, eq, "log") == 0)
                strLog = s.substr(eq + 1);
            else
                values[s.substr(0, eq)] = s.substr(eq + 1);
        }
    }

    bool Rtu() const { return GetParam().nProtocol == kProtocolRtu; }

    uint8_t ReadRow(int nRow, uint16_t wUnit = kUnit) {
        return CProtocol::CSession(m_engine).ReadRow(nRow, wUnit);
    }
    uint8_t ReadBlock(int nFirst, int nRows) {
        return CProtocol::CSession(m_engine).ReadBlock(m_params.GetRow(nFirst).pValue, kUnit,
                                                       nRows);
    }

    // A row's value in the engine's value block as text, as the server prints it.
    std::string EngineText(int nRow) {
        if (nRow == ROW_DEV)
            return TextFieldToUtf8(m_params.v.dev);
        if (nRow == ROW_VER)
            return TextFieldToUtf8(m_params.v.ver);
        return std::to_string(m_params.GetRowInteger(nRow));
    }
    void SetEngineValue(int nRow, const std::string& strValue) {
        m_params.SetRowInteger(nRow, std::stoll(strValue));
    }
    // The reply the server logs for a read of one row or a run in one request.
    std::string LoggedRead(int nRow, int nRegisters) const {
        const uint8_t kFunction[] = {3, 4, 2, 1};
        const uint8_t byArea = m_params.GetRow(nRow).byArea;
        std::string s = std::to_string(kFunction[byArea]);
        if (byArea < 2)
            s += ":" + std::to_string(nRegisters);
        return s;
    }

    std::string m_strDir, m_strEnginePort, m_strServerPort;
    CChild m_socat, m_server;
    CParametersRN52 m_params;
    CProtocol m_engine;
};

std::string Join(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts)
        s += (s.empty() ? "" : ",") + p;
    return s;
}
} // namespace

TEST_P(EngineOnPymodbus, ReadsEveryRowOneByOne) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    std::vector<std::string> expectedLog;
    for (int nRow = 0; nRow < ROW_APLY; ++nRow) {
        const tagST_DATA_PROT& row = m_params.GetRow(nRow);
        SCOPED_TRACE(row.szName);
        std::memset(row.pValue, 0x5A, row.bySize);
        const uint8_t rc = ReadRow(nRow);
        ASSERT_EQ(rc, RC_OK) << CProtocol::GetErrorText(rc);
        EXPECT_EQ(m_params.GetState(nRow), kStateRead);
        EXPECT_EQ(EngineText(nRow), kStart.at(nRow));
        expectedLog.push_back(LoggedRead(nRow, (row.bySize + 1) / 2));
    }
    std::map<std::string, std::string> values;
    std::string strLog;
    ASSERT_NO_FATAL_FAILURE(StopServer(values, strLog));
    // pymodbus saw one request per row, with the function and quantity of the row's area and size
    EXPECT_EQ(strLog, Join(expectedLog));
}

TEST_P(EngineOnPymodbus, ReadsRunsAsOneRequest) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    struct {
        int nFirst, nRows;
        const char* szLogged;
    } const runs[] = {
        {ROW_BPS, 25, "3:31"}, // every setting at once
        {ROW_CTR, 7, "4:11"},  // the whole input-register area
        {ROW_CTR, 4, "4:6"},   // the polling runs
        {ROW_OST1, 2, "1"},       {ROW_RSTI, 2, "2"},
        {ROW_PASS, 2, "3:1,4:2"}, // two areas: row by row
    };
    std::vector<std::string> expectedLog;
    for (const auto& run : runs) {
        SCOPED_TRACE(m_params.GetRow(run.nFirst).szName + std::string(" x") +
                     std::to_string(run.nRows));
        for (int i = run.nFirst; i < run.nFirst + run.nRows; ++i)
            std::memset(m_params.GetRow(i).pValue, 0x5A, m_params.GetRow(i).bySize);
        ASSERT_EQ(ReadBlock(run.nFirst, run.nRows), RC_OK);
        for (int i = run.nFirst; i < run.nFirst + run.nRows; ++i) {
            EXPECT_EQ(EngineText(i), kStart.at(i)) << m_params.GetRow(i).szName;
            EXPECT_EQ(m_params.GetState(i), kStateRead) << m_params.GetRow(i).szName;
        }
        expectedLog.push_back(run.szLogged);
    }
    std::map<std::string, std::string> values;
    std::string strLog;
    ASSERT_NO_FATAL_FAILURE(StopServer(values, strLog));
    EXPECT_EQ(strLog, Join(expectedLog));
}

TEST_P(EngineOnPymodbus, WritesHoldingRegistersAndCoils) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    std::vector<std::string> expectedLog;
    for (const auto& [nRow, strValue] : kWritten) {
        SCOPED_TRACE(m_params.GetRow(nRow).szName);
        SetEngineValue(nRow, strValue);
        ASSERT_EQ(m_engine.WriteByIndex(kUnit, nRow), RC_OK);
        EXPECT_EQ(m_params.GetState(nRow), kStateWritten);
        expectedLog.push_back(m_params.GetRow(nRow).byArea == 0 ? "16" : "5");
    }
    // Input registers and discrete inputs are never written: nothing goes out.
    EXPECT_EQ(m_engine.WriteByIndex(kUnit, ROW_CTR), RC_READ_ONLY);
    EXPECT_EQ(m_engine.WriteByIndex(kUnit, ROW_RSTI), RC_READ_ONLY);

    // Read back through the engine, over values it no longer holds.
    for (int nRow = ROW_BPS; nRow <= ROW_PASS; ++nRow)
        SetEngineValue(nRow, "0");
    ASSERT_EQ(ReadBlock(ROW_BPS, 25), RC_OK);
    ASSERT_EQ(ReadBlock(ROW_OST1, 3), RC_OK);
    expectedLog.push_back("3:31");
    expectedLog.push_back("1");

    std::map<std::string, std::string> values;
    std::string strLog;
    ASSERT_NO_FATAL_FAILURE(StopServer(values, strLog));
    EXPECT_EQ(strLog, Join(expectedLog));
    // What pymodbus holds, decoded by its own map: the written values where the
    // engine wrote, the start values elsewhere.
    for (int nRow = 0; nRow < ROW_APLY; ++nRow) {
        const std::string strName = m_params.GetRow(nRow).szName;
        const auto it = kWritten.find(nRow);
        const std::string strWant = it != kWritten.end() ? it->second : kStart.at(nRow);
        EXPECT_EQ(values[strName], strWant) << strName;
        if (nRow <= ROW_PASS || (nRow >= ROW_OST1 && nRow <= ROW_RSTC)) {
            EXPECT_EQ(EngineText(nRow), strWant) << strName << " read back";
        }
    }
}

TEST_P(EngineOnPymodbus, ServerExceptionsAreDeviceCodes) {
    // The holding block ends before "PASS": pymodbus answers "illegal data address".
    ASSERT_NO_FATAL_FAILURE(StartServer({"--hr-size", "30"}));
    struct {
        const char* szWhat;
        int nRow;
        bool bWrite;
    } const cases[] = {
        {"read PASS", ROW_PASS, false},
        {"write PASS", ROW_PASS, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szWhat);
        m_params.v.PASS = 77;
        m_params.GetState(ROW_PASS) = kStateNone;
        const uint8_t rc = c.bWrite ? m_engine.WriteByIndex(kUnit, c.nRow) : ReadRow(c.nRow);
        EXPECT_EQ(rc, 2);
        EXPECT_EQ(CProtocol::GetErrorText(rc),
                  "Устройство: Адрес данных указанный в запросе не доступен.");
        EXPECT_EQ(m_params.v.PASS, 77);
        EXPECT_EQ(m_params.GetState(ROW_PASS), kStateNone);
    }
    // A run that reaches past the block fails as a whole; the line stays in step.
    EXPECT_EQ(ReadBlock(ROW_BPS, 25), 2);
    EXPECT_EQ(ReadBlock(ROW_BPS, 24), RC_OK);
    EXPECT_EQ(EngineText(ROW_SIG), kStart.at(ROW_SIG));

    std::map<std::string, std::string> values;
    std::string strLog;
    ASSERT_NO_FATAL_FAILURE(StopServer(values, strLog));
    EXPECT_EQ(strLog, "131,144,131,3:30");
}

TEST_P(EngineOnPymodbus, OtherUnitStaysSilent) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const auto start = Clock::now();
    EXPECT_EQ(ReadRow(ROW_DEV, kUnit + 1), RC_TIMEOUT);
    // No answer costs the reply's read time-out (the reply to "dev" would be
    // 9 bytes in RTU, 19 characters in ASCII), not a lot more.
    const auto limit = std::chrono::milliseconds(
        CProtocol::GetReplyReadTotalTimeout(Rtu() ? 9 : 19, GetParam().dwBaud) + 500);
    EXPECT_LT(Clock::now() - start, limit);
    EXPECT_EQ(ReadRow(ROW_DEV), RC_OK);
    EXPECT_EQ(EngineText(ROW_DEV), "RN52");
}

INSTANTIATE_TEST_SUITE_P(
    Framers, EngineOnPymodbus,
    ::testing::Values(tagCASE{kProtocolRtu, 9600}, tagCASE{kProtocolAscii, 9600},
                      tagCASE{kProtocolRtu, 115200}, tagCASE{kProtocolAscii, 115200},
                      tagCASE{kProtocolRtu, 9600, true}, tagCASE{kProtocolAscii, 115200, true}),
    CaseName);

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A peer that is not installed skips the run, unless the caller installed
    // the peers and requires them; a peer that is there but fails is a failure.
    const int nMissing = std::getenv("RN52_REQUIRE_PEERS") ? 1 : 77;
    if (FindInPath("socat").empty() || ::access(kPython, X_OK) != 0) {
        std::printf("socat or %s is not installed\n", kPython);
        return nMissing;
    }
    // The server script exits 0 to --check only when pymodbus can serve, 77
    // when it is not installed.
    pid_t pid = -1;
    std::string strScript = RN52_PYMODBUS_SERVER, strPython = kPython, strCheck = "--check";
    char* argvCheck[] = {strPython.data(), strScript.data(), strCheck.data(), nullptr};
    int status = 0;
    if (posix_spawn(&pid, kPython, nullptr, nullptr, argvCheck, environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        std::printf("the pymodbus server script could not be run\n");
        return 1;
    }
    if (WEXITSTATUS(status) == 77) {
        std::printf("pymodbus is not installed for %s\n", kPython);
        return nMissing;
    }
    if (WEXITSTATUS(status) != 0) {
        std::printf("the pymodbus server script failed its check (exit %d)\n", WEXITSTATUS(status));
        return 1;
    }
    return RUN_ALL_TESTS();
}
