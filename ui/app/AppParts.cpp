/*
 * Fills the view's options with the program's settings-page, print-job and poll-chart factories.
 */
#include "ui/app/AppParts.h"

#include "ui/chart/PollChartWnd.h"
#include "ui/pages/PageFactory.h"
#include "ui/print/QtPrintJob.h"

void AddAppParts(tagVIEW_OPTIONS& options) {
    options.pageFactory = CreateSettingsPage;
    options.printFactory = CreatePrintJob;
    options.chartFactory = CreatePollChart;
}
