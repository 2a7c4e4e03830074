/*
 * Builds the report texts: a title from the device name, software version and local time, then one
 * row per kReportRows entry with its display name, its protocol name converted from Windows-1251
 * and its value text. Every text is copied into the result, so later edits of params do not reach
 * it.
 */
#include "print/ReportData.h"

#include "model/TextCodec.h"

std::string FormatReportDate(std::time_t tTime) {
    std::tm tmLocal{};
    // When the conversion fails the date is empty and the title ends with ". ".
    if (!localtime_r(&tTime, &tmLocal))
        return {};
    char buf[64];
    // strftime returns 0 when the buffer is too small, which would also give an empty date.
    const size_t n = std::strftime(buf, sizeof buf, "%d/%m/%y  %H:%M:%S", &tmLocal);
    return std::string(buf, n);
}

tagREPORT_DATA BuildReportData(const CParametersRN52& params, bool bConnected, std::time_t tNow) {
    const std::string strDev = bConnected ? params.GetValueText(ROW_DEV) : kReportNone;
    const std::string strVer = bConnected ? params.GetValueText(ROW_VER) : kReportNone;

    tagREPORT_DATA data;
    data.strTitle = "Конфигурация счетчика импульсов: " + strDev + " ( версия ПО: " + strVer +
                    " ). " + FormatReportDate(tNow);
    data.rows.reserve(kReportRows.size());
    for (const int nRow : kReportRows) {
        const tagST_DATA_PROT& row = params.GetRow(nRow);
        data.rows.push_back({row.strTitle, Cp1251ToUtf8(row.szName), params.GetValueText(nRow)});
    }
    return data;
}
