#include "cmdline/ArgParser.h"

#include <CLI/CLI.hpp>
#include <stdexcept>
#include <vector>

#include "cmdline/Number.h"

namespace {

// Carries a handler's message through CLI11, which lets it pass untouched.
class CArgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// CLI11 reads "--name=" as "--name" and takes the next argument for its value.
// A NUL, which no argument from argv can hold, ends every "--name=..." so that
// its value stays its own even when empty; Unmark takes it off again.
std::string Mark(const char* szArg) {
    std::string s = szArg;
    if (s.rfind("--", 0) == 0 && s.find('=') != std::string::npos)
        s += '\0';
    return s;
}

bool IsMarked(const std::string& s) {
    return !s.empty() && s.back() == '\0';
}

std::string Unmark(std::string s) {
    if (IsMarked(s))
        s.pop_back();
    return s;
}

std::string LastResult(const CLI::results_t& res) {
    return res.empty() ? std::string() : res.back();
}

} // namespace

CArgParser::CArgParser(bool bDashDashEnds, FnOther fnOther)
    : m_pApp(std::make_unique<CLI::App>()), m_bDashDashEnds(bDashDashEnds),
      m_fnOther(std::move(fnOther)) {
    m_pApp->set_help_flag();
    // Unknown options and other arguments are the program's business, in their order.
    m_pApp->allow_extras();
}

CArgParser::~CArgParser() = default;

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
        const std::string strName = szName;
        m_names.push_back({strName, true});
        m_pApp
            ->add_option(strName,
                         [strName, fnTake](const CLI::results_t& res) {
                             const std::string strValue = Unmark(LastResult(res));
                             if (!fnTake(strValue))
                                 Refuse("недопустимое значение " + strName + ": \"" + strValue +
                                        "\"");
                             return true;
                         })
            ->trigger_on_parse(); // at its place in the line, before what follows it
    }
}

void CArgParser::AddFlag(std::initializer_list<const char*> names, std::function<void()> fnSet) {
    for (const char* szName : names) {
        const std::string strName = szName;
        m_names.push_back({strName, false});
        m_pApp
            ->add_option(strName,
                         [strName, fnSet](const CLI::results_t& res) {
                             if (IsMarked(LastResult(res)))
                                 Refuse("параметр " + strName + " не принимает значения");
                             fnSet();
                             return true;
                         })
            ->expected(0)
            ->trigger_on_parse();
    }
}

void CArgParser::TakeOthers() const {
    bool bEnded = false;
    for (const std::string& strMarked : m_pApp->remaining()) {
        // Before the end of the options the only "--" CLI11 leaves is the end itself.
        if (m_bDashDashEnds && !bEnded && strMarked == "--") {
            bEnded = true;
            continue;
        }
        const std::string strArg = Unmark(strMarked);
        m_fnOther(strArg, !bEnded && strArg.size() > 1 && strArg[0] == '-');
    }
}

bool CArgParser::Parse(int argc, const char* const* argv, std::string& strError) {
    std::vector<std::string> args; // CLI11 takes them from the back
    for (int i = argc - 1; i >= 1; --i)
        args.push_back(Mark(argv[i]));
    try {
        // An option refused on the way stops CLI11 there: the other arguments
        // before it are judged first, as they came first.
        try {
            m_pApp->parse(args);
        } catch (const CLI::ArgumentMismatch&) {
            // A value is taken whatever it looks like: only the last argument can lack one.
            TakeOthers();
            Refuse("параметр " + std::string(argv[argc - 1]) + " требует значения");
        } catch (const CArgError&) {
            TakeOthers();
            throw;
        }
        TakeOthers();
    } catch (const CArgError& e) {
        strError = e.what();
        return false;
    }
    return true;
}
