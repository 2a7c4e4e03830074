#include "sim/SimOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "model/PortSettings.h"
#include "model/TextCodec.h"

namespace {
bool ParseInt(const std::string& s, long long nMin, long long nMax, long long& n) {
    if (s.empty())
        return false;
    char* pEnd = nullptr;
    errno = 0;
    n = std::strtoll(s.c_str(), &pEnd, 10);
    return errno == 0 && *pEnd == '\0' && n >= nMin && n <= nMax;
}

bool ParseRate(const std::string& s, tagSIM_FAULT& f) {
    if (s.find('.') == std::string::npos) {
        long long n = 0;
        if (!ParseInt(s, 1, 1'000'000'000, n))
            return false;
        f.nEvery = static_cast<uint32_t>(n);
        return true;
    }
    char* pEnd = nullptr;
    const double p = std::strtod(s.c_str(), &pEnd);
    if (*pEnd != '\0' || !(p > 0.0 && p <= 1.0))
        return false;
    f.dProbability = p;
    return true;
}
} // namespace

const char* SimUsageText() {
    return "Использование: rn52sim [--link ПУТЬ] [--addr N] [--addr-len 8|11] [--baud N]\n"
           "               [--stop-bits 1|2] [--cur 0|1|2|3] [--password N]\n"
           "               [--version-text ТЕКСТ] [--set ИМЯ=ЗНАЧЕНИЕ]...\n"
           "               [--wire-timing] [--fault ВИД[:ЧАСТОТА]]...\n"
           "\n"
           "Имитатор счетчика импульсов РН52 на псевдотерминале. Первой строкой\n"
           "выводит \"port: <путь>\" и отвечает по протоколам Modbus RTU, Modbus ASCII\n"
           "и Вирс до сигнала SIGINT или SIGTERM.\n"
           "\n"
           "Параметры:\n"
           "  --link ПУТЬ            создать символическую ссылку ПУТЬ на порт\n"
           "  --addr N               базовый адрес Addr (1..254, до 2047 при --addr-len 11,\n"
           "                         кроме 255); по умолчанию 16\n"
           "  --addr-len 8|11        длина сетевого адреса A.Len; по умолчанию 8\n"
           "  --baud N               скорость bPS: 2400, 4800, 9600, 14400, 19200, 28800,\n"
           "                         38400, 57600, 115200; по умолчанию 9600\n"
           "  --stop-bits 1|2        стоповые биты Sbit; по умолчанию 1\n"
           "  --data-bits 7|8        биты данных Len (на псевдотерминале не сравниваются)\n"
           "  --parity none|even|odd четность PrtY (на псевдотерминале не сравнивается)\n"
           "  --cur 0|1|2|3          режим устройства Cur; по умолчанию 0\n"
           "  --password N           пользовательский пароль 0..9999; по умолчанию 0\n"
           "  --version-text ТЕКСТ   версия ПО ver, до 4 символов; по умолчанию 1.00\n"
           "  --set ИМЯ=ЗНАЧЕНИЕ     начальное значение параметра по имени из таблицы\n"
           "                         (bPS, A.Len, U1, Cnt.t, Ctr, StSt...): целое число,\n"
           "                         для dev и ver текст; можно повторять\n"
           "  --pulse-rate R         импульсов в секунду в режиме старт; по умолчанию 10\n"
           "  --wire-timing          отвечать не раньше времени передачи запроса и ответа\n"
           "                         по линии (11 бит на символ), паузы 3.5 символа для RTU\n"
           "                         и задержки rS.dL\n"
           "  --fault ВИД[:ЧАСТОТА]  сбой: silence (нет ответа), late (поздний ответ),\n"
           "                         bad-checksum (неверная контрольная сумма),\n"
           "                         other-address (ответ с другого адреса), noise (помехи\n"
           "                         перед кадром), truncated (обрезанный кадр), refuse\n"
           "                         (отказ в записи значения); ЧАСТОТА: N - каждый N-й\n"
           "                         запрос, дробное число 0..1 - вероятность; по\n"
           "                         умолчанию каждый запрос; можно повторять\n"
           "  --seed N               начальное число генератора вероятностных сбоев\n"
           "  --late-ms N            задержка позднего ответа, мс; по умолчанию 600\n"
           "  --help                 эта справка\n";
}

bool ParseSimOptions(int argc, const char* const* argv, tagSIM_OPTIONS& opts,
                     std::string& strError) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool bInline = false;
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos && arg != "--set") {
                value = arg.substr(eq + 1);
                arg.resize(eq);
                bInline = true;
            }
        }
        auto need = [&]() -> bool {
            if (bInline)
                return true;
            if (i + 1 >= argc) {
                strError = "параметр " + arg + " требует значения";
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto bad = [&]() {
            strError = "недопустимое значение " + arg + ": \"" + value + "\"";
            return false;
        };
        auto flag = [&]() {
            if (bInline) {
                strError = "параметр " + arg + " не принимает значения";
                return false;
            }
            return true;
        };
        long long n = 0;
        if (arg == "--help" || arg == "-h") {
            if (!flag())
                return false;
            opts.bHelp = true;
        } else if (arg == "--link") {
            if (!need())
                return false;
            if (value.empty())
                return bad();
            opts.strLink = value;
        } else if (arg == "--addr") {
            if (!need())
                return false;
            if (!ParseInt(value, 1, 2047, n) || n == kSimGroupAddress)
                return bad();
            opts.settings.emplace_back("Addr", value);
        } else if (arg == "--addr-len") {
            if (!need())
                return false;
            if (value != "8" && value != "11")
                return bad();
            opts.settings.emplace_back("A.Len", value == "8" ? "0" : "1");
        } else if (arg == "--baud") {
            if (!need())
                return false;
            int nIndex = -1;
            if (ParseInt(value, 1, 1'000'000, n))
                for (int k = 0; k < 9; ++k)
                    if (kBaudTable[k] == n)
                        nIndex = k;
            if (nIndex < 0)
                return bad();
            opts.settings.emplace_back("bPS", std::to_string(nIndex));
        } else if (arg == "--stop-bits") {
            if (!need())
                return false;
            if (value != "1" && value != "2")
                return bad();
            opts.settings.emplace_back("Sbit", value == "1" ? "0" : "1");
        } else if (arg == "--data-bits") {
            if (!need())
                return false;
            if (value != "7" && value != "8")
                return bad();
            opts.settings.emplace_back("Len", value == "7" ? "0" : "1");
        } else if (arg == "--parity") {
            if (!need())
                return false;
            const char* code = value == "none" ? "0" : value == "even" ? "1" : value == "odd" ? "2" : nullptr;
            if (!code)
                return bad();
            opts.settings.emplace_back("PrtY", code);
        } else if (arg == "--cur") {
            if (!need())
                return false;
            if (!ParseInt(value, 0, 3, n))
                return bad();
            opts.settings.emplace_back("Cur", value);
        } else if (arg == "--password") {
            if (!need())
                return false;
            if (!ParseInt(value, 0, 9999, n) || n == kSimPassNoPassword)
                return bad();
            opts.bPassword = true;
            opts.nPassword = static_cast<unsigned>(n);
        } else if (arg == "--version-text") {
            if (!need())
                return false;
            if (Utf8ToCp1251(value).size() > 4)
                return bad();
            opts.bVersion = true;
            opts.strVersion = value;
        } else if (arg == "--set") {
            if (!need())
                return false;
            const size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0) {
                strError = "--set ожидает ИМЯ=ЗНАЧЕНИЕ, получено \"" + value + "\"";
                return false;
            }
            opts.settings.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else if (arg == "--wire-timing") {
            if (!flag())
                return false;
            opts.bWireTiming = true;
        } else if (arg == "--fault") {
            if (!need())
                return false;
            const size_t colon = value.find(':');
            tagSIM_FAULT f;
            if (!SimFaultFromName(value.substr(0, colon), f.eKind) ||
                (colon != std::string::npos && !ParseRate(value.substr(colon + 1), f)))
                return bad();
            opts.faults.push_back(f);
        } else if (arg == "--seed") {
            if (!need())
                return false;
            if (!ParseInt(value, 0, UINT32_MAX, n))
                return bad();
            opts.nSeed = static_cast<unsigned>(n);
        } else if (arg == "--late-ms") {
            if (!need())
                return false;
            if (!ParseInt(value, 0, 600'000, n))
                return bad();
            opts.nLateMs = static_cast<unsigned>(n);
        } else if (arg == "--pulse-rate") {
            if (!need())
                return false;
            char* pEnd = nullptr;
            const double d = std::strtod(value.c_str(), &pEnd);
            if (value.empty() || *pEnd != '\0' || !std::isfinite(d) || d < 0 || d > 1e6)
                return bad();
            opts.bPulseRate = true;
            opts.dPulseRate = d;
        } else {
            strError = "неизвестный параметр " + arg;
            return false;
        }
    }
    return true;
}

bool ApplySimOptions(const tagSIM_OPTIONS& opts, CSimCounter& counter, std::string& strError) {
    for (const auto& [name, value] : opts.settings) {
        if (name == "dev" || name == "ver") {
            if (!counter.SetText(name, value)) {
                strError = "значение " + name + " длиннее 4 символов: \"" + value + "\"";
                return false;
            }
            continue;
        }
        long long n = 0;
        if (!ParseInt(value, INT64_MIN / 2, INT64_MAX / 2, n)) {
            strError = "значение " + name + " не целое число: \"" + value + "\"";
            return false;
        }
        int64_t nOld = 0;
        if (!counter.GetParameter(name, nOld)) {
            strError = "неизвестный параметр \"" + name + "\"";
            return false;
        }
        if (!counter.SetParameter(name, n)) {
            strError = "значение " + name + " вне допустимых пределов: " + value;
            return false;
        }
    }
    const bool b11Bit = counter.GetActiveAddress11Bit();
    const uint16_t wAddr = counter.GetActiveAddress();
    if (!b11Bit && wAddr > 255) {
        strError = "адрес " + std::to_string(wAddr) + " требует --addr-len 11";
        return false;
    }
    if (opts.bPassword)
        counter.SetPassword(static_cast<uint16_t>(opts.nPassword));
    if (opts.bVersion)
        counter.SetVersionText(opts.strVersion);
    if (opts.bPulseRate)
        counter.SetPulseRate(opts.dPulseRate);
    counter.SetWireTiming(opts.bWireTiming);
    counter.SetFaultSeed(opts.nSeed);
    counter.SetLateDelay(std::chrono::milliseconds(opts.nLateMs));
    for (const auto& f : opts.faults)
        counter.AddFault(f);
    return true;
}
