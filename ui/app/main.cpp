#include <QApplication>

#include "ui/app/CfgApp.h"

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    CCfgApp app;
    if (!app.InitInstance(QCoreApplication::arguments()))
        return app.IsInfoPrinted() ? 0 : 1;
    return QApplication::exec();
}
