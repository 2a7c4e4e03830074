// Printing is not built into this program: the print command does nothing.
#include "ui/view/PrintJob.h"

std::unique_ptr<IPrintJob> CreatePrintJob(IMessageBoxes*) {
    return nullptr;
}
std::unique_ptr<IPrintJob> CreatePrintJob() {
    return nullptr;
}
