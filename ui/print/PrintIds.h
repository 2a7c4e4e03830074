#pragma once
// Command and texts of saving the printed report as a PDF file, the
// companion of "&Печать..." (32798) for machines without a printer.

// File menu, after "&Печать...", and the toolbar, beside the print button.
inline constexpr int ID_FILE_SAVE_REPORT_PDF = 32799;
inline constexpr const char* kszSaveReportPdfMenu = "Сохранить отчет в &PDF...";
// Status-bar prompt, then after the newline the tooltip.
inline constexpr const char* kszSaveReportPdfPrompt =
    "Сохранение отчета о текущей конфигурации в файл PDF\nСохранить отчет в PDF";

// The save dialog of the report.
inline constexpr const char* kszPdfDialogCaption = "Сохранение отчета в PDF";
inline constexpr const char* kszPdfFilter = "Документы PDF (*.pdf);;Все файлы (*)";

// Print command on a machine with no printer at all (warning icon).
inline constexpr const char* kszTextNoPrinter =
    "В системе не установлен ни один принтер, печать невозможна.\n"
    "Отчет о конфигурации можно сохранить в файл PDF командой\n"
    "\"Файл\" - \"Сохранить отчет в PDF...\".";
// The print worker could not be started (error icon).
inline constexpr const char* kszTextPrintNotStarted = "Не удалось начать печать.";
// The PDF file could not be written (error icon); followed by the path and the reason.
inline constexpr const char* kszTextPdfFailed = "Не удалось сохранить отчет в файл";
