#pragma once
#include <array>
#include <ctime>
#include <string>
#include <vector>

#include "model/Parameters.h"

// The texts of one printed configuration report, copied out of a parameter
// set so that a print worker never reads the value block the user edits.

struct tagREPORT_ROW {
    std::string strTitle; // display name
    std::string strName;  // protocol name
    std::string strValue; // value text
};

struct tagREPORT_DATA {
    std::string strTitle; // the title above the table, also the print job's name
    std::vector<tagREPORT_ROW> rows;
};

// Table rows printed, in order: the settings without the baud rate, the reset
// action and the password.
inline constexpr std::array<int, 22> kReportRows = {
    ROW_LEN,  ROW_PRTY, ROW_SBIT, ROW_ALEN, ROW_ADDR, ROW_RSDL, ROW_DP,  ROW_INP,
    ROW_OUT,  ROW_SPM,  ROW_U1,   ROW_U2,   ROW_T1,   ROW_T2,   ROW_FDP, ROW_F,
    ROW_FREQ, ROW_CNTT, ROW_LOCK, ROW_IND2, ROW_BRHT, ROW_SIG};

// Column headers.
inline constexpr const char* kReportHeaders[3] = {"Параметр", "Имя", "Значение"};

// Text shown for the device name and version when no counter is connected.
inline constexpr const char* kReportNone = "нет";

// Local date and time of tTime as "%d/%m/%y  %H:%M:%S" (two blanks).
std::string FormatReportDate(std::time_t tTime);

// The report of params at tNow. Not connected, the device name and software
// version read "нет" whatever stale texts the value block still holds.
tagREPORT_DATA BuildReportData(const CParametersRN52& params, bool bConnected, std::time_t tNow);
