// Under a Russian environment (LANG=ru_RU.UTF-8, set by ctest) the program
// still shows and logs numbers with a point: the indicator reads 1.25.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <clocale>
#include <cstdio>

#include "UiTestKit.h"
#include "res/DialogBuilder.h"
#include "res/ids.h"
#include "ui/app/CfgApp.h"

class CLocaleTest : public QObject {
    Q_OBJECT
private slots:
    void indicatorUsesAPoint();
    void qtDialogsSpeakRussian();
    void systemErrorsSpeakRussian();
};

void CLocaleTest::indicatorUsesAPoint() {
    // The environment really is Russian: without the program's own setting a
    // number would come out with a comma.
    const char* szNumeric = std::setlocale(LC_NUMERIC, "");
    QVERIFY2(szNumeric && QByteArray(szNumeric).startsWith("ru_RU"),
             "ru_RU.UTF-8 is not available");
    char sz[32];
    std::snprintf(sz, sizeof sz, "%.2f", 1.25);
    QCOMPARE(QByteArray(sz), QByteArray("1,25"));

    CFakeServices services;
    CCfgApp app(&services);
    QVERIFY(app.InitInstance({QStringLiteral("cfgrn52"), QStringLiteral("--demo")}));
    CSimCounter* pCounter = app.GetDemoCounter();
    QVERIFY(pCounter);
    pCounter->SetPulseRate(0);
    QVERIFY(pCounter->SetParameter("dP", 2));
    pCounter->SetCounts(7, 125);
    CMainFrame* pFrame = app.GetMainFrame();
    pFrame->OnCommand(ID_READ_ALL);       // brings dP = 2 into the document
    pFrame->OnCommand(ID_READ_OPERATING); // CEU = 125
    QVERIFY2(services.boxes.empty(), services.LastBoxText().c_str());
    auto* pCounterText = qobject_cast<QLabel*>(res::Item(pFrame->GetView()->GetForm(), IDC_CEU));
    QCOMPARE(pCounterText->text(), QStringLiteral("1.25"));
    QCOMPARE(qobject_cast<QLabel*>(res::Item(pFrame->GetView()->GetForm(), IDC_CTR))->text(),
             QStringLiteral("7"));
    pFrame->close();
}

// Qt's own texts: the standard buttons, the file dialog's labels.
void CLocaleTest::qtDialogsSpeakRussian() {
    CFakeServices services;
    CCfgApp app(&services);
    QVERIFY(app.InitInstance({QStringLiteral("cfgrn52"), QStringLiteral("--demo")}));
    QVERIFY2(app.IsQtTranslated(), "Qt's Russian translation (qt6-translations-l10n) is missing");
    QDialogButtonBox buttons(QDialogButtonBox::Save | QDialogButtonBox::Cancel |
                             QDialogButtonBox::Open);
    QCOMPARE(buttons.button(QDialogButtonBox::Save)->text(), QStringLiteral("Сохранить"));
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    QCOMPARE(buttons.button(QDialogButtonBox::Open)->text(), QStringLiteral("Открыть"));
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* pLookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    QVERIFY(pLookIn);
    QVERIFY2(!pLookIn->text().contains(QStringLiteral("Look in")), qPrintable(pLookIn->text()));
    auto* pName = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    QVERIFY(pName);
    QCOMPARE(pName->text(), QStringLiteral("&Имя файла:"));
    app.GetMainFrame()->close();
}

// The system's own text in a message is Russian as well: a port that is not there.
void CLocaleTest::systemErrorsSpeakRussian() {
    PortSettings missing = CViewRig::VirtualPortSettings();
    missing.strPort = "/nonexistent/ttyRN52";
    CViewRig rig({}, missing);
    QVERIFY(rig.Start());
    QTRY_VERIFY_WITH_TIMEOUT(rig.Services().CountBoxes("<" + missing.strPort + ">") >= 1, 5000);
    const std::string strBox = rig.Services().LastBoxText();
    QVERIFY2(strBox.find("Нет такого файла или каталога") != std::string::npos, strBox.c_str());
}

QTEST_MAIN(CLocaleTest)
#include "LocaleTest.moc"
