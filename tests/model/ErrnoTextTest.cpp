// The system's error texts in Russian, as glibc's catalogue has them, whatever
// the process's locale; the file messages' own texts beside them.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <locale.h>
#include <netdb.h>
#include <string>
#include <thread>

#include "model/ErrnoText.h"

namespace {

// The process's locale for the life of the object.
class CProcessLocale {
public:
    explicit CProcessLocale(const char* szName) : m_strOld(std::setlocale(LC_ALL, nullptr)) {
        m_bSet = std::setlocale(LC_ALL, szName) != nullptr;
    }
    ~CProcessLocale() { std::setlocale(LC_ALL, m_strOld.c_str()); }
    bool IsSet() const { return m_bSet; }

private:
    std::string m_strOld;
    bool m_bSet = false;
};

} // namespace

TEST(ErrnoText, SystemTextsAreRussianWhateverTheLocale) {
    const locale_t ru = ::newlocale(LC_ALL_MASK, "ru_RU.UTF-8", locale_t{});
    ASSERT_TRUE(ru) << "the ru_RU.UTF-8 locale is missing (scripts/bootstrap.sh)";
    ::freelocale(ru);
    const std::pair<int, const char*> kTexts[] = {
        {ENOENT, "Нет такого файла или каталога"},
        {EACCES, "Отказано в доступе"},
        {ECONNREFUSED, "В соединении отказано"},
        {ECONNRESET, "Соединение разорвано другой стороной"},
        {ETIMEDOUT, "Время ожидания соединения истекло"},
        {4000, "Неизвестная ошибка 4000"},
    };
    for (const char* szLocale : {"C", "C.UTF-8", "ru_RU.UTF-8"}) {
        SCOPED_TRACE(szLocale);
        const CProcessLocale locale(szLocale);
        ASSERT_TRUE(locale.IsSet());
        for (const auto& [nErr, szText] : kTexts)
            EXPECT_EQ(GetSystemErrorText(nErr), szText) << nErr;
        EXPECT_EQ(GetResolverErrorText(EAI_NONAME), "Неизвестное имя или служба");
        // Only the texts: the process's own locale is left as it was.
        EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), szLocale);
    }
    // On any thread: the Russian messages are the call's own, not the thread's.
    std::string strOther;
    std::thread([&strOther] { strOther = GetSystemErrorText(ENOENT); }).join();
    EXPECT_EQ(strOther, "Нет такого файла или каталога");
}

TEST(ErrnoText, FileMessagesKeepTheirOwnTextsAndNameTheRestBySystem) {
    EXPECT_EQ(GetErrnoText(ENOENT), "Файл или папка не найдены.");
    EXPECT_EQ(GetErrnoText(EINVAL), "Это не обычный файл.");
    EXPECT_EQ(GetErrnoText(ECONNRESET), "Соединение разорвано другой стороной.");
    EXPECT_EQ(GetErrnoText(4000), "Неизвестная ошибка 4000.");
}
