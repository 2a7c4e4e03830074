/*
 * Tests WriteTextFile: whether it replaces or appends, whether it writes the header only when it
 * creates the file, and the error text it gives on failure. Each test runs in a fresh directory
 * made by mkdtemp in SetUp and removed with its contents in TearDown.
 */
#include "model/StdioFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
std::string Slurp(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class StdioFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
        char szDir[] = "/tmp/rn52stdioXXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_strDir = szDir;
    }
    void TearDown() override { std::filesystem::remove_all(m_strDir); }
    std::string m_strDir;
};
} // namespace

// A Cyrillic file name is used. Without the append flag, the second write replaces the first. With
// it, the header goes in only when the file is created: "h\n", "1\n", "2\n".
TEST_F(StdioFileTest, ReplacesOrAppendsWithTheHeaderOnce) {
    const std::string strPath = m_strDir + "/файл.csv";
    std::string strError;
    ASSERT_TRUE(WriteTextFile(strPath, "old\n", strError));
    ASSERT_TRUE(WriteTextFile(strPath, "new\n", strError));
    EXPECT_EQ(Slurp(strPath), "new\n"); // replaced, no header asked for

    const std::string strRecord = m_strDir + "/record.csv";
    for (const char* szLine : {"1\n", "2\n"})
        ASSERT_TRUE(WriteTextFile(strRecord, szLine, strError, true, "h\n")) << strError;
    EXPECT_EQ(Slurp(strRecord), "h\n1\n2\n");
}

// A missing directory makes the open fail. /dev/full opens but refuses writes, so the write fails.
TEST_F(StdioFileTest, FailuresNameTheFileAndTheReason) {
    struct Case {
        std::string strPath;
        const char* szStart;
    } cases[] = {
        {m_strDir + "/missing/x.csv", "Не удалось открыть файл «"},
        {"/dev/full", "Не удалось записать файл «"},
    };
    for (const auto& k : cases) {
        if (k.strPath == "/dev/full" && access("/dev/full", W_OK) != 0)
            continue; // a machine without it cannot show a full disk
        std::string strError;
        EXPECT_FALSE(WriteTextFile(k.strPath, std::string(70000, 'x'), strError)) << k.strPath;
        // The error must begin with the prefix, the path and the closing "».\n", which is 4 bytes
        // in UTF-8. The size check then demands at least one byte more, which carries the reason.
        EXPECT_EQ(strError.rfind(std::string(k.szStart) + k.strPath + "».\n", 0), 0u) << strError;
        EXPECT_GT(strError.size(), std::string(k.szStart).size() + k.strPath.size() + 4);
    }
}
