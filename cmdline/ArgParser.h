#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// A command line read with getopt_long the way rn52ctl and rn52sim have always
// read theirs: "--name VALUE", "--name=VALUE", "-xVALUE" and "-x VALUE"; a value
// is the next argument whatever it looks like; a repeated option counts again;
// options and other arguments are taken in their order; a long option is
// spelled out whole; the first wrong argument of the line is the one reported,
// in the program's own words.
class CArgParser {
public:
    // Takes an option's value; false refuses it as `недопустимое значение NAME: "VALUE"`.
    using FnValue = std::function<bool(const std::string& strValue)>;
    // Takes, in their order, the arguments that are no option of the table.
    // bOption: the argument begins with '-', is not "-" and stands before "--".
    using FnOther = std::function<void(const std::string& strArg, bool bOption)>;

    // bDashDashEnds: "--" ends the options and is not handed to fnOther.
    CArgParser(bool bDashDashEnds, FnOther fnOther);
    CArgParser(const CArgParser&) = delete;
    CArgParser& operator=(const CArgParser&) = delete;

    // An option with one value under each spelling given ("-p", "--port"); the
    // messages name the spelling used.
    void AddValue(std::initializer_list<const char*> names, FnValue fnTake);
    // An option whose value is one of the words; fnSet gets the word's code.
    void AddWord(std::initializer_list<const char*> names,
                 std::initializer_list<std::pair<const char*, int>> words,
                 std::function<void(int nCode)> fnSet);
    // An option whose value is a whole number within [nMin, nMax] (cmdline/Number.h);
    // fnTake may refuse it as well by returning false.
    void AddNumber(std::initializer_list<const char*> names, uint64_t nMin, uint64_t nMax,
                   std::function<bool(uint64_t n)> fnTake);
    // An option without a value, long spellings only; "--name=..." is refused.
    void AddFlag(std::initializer_list<const char*> names, std::function<void()> fnSet);

    // Reads argv[1..] and hands each option and other argument to its handler in
    // order. False with the message of the first wrong argument. Not for two
    // threads at once (getopt_long keeps its place in globals).
    bool Parse(int argc, const char* const* argv, std::string& strError);

    // Every spelling added, in order, and whether it takes a value.
    struct tagNAME {
        std::string strName;
        bool bValue;
    };
    const std::vector<tagNAME>& GetNames() const { return m_names; }

    // Ends Parse with strText as its message; for the handlers.
    [[noreturn]] static void Refuse(const std::string& strText);

private:
    struct tagOPTION {
        std::string strName;         // "-p" or "--port"
        FnValue fnTake;              // with a value
        std::function<void()> fnSet; // a flag
    };

    void Run(int argc, const char* const* argv);
    const tagOPTION* FindLong(const std::string& strName) const;
    const tagOPTION* FindShort(int nChar) const;
    void Take(const tagOPTION& opt, const char* szValue) const;

    std::vector<tagOPTION> m_options;
    std::vector<tagNAME> m_names;
    bool m_bDashDashEnds;
    FnOther m_fnOther;
};
