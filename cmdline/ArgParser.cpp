#include "cmdline/ArgParser.h"

#include <getopt.h>

#include <stdexcept>
#include <string_view>

#include "cmdline/Number.h"

namespace {

// Carries a handler's message out of Run.
class CArgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int kLongBase = 0x100; // getopt_long's code of long option i: kLongBase + i

bool IsLong(std::string_view arg) {
    return arg.size() > 2 && arg.substr(0, 2) == "--";
}

// "--port=x" -> "--port"
std::string LongName(std::string_view arg) {
    return std::string(arg.substr(0, arg.find('=')));
}

} // namespace

CArgParser::CArgParser(bool bDashDashEnds, FnOther fnOther)
    : m_bDashDashEnds(bDashDashEnds), m_fnOther(std::move(fnOther)) {}

void CArgParser::Refuse(const std::string& strText) {
    throw CArgError(strText);
}

void CArgParser::AddWord(std::initializer_list<const char*> names,
                         std::initializer_list<std::pair<const char*, int>> words,
                         std::function<void(int nCode)> fnSet) {
    // A copy: the list given lives only as long as the call.
    std::vector<std::pair<std::string, int>> table(words.begin(), words.end());
    AddValue(names, [table = std::move(table), fnSet](const std::string& strValue) {
        for (const auto& [strWord, nCode] : table) {
            if (strValue == strWord) {
                fnSet(nCode);
                return true;
            }
        }
        return false;
    });
}

void CArgParser::AddNumber(std::initializer_list<const char*> names, uint64_t nMin, uint64_t nMax,
                           std::function<bool(uint64_t n)> fnTake) {
    AddValue(names, [nMin, nMax, fnTake](const std::string& strValue) {
        uint64_t n = 0;
        return ParseUnsigned(strValue, nMin, nMax, n) && fnTake(n);
    });
}

void CArgParser::AddValue(std::initializer_list<const char*> names, FnValue fnTake) {
    for (const char* szName : names) {
        m_names.push_back({szName, true});
        m_options.push_back({szName, fnTake, nullptr});
    }
}

void CArgParser::AddFlag(std::initializer_list<const char*> names, std::function<void()> fnSet) {
    for (const char* szName : names) {
        m_names.push_back({szName, false});
        m_options.push_back({szName, nullptr, fnSet});
    }
}

const CArgParser::tagOPTION* CArgParser::FindLong(const std::string& strName) const {
    for (const tagOPTION& opt : m_options)
        if (opt.strName == strName)
            return &opt;
    return nullptr;
}

const CArgParser::tagOPTION* CArgParser::FindShort(int nChar) const {
    for (const tagOPTION& opt : m_options)
        if (opt.strName.size() == 2 && opt.strName[0] == '-' && opt.strName[1] == nChar)
            return &opt;
    return nullptr;
}

void CArgParser::Take(const tagOPTION& opt, const char* szValue) const {
    if (opt.fnSet) {
        opt.fnSet();
        return;
    }
    const std::string strValue = szValue ? szValue : "";
    if (!opt.fnTake(strValue))
        Refuse("недопустимое значение " + opt.strName + ": \"" + strValue + "\"");
}

void CArgParser::Run(int argc, const char* const* argv) {
    // '-': every other argument comes back in its place, as code 1; ':': a
    // missing value comes back as ':' and getopt itself prints nothing.
    std::string strShort = "-:";
    std::vector<option> longs;
    for (size_t i = 0; i < m_options.size(); ++i) {
        const tagOPTION& opt = m_options[i];
        const int nHasArg = opt.fnSet ? no_argument : required_argument;
        if (IsLong(opt.strName)) {
            longs.push_back(
                {opt.strName.c_str() + 2, nHasArg, nullptr, kLongBase + static_cast<int>(i)});
        } else {
            strShort += opt.strName[1];
            if (nHasArg == required_argument)
                strShort += ':';
        }
    }
    longs.push_back({nullptr, 0, nullptr, 0});

    // getopt_long never writes argv in this mode: nothing is permuted. It reads
    // argv[base + 1..]; after an unknown option it starts over past it (a reset
    // is the only way to leave the rest of an argument it was inside).
    char* const* pArgv = const_cast<char* const*>(argv);
    int nBase = 0;
    opterr = 0;
    optind = 0; // starts over: a second parser in the same process
    bool bDashDash = false;
    for (;;) {
        const int nBefore = nBase + (optind == 0 ? 1 : optind);
        const int nCode =
            getopt_long(argc - nBase, pArgv + nBase, strShort.c_str(), longs.data(), nullptr);
        if (nCode == -1) {
            bDashDash = nBefore < argc && nBase + optind == nBefore + 1 &&
                        std::string_view(argv[nBefore]) == "--";
            break;
        }
        const std::string_view arg = nBefore < argc ? argv[nBefore] : "";
        if (nCode == 1) {
            m_fnOther(optarg, std::string_view(optarg) != "-" && optarg[0] == '-');
            continue;
        }
        if (nCode >= kLongBase) {
            const tagOPTION& opt = m_options[static_cast<size_t>(nCode - kLongBase)];
            // A long option is spelled out whole: "--po" is no "--port".
            if (LongName(arg) == opt.strName) {
                Take(opt, optarg);
                continue;
            }
        } else if (nCode == ':') {
            // Only the last argument can lack a value: any next one is taken as it.
            Refuse("параметр " +
                   (IsLong(arg) ? LongName(arg) : "-" + std::string(1, static_cast<char>(optopt))) +
                   " требует значения");
        } else if (nCode != '?') {
            if (const tagOPTION* pOpt = FindShort(nCode)) {
                Take(*pOpt, optarg);
                continue;
            }
        } else if (IsLong(arg)) {
            const tagOPTION* pOpt = FindLong(LongName(arg));
            if (pOpt && pOpt->fnSet && arg.find('=') != std::string_view::npos)
                Refuse("параметр " + pOpt->strName + " не принимает значения");
        }
        // No option of the table: the whole argument goes to fnOther, and reading
        // goes on after it. Short options all take a value, so an unknown one
        // begins its argument.
        m_fnOther(std::string(arg), true);
        nBase = nBefore;
        optind = 0;
    }
    // After "--" the rest are arguments (where "--" ends the options at all).
    const int nRest = nBase + optind;
    if (bDashDash && !m_bDashDashEnds)
        m_fnOther("--", true);
    for (int i = nRest; i < argc; ++i)
        m_fnOther(argv[i], !m_bDashDashEnds && argv[i][0] == '-' && argv[i][1] != '\0');
}

bool CArgParser::Parse(int argc, const char* const* argv, std::string& strError) {
    try {
        Run(argc, argv);
    } catch (const CArgError& e) {
        strError = e.what();
        return false;
    }
    return true;
}
