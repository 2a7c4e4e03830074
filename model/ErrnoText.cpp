#include "model/ErrnoText.h"

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <cstdlib>
#include <locale.h>
#include <netdb.h>

namespace {

// The user's own locale when it is a Russian one (ru_UA...), as the C library
// picks the messages locale from the environment.
const char* UserRussianLocale() {
    for (const char* szName : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* szValue = std::getenv(szName);
        if (szValue && *szValue)
            return std::strncmp(szValue, "ru_", 3) == 0 ? szValue : nullptr;
    }
    return nullptr;
}

// Russian messages with UTF-8 text, as every other text here; null when the
// system has no Russian locale.
locale_t RussianMessages() {
    static const locale_t loc = [] {
        locale_t base = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
        if (!base)
            return locale_t{};
        for (const char* szName : {UserRussianLocale(), "ru_RU.UTF-8"}) {
            if (!szName)
                continue;
            if (const locale_t ru = ::newlocale(LC_MESSAGES_MASK, szName, base))
                return ru; // base is part of it now
        }
        ::freelocale(base);
        return locale_t{};
    }();
    return loc;
}

// What fnText gives with the Russian messages in force on this thread.
template <class Fn> std::string InRussian(Fn fnText) {
    const locale_t ru = RussianMessages();
    if (!ru)
        return fnText();
    const locale_t old = ::uselocale(ru);
    std::string strText = fnText();
    ::uselocale(old);
    return strText;
}

} // namespace

std::string GetSystemErrorText(int nErr) {
    return InRussian([nErr] { return std::string(std::strerror(nErr)); });
}

std::string GetResolverErrorText(int nGai) {
    return InRussian([nGai] { return std::string(::gai_strerror(nGai)); });
}
#else
std::string GetSystemErrorText(int nErr) {
    return std::strerror(nErr);
}
#endif

std::string GetErrnoText(int nErr) {
    switch (nErr) {
    case ENOENT:
    case ENOTDIR:
        return "Файл или папка не найдены.";
    case EACCES:
    case EPERM:
        return "Доступ запрещен.";
    case ENOSPC:
#ifdef EDQUOT // no disk quotas on Windows
    case EDQUOT:
#endif
        return "Недостаточно места на диске.";
    case EROFS:
        return "Диск защищен от записи.";
    case EISDIR:
        return "Это папка, а не файл.";
    case EINVAL:
        return "Это не обычный файл.";
    case EIO:
        return "Ошибка ввода-вывода.";
    case ENOMEM:
        return "Недостаточно памяти.";
    case EMFILE:
    case ENFILE:
        return "Открыто слишком много файлов.";
    case ENAMETOOLONG:
        return "Слишком длинное имя файла.";
    case ELOOP:
        return "Слишком много символических ссылок в пути.";
    case EFBIG:
        return "Превышен допустимый размер файла.";
    case EBUSY:
    case ETXTBSY:
        return "Файл занят другой программой.";
    case EPIPE:
        return "Канал закрыт: читающая программа завершилась.";
    default:
        return GetSystemErrorText(nErr) + ".";
    }
}
