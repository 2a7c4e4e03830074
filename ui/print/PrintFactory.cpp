// Printing is built into this program: the view prints through CQtPrintJob.
#include "ui/print/QtPrintJob.h"

std::unique_ptr<IPrintJob> CreatePrintJob(IMessageBoxes* pMessages) {
    return std::make_unique<CQtPrintJob>(pMessages);
}
