// rn52ctl commission as a process against rn52sim: a counter at its factory
// settings takes a configuration file at its own address, an address taken
// is refused, and every run adds its line to the record; behind a server that
// owns the line, with a protected counter and with a record file that cannot
// be kept, nothing is written that would strand the counter, open it or
// damage a file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "cli/CliTestUtil.h"
#include "document/CfgDoc.h"
#include "sim/SimTcpServer.h"

using namespace clitest;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

int64_t Get(CSimCounter& c, const char* szName) {
    int64_t n = -1;
    EXPECT_TRUE(c.GetParameter(szName, n)) << szName;
    return n;
}

// A counter at its factory settings behind a device server whose line is set
// up once at 9600 8N1 (no client changes it), and a plant's file at 19200 8N2.
class CliCommissionBehindServer : public ::testing::Test {
protected:
    void SetUp() override {
        pCounter->SetPulseRate(0);
        tagLINE_SETTINGS line; // 9600 8N1
        server.SetServerLine(line);
        std::string strError;
        ASSERT_TRUE(server.Open("127.0.0.1", 0, strError)) << strError;
        ASSERT_FALSE(dir.empty());
        CCfgDoc doc;
        doc.paramsRN52.SetDefaults();
        doc.paramsRN52.v.bPS = 4;
        doc.paramsRN52.v.Sbit = 1;
        doc.paramsRN52.v.U1 = 1500;
        ASSERT_TRUE(doc.DoSave(file));
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    tagRESULT Commission(const std::vector<std::string>& extra) const {
        return CommissionWith(file, extra);
    }
    tagRESULT CommissionWith(const std::string& strFile,
                             const std::vector<std::string>& extra) const {
        std::vector<std::string> args = {
            "-p", server.GetPortName(), "-P", "rtu", "commission", strFile, "--addr", "48"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunCtl(args);
    }
    // Nothing of the file reached the counter.
    void ExpectUntouched() {
        EXPECT_EQ(Get(*pCounter, "Addr"), 16);
        EXPECT_EQ(Get(*pCounter, "bPS"), 2);
        EXPECT_EQ(Get(*pCounter, "U1"), CParametersRN52().v.U1);
    }

    std::shared_ptr<CSimCounter> pCounter = std::make_shared<CSimCounter>();
    CSimTcpServer server{pCounter, ESimNetMode::Stream};
    const std::string dir = TempDir();
    const std::string file = dir + "/plant.rnf";
};

} // namespace

TEST(CliCommission, TakesTheFactoryCounterToTheFileAndRefusesAnAddressTaken) {
    for (const char* szProtocol : {"rtu", "virs"}) {
        SCOPED_TRACE(szProtocol);
        // One counter at its factory settings and one already in service at
        // 19200 bit/s, address 20.
        CSimProcess sim({"--pulse-rate", "0", "--addr", "16", "--addr", "20", "--baud", "19200"});
        ASSERT_FALSE(sim.Port().empty()) << sim.Err();
        const std::string dir = TempDir();
        ASSERT_FALSE(dir.empty());
        const std::string file = dir + "/plant.rnf", record = dir + "/record.csv";
        CCfgDoc doc;
        doc.paramsRN52.SetDefaults();
        doc.paramsRN52.v.bPS = 4; // 19200
        doc.paramsRN52.v.U1 = 1500;
        doc.paramsRN52.v.dP = 1;
        ASSERT_TRUE(doc.DoSave(file));
        const std::vector<std::string> line = {"-p", sim.Port(), "-P", szProtocol};
        auto commission = [&](const char* szAddr, bool bTrace = false) {
            std::vector<std::string> args = line;
            if (bTrace)
                args.push_back("--trace");
            args.insert(args.end(), {"commission", file, "--addr", szAddr, "--record", record});
            return RunCtl(args);
        };

        tagRESULT r = commission("20");
        EXPECT_EQ(r.nStatus, 1) << r.err;
        EXPECT_NE(r.err.find("По адресу 20 (адрес 20, 19200 8N1) уже отвечает счетчик RN52"),
                  std::string::npos)
            << r.err;

        r = commission("21", true);
        EXPECT_EQ(r.nStatus, 0) << r.err;
        // --trace follows the run's exchanges: the write of the address among them.
        EXPECT_NE(r.err.find("адрес 16: запись Addr «"), std::string::npos) << r.err;
        for (const char* szStep : {"шаг: проверка адреса", "шаг: подключение",
                                   "шаг: запись настроек линии", "шаг: проверка чтением"})
            EXPECT_NE(r.err.find(szStep), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(",21,RN52,1.00,введен,,без пароля\n"), std::string::npos) << r.out;
        // The counter answers at its new address with the file's settings.
        std::vector<std::string> read = line;
        read.insert(read.end(), {"-b", "19200", "-a", "21", "read", "U1", "Addr"});
        r = RunCtl(read);
        EXPECT_EQ(r.nStatus, 0) << r.err;
        EXPECT_EQ(r.out, "Addr\t21\t21\nU1\t1500\t150.0\n");

        // Nobody is left at the factory settings.
        r = commission("22");
        EXPECT_EQ(r.nStatus, 4) << r.err;
        EXPECT_NE(r.err.find("Ошибка на шаге «подключение»: Счетчик не отвечает (адрес 16, 9600 "
                             "8N1)."),
                  std::string::npos)
            << r.err;

        const std::vector<std::string> lines = SplitLines(ReadText(record));
        ASSERT_EQ(lines.size(), 4u) << ReadText(record);
        EXPECT_EQ(lines[0], "Время,Адрес,Имя,Версия,Результат,Расхождения,Доступ");
        EXPECT_NE(lines[1].find(",20,,,адрес занят,"), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find(",21,RN52,1.00,введен,"), std::string::npos) << lines[2];
        EXPECT_NE(lines[3].find(",22,,,ошибка: подключение,"), std::string::npos) << lines[3];
        std::system(("rm -rf '" + dir + "'").c_str());
    }
}

TEST_F(CliCommissionBehindServer, TheLineSettingsAreKeptOrNothingIsWritten) {
    tagRESULT r = Commission({});
    EXPECT_EQ(r.nStatus, 1) << r.err;
    for (const char* sz : {"Настройки линии задает сервер tcp://", "9600 8N1", "19200 8N2",
                           "rfc2217://", "Ничего не записано.", "--keep-line-settings"})
        EXPECT_NE(r.err.find(sz), std::string::npos) << sz << "\n" << r.err;
    EXPECT_NE(r.out.find(",48,RN52,1.00,настройки линии задает сервер,,без пароля\n"),
              std::string::npos)
        << r.out;
    ExpectUntouched();

    r = Commission({"--keep-line-settings"});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    EXPECT_NE(r.out.find(",48,RN52,1.00,введен,,без пароля\n"), std::string::npos) << r.out;
    EXPECT_EQ(Get(*pCounter, "Addr"), 48);
    EXPECT_EQ(Get(*pCounter, "U1"), 1500);
    EXPECT_EQ(Get(*pCounter, "bPS"), 2);
    EXPECT_EQ(Get(*pCounter, "Sbit"), 0);
}

// The record is checked before the counter is touched: a file that is no
// record (the configuration itself) or a place where none can be made.
TEST_F(CliCommissionBehindServer, ARecordThatCannotBeKeptIsRefusedBeforeTheCounterIsTouched) {
    // A file at the server's own line settings: nothing else stands in the way.
    const std::string plain = dir + "/plain.rnf";
    CCfgDoc doc;
    doc.paramsRN52.SetDefaults();
    doc.paramsRN52.v.U1 = 1500;
    ASSERT_TRUE(doc.DoSave(plain));
    const std::string before = ReadText(plain);
    tagRESULT r = CommissionWith(plain, {"--record", plain});
    EXPECT_EQ(r.nStatus, 3) << r.err;
    EXPECT_NE(r.err.find("это не журнал ввода в эксплуатацию"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadText(plain), before);
    ExpectUntouched();

    r = CommissionWith(plain, {"--record", dir + "/no/such/folder.csv"});
    EXPECT_EQ(r.nStatus, 3) << r.err;
    EXPECT_NE(r.err.find("Не удалось открыть файл"), std::string::npos) << r.err;
    ExpectUntouched();
}

// A record begun for Excel goes on for Excel without --csv-format (the
// terminal's line stays plain); the plain format asked for it is refused
// before the counter is touched.
TEST_F(CliCommissionBehindServer, ARecordBegunForExcelGoesOnForExcelOnly) {
    const std::string record = dir + "/record.csv";
    std::ofstream(record, std::ios::binary)
        << "\xEF\xBB\xBF"
           "Время;Адрес;Имя;Версия;Результат;Расхождения;Доступ\n";
    const std::string before = ReadText(record);
    tagRESULT r = Commission({"--keep-line-settings", "--record", record, "--csv-format", "plain"});
    EXPECT_EQ(r.nStatus, 3) << r.err;
    EXPECT_NE(r.err.find("начат как CSV для Excel, а выбран обычный CSV"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadText(record), before);
    ExpectUntouched();

    r = Commission({"--keep-line-settings", "--record", record});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    EXPECT_NE(r.out.find(",48,RN52,1.00,введен,,без пароля\n"), std::string::npos) << r.out;
    const std::string after = ReadText(record);
    EXPECT_EQ(after.rfind(before, 0), 0u) << after;
    EXPECT_NE(after.find(";48;RN52;1.00;введен;;без пароля\n", before.size()), std::string::npos)
        << after;
}

// A counter locked with a password: no password given, no consent, or the
// plant's password set at the end from a file or the environment, which is
// never printed.
TEST_F(CliCommissionBehindServer, AProtectedCounterNeedsItsPasswordAndConsentOrThePlantsOwn) {
    pCounter->SetPassword(4321);
    pCounter->SetMode(3);

    // Neither the counter's password nor consent: both are named.
    tagRESULT r = Commission({"--keep-line-settings"});
    EXPECT_EQ(r.nStatus, 1) << r.err;
    EXPECT_NE(r.out.find(",пароль был бы снят,,по паролю\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("--allow-open-access"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--password N"), std::string::npos) << r.err;

    r = Commission({"--keep-line-settings", "--allow-open-access"});
    EXPECT_EQ(r.nStatus, 1) << r.err;
    EXPECT_NE(r.out.find(",пароль не указан,,по паролю\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("--password N"), std::string::npos) << r.err;

    r = Commission({"--keep-line-settings", "--password", "4321"});
    EXPECT_EQ(r.nStatus, 1) << r.err;
    EXPECT_NE(r.err.find("будет установлен режим доступа без пароля"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--allow-open-access"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(",пароль был бы снят,,по паролю\n"), std::string::npos) << r.out;
    ExpectUntouched();
    EXPECT_FALSE(pCounter->IsWriteOpen());

    // The plant's password: a file that holds none is refused before anything.
    const std::string pass = dir + "/plant.pass";
    std::ofstream(pass) << "secret\n";
    r = Commission({"--keep-line-settings", "--password", "4321", "--new-password-file", pass});
    EXPECT_EQ(r.nStatus, 2) << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
    ExpectUntouched();

    std::ofstream(pass) << "2468\n";
    r = Commission({"--keep-line-settings", "--password", "4321", "--new-password-file", pass});
    EXPECT_EQ(r.nStatus, 0) << r.err;
    EXPECT_NE(r.out.find(",48,RN52,1.00,введен,,пароль установлен\n"), std::string::npos) << r.out;
    EXPECT_EQ((r.out + r.err).find("2468"), std::string::npos);
    EXPECT_EQ(pCounter->GetPassword(), 2468);
    EXPECT_FALSE(pCounter->IsWriteOpen());

    // From the environment, for the next counter (here the same one again).
    ASSERT_TRUE(pCounter->SetParameter("Addr", 16));
    ::setenv("RN52_NEW_PASSWORD", "1357", 1);
    r = Commission({"--keep-line-settings", "--password", "2468"});
    ::unsetenv("RN52_NEW_PASSWORD");
    EXPECT_EQ(r.nStatus, 0) << r.err;
    EXPECT_NE(r.out.find(",пароль установлен\n"), std::string::npos) << r.out;
    EXPECT_EQ(pCounter->GetPassword(), 1357);
}
