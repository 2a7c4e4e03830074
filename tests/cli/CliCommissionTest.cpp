// rn52ctl commission as a process against rn52sim: a counter at its factory
// settings takes a configuration file at its own address, an address taken
// is refused, and every run adds its line to the record.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "cli/CliTestUtil.h"
#include "document/CfgDoc.h"

using namespace clitest;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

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
        EXPECT_NE(r.out.find(",21,RN52,1.00,введен,\n"), std::string::npos) << r.out;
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
        EXPECT_EQ(lines[0], "Время,Адрес,Имя,Версия,Результат,Расхождения");
        EXPECT_NE(lines[1].find(",20,,,адрес занят,"), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find(",21,RN52,1.00,введен,"), std::string::npos) << lines[2];
        EXPECT_NE(lines[3].find(",22,,,ошибка: подключение,"), std::string::npos) << lines[3];
        std::system(("rm -rf '" + dir + "'").c_str());
    }
}
