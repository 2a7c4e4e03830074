#include "model/ErrnoText.h"

#include <cerrno>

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
        return "Код ошибки системы: " + std::to_string(nErr) + ".";
    }
}
