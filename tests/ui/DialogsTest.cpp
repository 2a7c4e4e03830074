// The dialogs by themselves: the port dialog's checks and port matching, the
// password dialog, the progress window, the search dialog's cancel, and the
// dialog builder (ids as objectNames, dialog units).
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>

#include "UiTestKit.h"
#include "document/LastSettings.h"
#include "res/DialogBuilder.h"
#include "res/ids.h"
#include "ui/dialogs/DlgCustPort.h"
#include "ui/dialogs/DlgDetect.h"
#include "ui/dialogs/DlgPassword.h"
#include "ui/dialogs/DlgScanNet.h"
#include "ui/view/ProgressDlg.h"

namespace {

// Returns three device names in a fixed order: "/dev/ttyS10" comes before "/dev/ttyS1" and begins
// with it, so a match by prefix would land on the wrong entry first. The matching rows depend on
// this order, and the "no name" row expects its first entry.
QStringList Ports() {
    return {QStringLiteral("/dev/ttyS10"), QStringLiteral("/dev/ttyS1"),
            QStringLiteral("/dev/ttyUSB0")};
}

} // namespace

// QtTest runs each private slot as a test; a slot ending in _data fills rows for the slot of the
// same base name, which reads them with QFETCH.
class CDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void builderNamesControlsByIdAndConvertsUnits();
    void portDialogChecks_data();
    void portDialogChecks();
    void portDialogPortMatching_data();
    void portDialogPortMatching();
    void portDialogPortPaths_data();
    void portDialogPortPaths();
    void portDialogRoundTrip();
    void portFieldShowsADeviceNameWhole();
    void portDialogNetworkAddress_data();
    void portDialogNetworkAddress();
    void passwordDialog();
    void progressWindow();
    void searchCancelledBeforeStart();
    void detectFindsAppliesAndConnects();
    void detectCancelledKeepsTheSettings();
};

// Builds each listed template into a bare host widget and checks the host's size, and each
// control's position and width, against the CDluMetrics that BuildDialog returns for that
// template.
void CDialogsTest::builderNamesControlsByIdAndConvertsUnits() {
    for (int nId :
         {IDD_ABOUTBOX, IDD_CFGRN52_FORM, IDD_PASSWORD, IDD_PROGRESS, IDD_CUSTPORT, IDD_SCANNET}) {
        // QVERIFY ends the test when no template is found, so the dereference below never sees a
        // null pointer.
        const tagDLG_TEMPLATE* pTmpl = FindDialogTemplate(nId);
        QVERIFY(pTmpl);
        QWidget host;
        const CDluMetrics m = res::BuildDialog(*pTmpl, &host);
        QCOMPARE(host.size(), QSize(m.X(pTmpl->cx), m.Y(pTmpl->cy)));
        for (const tagDLG_ITEM& item : pTmpl->items) {
            // Static texts all share IDC_STATIC and icons are skipped, so only controls with an id
            // of their own are looked up through res::Item.
            if (item.nId == IDC_STATIC || item.nKind == kItemIcon)
                continue;
            QWidget* p = res::Item(&host, item.nId);
            // The failure text gives the control id and then the dialog id, so a missing control
            // can be traced to its template.
            QVERIFY2(p, qPrintable(QStringLiteral("%1 in %2").arg(item.nId).arg(nId)));
            QCOMPARE(p->pos(), QPoint(m.X(item.x), m.Y(item.y)));
            QCOMPARE(p->width(), m.X(item.cx));
            // Every control lies inside its dialog.
            QVERIFY(host.rect().contains(p->geometry()));
        }
    }
    // x = dlu * average width / 4, y = dlu * height / 8.
    const CDluMetrics m(res::DialogFont(8));
    // Traced: X(8) = 8 * avg / 4 = 2 * avg and Y(16) = 16 * h / 8 = 2 * h. Both divisions are
    // exact, so no rounding can hide an error.
    QCOMPARE(m.X(8), 2 * m.AvgWidth());
    QCOMPARE(m.Y(16), 2 * m.Height());
}

// One row per case: the protocol radio to click, the index in the data-bits combo, the typed
// address, the index in the address-length combo, the expected warning, and the control that must
// hold focus after the warning.
void CDialogsTest::portDialogChecks_data() {
    QTest::addColumn<int>("nProtocolId");
    QTest::addColumn<int>("nDataBits");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("nAddrLen");
    QTest::addColumn<QString>("message"); // empty: accepted
    QTest::addColumn<int>("nFocusId");
    const QString rtu7 =
        QStringLiteral("Протокол Modbus RTU не может работать при 7 битах данных!");
    const QString zero = QStringLiteral("Адрес устройства должен быть больше 0!");
    const QString r8 = QStringLiteral(
        "Адрес устройства должен быть в пределах 1 ... 255\nпри длине сетевого адреса равной 8!");
    const QString r11 = QStringLiteral(
        "Адрес устройства должен быть в пределах 1 ... 2047\nпри длине сетевого адреса равной 11!");
    // Index 0 of the data-bits combo is the 7-bit choice, going by the row names. Only RTU refuses
    // it, and focus then goes to the data-bits combo; ASCII and Virs accept it.
    QTest::newRow("rtu 7 bits") << IDC_PROT_RTU << 0 << "16" << 0 << rtu7 << IDC_DATA_BITS;
    QTest::newRow("ascii 7 bits") << IDC_PROT_ASCII << 0 << "16" << 0 << QString() << 0;
    QTest::newRow("virs 7 bits") << IDC_PROT_VIRS << 0 << "16" << 0 << QString() << 0;
    // Limits for Virs: 0 is refused; with address-length index 0 (8 bits), 255 passes and 256
    // fails; with index 1 (11 bits), 256 and 2047 pass and 2048 fails.
    QTest::newRow("address 0") << IDC_PROT_VIRS << 1 << "0" << 0 << zero << IDC_ADDRESS;
    QTest::newRow("255 8-bit") << IDC_PROT_VIRS << 1 << "255" << 0 << QString() << 0;
    QTest::newRow("256 8-bit") << IDC_PROT_VIRS << 1 << "256" << 0 << r8 << IDC_ADDRESS;
    QTest::newRow("256 11-bit") << IDC_PROT_VIRS << 1 << "256" << 1 << QString() << 0;
    QTest::newRow("2047 11-bit") << IDC_PROT_VIRS << 1 << "2047" << 1 << QString() << 0;
    QTest::newRow("2048 11-bit") << IDC_PROT_VIRS << 1 << "2048" << 1 << r11 << IDC_ADDRESS;
    // A Modbus frame has one address byte, whatever the address length says.
    const QString modbus = QString::fromUtf8(kModbusAddressText);
    // For both Modbus protocols 255 is the top whatever the length index says, so RTU 256 with 11
    // bits and ASCII 300 with 8 bits both get the same text.
    QTest::newRow("rtu 255") << IDC_PROT_RTU << 1 << "255" << 1 << QString() << 0;
    QTest::newRow("rtu 256 11-bit") << IDC_PROT_RTU << 1 << "256" << 1 << modbus << IDC_ADDRESS;
    QTest::newRow("ascii 300 8-bit") << IDC_PROT_ASCII << 1 << "300" << 0 << modbus << IDC_ADDRESS;
    // An empty field is refused as not a whole number, and focus goes back to the address.
    QTest::newRow("empty") << IDC_PROT_RTU << 1 << "" << 0 << QStringLiteral("Введите целое число.")
                           << IDC_ADDRESS;
}

// Drives the dialog with real clicks and key clicks, then checks either acceptance or the single
// warning, the focus and the kept text.
void CDialogsTest::portDialogChecks() {
    QFETCH(int, nProtocolId);
    QFETCH(int, nDataBits);
    QFETCH(QString, address);
    QFETCH(int, nAddrLen);
    QFETCH(QString, message);
    QFETCH(int, nFocusId);

    CFakeServices services;
    CDlgCustPort dlg(services);
    dlg.SetPortList(Ports());
    dlg.SetSettings(CViewRig::VirtualPortSettings());
    dlg.show();
    // The focus check at the end needs a dialog that is really shown; without this wait,
    // focusWidget could still be null.
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    Get<QRadioButton>(&dlg, nProtocolId)->click();
    Get<QComboBox>(&dlg, IDC_DATA_BITS)->setCurrentIndex(nDataBits);
    Get<QComboBox>(&dlg, IDC_ADDR_LEN)->setCurrentIndex(nAddrLen);
    auto* pAddress = Get<QLineEdit>(&dlg, IDC_ADDRESS);
    // SetSettings has already filled the field and keyClicks appends, so the field is cleared
    // first.
    pAddress->clear();
    QTest::keyClicks(pAddress, address);
    Get<QPushButton>(&dlg, IDOK)->click();
    // Empty expected message: the fake services record no box, the result is Accepted and
    // m_nAddress holds the typed number, for example 2047.
    if (message.isEmpty()) {
        QVERIFY(services.boxes.empty());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.m_nAddress, address.toInt());
        return;
    }
    // Refused: exactly one warning box, and OK does not close the dialog.
    QCOMPARE(services.boxes.size(), size_t(1));
    QCOMPARE(QString::fromStdString(services.boxes[0].strText), message);
    QVERIFY(services.boxes[0].eIcon == EMsgIcon::Warning);
    QVERIFY(dlg.isVisible());
    QCOMPARE(QApplication::focusWidget(), res::Item(&dlg, nFocusId));
    // The field keeps what the user typed.
    QCOMPARE(pAddress->text(), address);
}

void CDialogsTest::portDialogPortMatching_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("selected");
    // The stored name "/dev/ttyS1" must select its exact entry, not "/dev/ttyS10", which comes
    // first and begins with it.
    QTest::newRow("exact after a longer one") << "/dev/ttyS1"
                                              << "/dev/ttyS1";
    // The port in use is shown as it is, never completed to another one.
    QTest::newRow("a prefix of a listed port") << "/dev/ttyUS"
                                               << "/dev/ttyUS";
    QTest::newRow("not listed") << "/dev/pts/7"
                                << "/dev/pts/7";
    // An empty stored name falls back to the first entry of the list, "/dev/ttyS10".
    QTest::newRow("no name: the first port") << ""
                                             << "/dev/ttyS10";
}

// Checks the combo's text after SetSettings, that every system port can still be found, and that
// OK hands back the shown text in m_strPort.
void CDialogsTest::portDialogPortMatching() {
    QFETCH(QString, name);
    QFETCH(QString, selected);
    CFakeServices services;
    CDlgCustPort dlg(services);
    dlg.SetPortList(Ports());
    PortSettings s = CViewRig::VirtualPortSettings();
    s.strPort = name.toStdString();
    dlg.SetSettings(s);
    dlg.show();
    auto* pPort = Get<QComboBox>(&dlg, IDC_PORT);
    QCOMPARE(pPort->currentText(), selected);
    // The system's ports stay in the list beside the one in use.
    for (const QString& port : Ports())
        QVERIFY(pPort->findText(port) >= 0);
    Get<QPushButton>(&dlg, IDOK)->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_strPort, selected);
}

void CDialogsTest::portDialogPortPaths_data() {
    // The LINK and FILE markers are swapped for real paths inside a temporary directory, because
    // those paths exist only once the test runs.
    QTest::addColumn<QString>("port");    // typed; "LINK" stands for a link to a character device
    QTest::addColumn<QString>("message"); // empty: accepted
    const QString forms =
        QStringLiteral("Неверное имя порта.\nДопустимые формы:\n/dev/ИМЯ или путь к устройству\n"
                       "tcp://ХОСТ:ПОРТ\nrfc2217://ХОСТ:ПОРТ\nmbtcp://ХОСТ:ПОРТ");
    QTest::newRow("a link to a device outside /dev") << "LINK" << QString();
    QTest::newRow("a plain file") << "FILE" << forms;
    QTest::newRow("a missing path") << "/tmp/no-such-port-here" << forms;
    QTest::newRow("empty") << ""
                           << QStringLiteral(
                                  "Не выбран порт.\nВыберите порт в списке или введите его имя.");
}

// Builds a symbolic link to /dev/null, which is a character device outside /dev's naming, plus an
// empty regular file. It then types the row's port into the combo's editable field.
void CDialogsTest::portDialogPortPaths() {
    QFETCH(QString, port);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A counter's pty is often reached through a link such as /tmp/rn52.
    const QString strLink = dir.filePath(QStringLiteral("rn52"));
    // On Unix QFile::link makes a symbolic link, so the typed path resolves to a character device.
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), strLink));
    const QString strFile = dir.filePath(QStringLiteral("plain"));
    QFile plain(strFile);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    if (port == QLatin1String("LINK"))
        port = strLink;
    else if (port == QLatin1String("FILE"))
        port = strFile;

    CFakeServices services;
    CDlgCustPort dlg(services);
    dlg.SetPortList(Ports());
    dlg.SetSettings(CViewRig::VirtualPortSettings());
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    auto* pPort = Get<QComboBox>(&dlg, IDC_PORT);
    // The combo is editable and already shows a port; clearing it makes the typed text replace
    // that port rather than add to it.
    pPort->lineEdit()->clear();
    QTest::keyClicks(pPort->lineEdit(), port);
    Get<QPushButton>(&dlg, IDOK)->click();
    if (message.isEmpty()) {
        // If a box did appear, its text becomes the failure message.
        QVERIFY2(services.boxes.empty(), services.LastBoxText().c_str());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.m_strPort, port);
        // Opened again on that port, the dialog shows it.
        CDlgCustPort again(services);
        again.SetPortList(Ports());
        PortSettings s;
        dlg.GetSettings(s);
        again.SetSettings(s);
        again.show();
        QCOMPARE(Get<QComboBox>(&again, IDC_PORT)->currentText(), port);
        return;
    }
    // Refused: one box with the expected text, the dialog stays open and the combo keeps the typed
    // path.
    QCOMPARE(services.boxes.size(), size_t(1));
    QCOMPARE(QString::fromStdString(services.boxes[0].strText), message);
    QVERIFY(dlg.isVisible());
    QCOMPARE(pPort->currentText(), port);
}

// A converter's stable name under /dev/serial/by-id shows whole in the port
// field; a longer one scrolls in it, and its tooltip and the list show it all.
void CDialogsTest::portFieldShowsADeviceNameWhole() {
    const QString strById =
        QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    // Adds 80 'x' characters after the prefix, making a name wider than the field.
    const QString strLonger =
        QStringLiteral("/dev/serial/by-path/") + QString(80, QLatin1Char('x'));
    CFakeServices services;
    CDlgCustPort dlg(services);
    // Appends to the temporary list returned by Ports(), so the dialog gets four entries with the
    // long name last.
    dlg.SetPortList(Ports() << strLonger);
    PortSettings s = GetDefaultPortSettings();
    s.strPort = strById.toStdString();
    dlg.SetSettings(s);
    dlg.show();
    auto* pPort = Get<QComboBox>(&dlg, IDC_PORT);
    QLineEdit* pEdit = pPort->lineEdit();
    QCOMPARE(pPort->currentText(), strById);
    QCOMPARE(pPort->toolTip(), strById);
    // The text's room: the field less its frame and margins.
    const int nRoom = pEdit->contentsRect().width() - pEdit->textMargins().left() -
                      pEdit->textMargins().right() - 4;
    const int nNeed = pEdit->fontMetrics().horizontalAdvance(strById);
    // The failure text reads "room px for need px".
    QVERIFY2(nNeed <= nRoom, qPrintable(QStringLiteral("%1 px for %2 px").arg(nRoom).arg(nNeed)));
    // Every other control of the port's group keeps clear of the field.
    for (int nId : {IDC_BAUD, IDC_DATA_BITS, IDC_PARITY, IDC_STOP_BITS, IDC_NET_NOTE,
                    IDC_NET_WAIT_LABEL, IDC_NET_WAIT, IDOK, IDCANCEL})
        QVERIFY2(!res::Item(&dlg, nId)->geometry().intersects(pPort->geometry()),
                 qPrintable(QString::number(nId)));
    // A name longer than the field (which scrolls): the tooltip and the list show it whole.
    pPort->setCurrentIndex(pPort->findText(strLonger));
    QCOMPARE(pPort->toolTip(), strLonger);
    // The popup list's minimum width covers the long name's advance, so the list shows it uncut.
    QVERIFY(pPort->view()->minimumWidth() >=
            pPort->view()->fontMetrics().horizontalAdvance(strLonger));
}

void CDialogsTest::portDialogNetworkAddress_data() {
    QTest::addColumn<QString>("port"); // typed into the port list
    QTest::addColumn<int>("nProtocolId");
    QTest::addColumn<QString>("netWait");
    QTest::addColumn<QString>("message"); // empty: accepted
    QTest::addColumn<int>("nFocusId");
    // True means the note is shown and the baud and stop-bit combos are disabled; the rows set it
    // for tcp and mbtcp names, not for rfc2217 or device names.
    QTest::addColumn<bool>("bServerLine"); // line settings left to the server
    const QString forms =
        QStringLiteral("Неверное имя порта.\nДопустимые формы:\n/dev/ИМЯ или путь к "
                       "устройству\ntcp://ХОСТ:ПОРТ\nrfc2217://ХОСТ:ПОРТ\nmbtcp://ХОСТ:ПОРТ");
    const QString virs = QStringLiteral(
        "Протокол Вирс не передается через Modbus TCP.\nВыберите ModBus RTU или ModBus ASCII.");
    const QString wait = QStringLiteral("Ожидание сети: введите целое число от 0 до 60000.");
    // Wait limits: 0, 300 and 60000 pass; 60001 and an empty field fail with focus on the wait
    // field.
    QTest::newRow("tcp") << "tcp://192.168.1.20:4001" << IDC_PROT_RTU << "300" << QString() << 0
                         << true;
    QTest::newRow("rfc2217 sets the line")
        << "rfc2217://gw-1:2217" << IDC_PROT_VIRS << "0" << QString() << 0 << false;
    QTest::newRow("mbtcp ascii") << "mbtcp://[fe80::1]:502" << IDC_PROT_ASCII << "60000"
                                 << QString() << 0 << true;
    // mbtcp with Virs is refused, and focus goes to the Virs radio so the user can change the
    // protocol.
    QTest::newRow("mbtcp with virs")
        << "mbtcp://gw:502" << IDC_PROT_VIRS << "200" << virs << IDC_PROT_VIRS << true;
    QTest::newRow("no port number")
        << "tcp://gw" << IDC_PROT_RTU << "200" << forms << IDC_PORT << true;
    QTest::newRow("a foreign name")
        << "COM1" << IDC_PROT_RTU << "200" << forms << IDC_PORT << false;
    QTest::newRow("wait beyond a minute")
        << "tcp://gw:1" << IDC_PROT_RTU << "60001" << wait << IDC_NET_WAIT << true;
    QTest::newRow("wait not a number")
        << "rfc2217://gw:1" << IDC_PROT_RTU << "" << wait << IDC_NET_WAIT << false;
    // A device path hides the wait field, so the "x" typed there is never checked and the dialog
    // accepts.
    QTest::newRow("a device path typed")
        << "/dev/ttyUSB7" << IDC_PROT_RTU << "x" << QString() << 0 << false;
}

void CDialogsTest::portDialogNetworkAddress() {
    QFETCH(QString, port);
    QFETCH(int, nProtocolId);
    QFETCH(QString, netWait);
    QFETCH(QString, message);
    QFETCH(int, nFocusId);
    QFETCH(bool, bServerLine);

    CFakeServices services;
    CDlgCustPort dlg(services);
    dlg.SetPortList(Ports());
    dlg.SetSettings(CViewRig::VirtualPortSettings());
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // The virtual-port settings name a device, so before any typing the wait field is hidden.
    QVERIFY2(!res::Item(&dlg, IDC_NET_WAIT)->isVisible(), "a device port has no network wait");
    Get<QRadioButton>(&dlg, nProtocolId)->click();
    auto* pPort = Get<QComboBox>(&dlg, IDC_PORT);
    pPort->lineEdit()->clear();
    QTest::keyClicks(pPort->lineEdit(), port);
    // Any name containing "://" counts as a network address. The checks below run before OK, so
    // the dialog must update the visibility and enablement while the user types.
    const bool bNet = port.contains(QStringLiteral("://"));
    QCOMPARE(res::Item(&dlg, IDC_NET_WAIT)->isVisible(), bNet);
    QCOMPARE(res::Item(&dlg, IDC_NET_NOTE)->isVisible(), bServerLine);
    QCOMPARE(res::Item(&dlg, IDC_BAUD)->isEnabled(), !bServerLine);
    QCOMPARE(res::Item(&dlg, IDC_STOP_BITS)->isEnabled(), !bServerLine);
    auto* pWait = Get<QLineEdit>(&dlg, IDC_NET_WAIT);
    // The text is set directly, with no key events.
    pWait->setText(netWait);
    Get<QPushButton>(&dlg, IDOK)->click();
    if (message.isEmpty()) {
        QVERIFY2(services.boxes.empty(), services.LastBoxText().c_str());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        PortSettings back;
        dlg.GetSettings(back);
        QCOMPARE(QString::fromStdString(back.strPort), port);
        // wNetWait is read back only for network names; for the device row the "x" is never
        // parsed.
        if (bNet)
            QCOMPARE(back.wNetWait, uint16_t(netWait.toInt()));
        return;
    }
    QCOMPARE(services.boxes.size(), size_t(1));
    QCOMPARE(QString::fromStdString(services.boxes[0].strText), message);
    QVERIFY(dlg.isVisible());
    QWidget* pFocus = QApplication::focusWidget();
    // For port rows, focus may land on the combo itself or on its inner line edit; either counts.
    QVERIFY(pFocus == res::Item(&dlg, nFocusId) ||
            (nFocusId == IDC_PORT && pFocus == pPort->lineEdit()));
    QCOMPARE(pPort->currentText(), port); // the typed name stays
}

// Settings go into the dialog, the controls show them, the address spin is stepped, and
// GetSettings after OK returns the same values with only the address changed.
void CDialogsTest::portDialogRoundTrip() {
    CFakeServices services;
    CDlgCustPort dlg(services);
    dlg.SetPortList(Ports());
    PortSettings s;
    s.nProtocol = 1;
    s.wAddress = 300;
    s.wAddrLen = 1;
    s.strPort = "/dev/ttyUSB0";
    s.wBaudIndex = 8;
    s.wDataBits = 0;
    s.wStopBits = 1;
    s.wParity = 2;
    dlg.SetSettings(s);
    dlg.show();
    // Mapping shown by these checks: nProtocol 1 is the ASCII radio, baud index 8 is "115200",
    // parity 2 is "Нечет", and address-length index 1 is "11 бит".
    QVERIFY(Get<QRadioButton>(&dlg, IDC_PROT_ASCII)->isChecked());
    QCOMPARE(Get<QComboBox>(&dlg, IDC_BAUD)->currentText(), QStringLiteral("115200"));
    QCOMPARE(Get<QComboBox>(&dlg, IDC_PARITY)->currentText(), QStringLiteral("Нечет"));
    QCOMPARE(Get<QComboBox>(&dlg, IDC_ADDR_LEN)->currentText(), QStringLiteral("11 бит"));
    // Four characters fit the 11-bit top, "2047".
    QCOMPARE(Get<QLineEdit>(&dlg, IDC_ADDRESS)->maxLength(), 4);
    // The spin stops at 2047 and writes plain digits.
    auto* pSpin = Get<CSpinButtonCtrl>(&dlg, IDC_ADDRESS_SPIN);
    Get<QLineEdit>(&dlg, IDC_ADDRESS)->setText(QStringLiteral("2046"));
    // 2046 + 1 gives 2047; the second step stays at 2047 because the spin stops there.
    pSpin->Step(+1);
    pSpin->Step(+1);
    QCOMPARE(Get<QLineEdit>(&dlg, IDC_ADDRESS)->text(), QStringLiteral("2047"));
    Get<QPushButton>(&dlg, IDOK)->click();
    // The result of the OK click is not checked here; the values read back are.
    PortSettings back;
    dlg.GetSettings(back);
    QCOMPARE(back.nProtocol, 1);
    QCOMPARE(back.wAddress, uint16_t(2047));
    QCOMPARE(back.strPort, s.strPort);
    QCOMPARE(back.wBaudIndex, uint16_t(8));
    QCOMPARE(back.wDataBits, uint16_t(0));
    QCOMPARE(back.wStopBits, uint16_t(1));
    QCOMPARE(back.wParity, uint16_t(2));
    QCOMPARE(back.wAddrLen, uint16_t(1));
}

void CDialogsTest::passwordDialog() {
    CFakeServices services;
    CDlgPassword dlg(services);
    dlg.m_strCaption = QStringLiteral("Ввод текущего пароля");
    dlg.show();
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Ввод текущего пароля"));
    // Field() gives the dialog's own line edit, so the test types straight into it.
    QLineEdit* pField = dlg.Field();
    QCOMPARE(pField->echoMode(), QLineEdit::Password);
    pField->clear();
    // "a1b23": the letters are dropped and "123" is left. "45" then adds only the 4, because four
    // digits are the limit.
    QTest::keyClicks(pField, QStringLiteral("a1b23"));
    QCOMPARE(pField->text(), QStringLiteral("123")); // letters do nothing
    QTest::keyClicks(pField, QStringLiteral("45"));
    QCOMPARE(pField->text(), QStringLiteral("1234")); // a fifth digit is refused
    // Empty: the message, and the dialog stays open.
    pField->clear();
    // accept() is called directly with an empty field: one message box, the dialog stays visible
    // and m_dwPassword stays 0.
    dlg.accept();
    QCOMPARE(services.boxes.size(), size_t(1));
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.m_dwPassword, 0u);
    // Leading zeros do not count.
    QTest::keyClicks(pField, QStringLiteral("0042"));
    dlg.accept();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_dwPassword, 42u);
    // Opening the same dialog again shows the number entered last.
    dlg.show();
    QCOMPARE(pField->text(), QStringLiteral("42"));
    // reject() leaves the stored 42 as it was.
    dlg.reject();
    QCOMPARE(dlg.m_dwPassword, 42u);

    // Through the services: Cancel leaves the caller's value alone.
    uint32_t dwValue = 77;
    // The onDialog hook replaces running the dialog: it shows the dialog and reports Rejected, as
    // if Cancel was pressed.
    services.onDialog = [](QDialog& d) {
        d.show();
        return int(QDialog::Rejected);
    };
    // Calling CUiServices::AskPassword by its full name runs the base implementation even if the
    // fake overrides it; it returns false and dwValue keeps 77.
    QVERIFY(!services.CUiServices::AskPassword("Ввод пароля", dwValue));
    QCOMPARE(dwValue, 77u);
}

void CDialogsTest::progressWindow() {
    QWidget owner;
    owner.show();
    CProgressDlg dlg;
    dlg.SetOwner(&owner);
    // While the window is open the owner is disabled; Close enables it again.
    QVERIFY(dlg.Open());
    QVERIFY(!owner.isEnabled());
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Подождите..."));
    auto* pPercent = Get<QLabel>(&dlg, IDC_PROGRESS_PERCENT);
    auto* pBar = Get<QProgressBar>(&dlg, IDC_PROGRESS_BAR);
    dlg.SetMessage("Идет чтение параметров из устройства...");
    // Range 24 with step 1: 12 steps give value 12, and 12 / 24 shows "50%"; 12 more give 24,
    // shown as "100%".
    dlg.SetRange(24);
    dlg.SetPos(0);
    dlg.SetStep(1);
    for (int i = 0; i < 12; ++i)
        dlg.Step();
    QCOMPARE(pBar->value(), 12);
    QCOMPARE(pPercent->text(), QStringLiteral("50%"));
    for (int i = 0; i < 12; ++i)
        dlg.Step();
    QCOMPARE(pBar->maximum(), 24);
    QCOMPARE(pPercent->text(), QStringLiteral("100%"));
    QCOMPARE(Get<QLabel>(&dlg, IDC_PROGRESS_TEXT)->text(),
             QStringLiteral("Идет чтение параметров из устройства..."));
    dlg.Close();
    QVERIFY(owner.isEnabled());
    QVERIFY(!dlg.isVisible());
    // A second Close on a closed window must not disable the owner again or change anything else.
    dlg.Close(); // a closed window: nothing
    QVERIFY(owner.isEnabled());
}

void CDialogsTest::searchCancelledBeforeStart() {
    // The simulated counter answers at address 3, which the test later expects the device address
    // to return to.
    CViewRig rig([](CSimCounter& c) { c.SetParameter("Addr", 3); });
    QVERIFY(rig.Start());
    rig.Ops().StopWorkers();
    // The address in use before the dialog, for comparing after Cancel.
    const uint16_t wAddress = rig.Ops().GetDeviceAddress();
    {
        CDlgScanNet dlg(rig.Ops(), 0);
        dlg.show();
        QCOMPARE(Get<QLabel>(&dlg, IDC_SCAN_TITLE)->text(),
                 QStringLiteral("Поиск устройства РН52..."));
        QCOMPARE(Get<QProgressBar>(&dlg, IDC_SCAN_PROGRESS)->maximum(), 2302);
        // While the search dialog is open the device address reads 1.
        QCOMPARE(rig.Ops().GetDeviceAddress(), uint16_t(1));
        Get<QPushButton>(&dlg, IDCANCEL)->click();
        QVERIFY(!dlg.isVisible());
    }
    // CountBoxes counts boxes by their text: exactly one cancel notice and no "не обнаружено" box.
    QCOMPARE(rig.Services().CountBoxes("Поиск устройства отменен."), 1);
    QCOMPARE(rig.Services().CountBoxes("не обнаружено"), 0);
    QCOMPARE(rig.Ops().GetDeviceAddress(), wAddress);
}

namespace {

// Ticks only the given rates and sets the address range.
void Narrow(CDlgDetect& dlg, std::initializer_list<int> bauds, int nFrom, int nTo) {
    // The nine baud checkboxes have consecutive ids starting at IDC_DETECT_BAUD_FIRST. Index i is
    // ticked only when it is in bauds, so {2, 4} ticks the third and fifth.
    for (int i = 0; i < 9; ++i)
        Get<QCheckBox>(&dlg, IDC_DETECT_BAUD_FIRST + i)
            ->setChecked(std::find(bauds.begin(), bauds.end(), i) != bauds.end());
    // The From and To spins bound the addresses tried, for example 30 to 40.
    Get<QSpinBox>(&dlg, IDC_DETECT_FROM)->setValue(nFrom);
    Get<QSpinBox>(&dlg, IDC_DETECT_TO)->setValue(nTo);
}

} // namespace

// Through the window's command: the counter sits at 19200 8E1, address 33,
// the window at the factory settings; the dialog finds it, "Применить" moves
// the port settings there and the window connects.
void CDialogsTest::detectFindsAppliesAndConnects() {
    CViewRig rig([](CSimCounter& c) {
        c.SetParameter("bPS", 4);
        c.SetParameter("PrtY", 1);
        c.SetParameter("Addr", 33);
        c.SetParameter("rS.dL", 0);
    });
    QVERIFY(rig.Start());
    QVERIFY(!rig.Ops().IsConnected());
    // The command is enabled while not connected; the last line checks that it turns off once
    // connected.
    QVERIFY(rig.View().IsCommandEnabled(ID_DETECT_LINK));
    QString strFound;
    bool bSawProgress = false;
    // OnCommand opens the detect dialog through the services, and this hook drives it; the hook's
    // return value is the result the command sees.
    rig.Services().onDialog = [&](QDialog& d) {
        // A reference dynamic_cast throws std::bad_cast if the opened dialog is of another type.
        auto& dlg = dynamic_cast<CDlgDetect&>(d);
        Narrow(dlg, {2, 4}, 30, 40);
        Get<QPushButton>(&dlg, IDC_DETECT_START)->click();
        // qWaitFor keeps processing events and polls until the search stops or 60000 ms pass. Each
        // poll also notes whether the probe label ever mentioned "адрес", which shows progress was
        // displayed while it ran.
        const bool bDone = QTest::qWaitFor(
            [&] {
                bSawProgress |= Get<QLabel>(&dlg, IDC_DETECT_PROBE)->text().contains("адрес");
                return !dlg.IsRunning();
            },
            60000);
        // On timeout, or when nothing was found so Apply stays disabled, the hook returns
        // Rejected; the assertions after OnCommand then fail.
        if (!bDone)
            return int(QDialog::Rejected);
        strFound = Get<QLabel>(&dlg, IDC_DETECT_RESULT)->text();
        if (!Get<QPushButton>(&dlg, IDC_DETECT_APPLY)->isEnabled())
            return int(QDialog::Rejected);
        Get<QPushButton>(&dlg, IDC_DETECT_APPLY)->click();
        return dlg.result();
    };
    QVERIFY(rig.View().OnCommand(ID_DETECT_LINK));
    QVERIFY(bSawProgress);
    QVERIFY2(strFound.contains(QStringLiteral("Скорость: 19200 бит/с")), qPrintable(strFound));
    QVERIFY(strFound.contains(QStringLiteral("Четность: Чет")));
    QVERIFY(strFound.contains(QStringLiteral("Адрес: 33")));
    QVERIFY(strFound.contains(QStringLiteral("Устройство: RN52")));
    QVERIFY(strFound.contains(QStringLiteral("Версия ПО: 1.00")));
    QVERIFY(rig.Ops().IsConnected());
    const PortSettings ps = rig.Ops().GetPortSettings();
    // Baud index 4 is one of the two indices Narrow ticked and matches the 19200 in the result
    // text; parity 1 matches "Чет".
    QCOMPARE(ps.wBaudIndex, uint16_t(4));
    QCOMPARE(ps.wParity, uint16_t(1));
    QCOMPARE(ps.wAddress, uint16_t(33));
    // Only the line settings change; the port name stays the simulated virtual port.
    QCOMPARE(ps.strPort, std::string(kSimVirtualPortName));
    QVERIFY(!rig.View().IsCommandEnabled(ID_DETECT_LINK)); // connected now
}

// "Отмена" during the search stops it and keeps the dialog; the window kept
// handling events meanwhile; closing leaves the port settings as they were.
void CDialogsTest::detectCancelledKeepsTheSettings() {
    // Address 200, to tell the restored settings apart from anything the search might leave
    // behind.
    CViewRig rig([](CSimCounter& c) { c.SetParameter("Addr", 200); });
    QVERIFY(rig.Start());
    const PortSettings before = rig.Ops().GetPortSettings();
    rig.Ops().StopWorkers();
    {
        CDlgDetect dlg(rig.Ops());
        dlg.show();
        // nothing ticked, nothing to try
        for (int i = 0; i < 3; ++i)
            Get<QCheckBox>(&dlg, IDC_DETECT_PROTOCOL_FIRST + i)->setChecked(false);
        Get<QPushButton>(&dlg, IDC_DETECT_START)->click();
        QVERIFY(!dlg.IsRunning());
        QVERIFY(Get<QLabel>(&dlg, IDC_DETECT_PROBE)->text().startsWith(QStringLiteral("Нечего")));
        // Ticking the second protocol gives the search something to try, so Start now runs.
        Get<QCheckBox>(&dlg, IDC_DETECT_PROTOCOL_FIRST + 1)->setChecked(true);
        Get<QPushButton>(&dlg, IDC_DETECT_START)->click();
        QVERIFY(dlg.IsRunning());
        auto* pBar = Get<QProgressBar>(&dlg, IDC_DETECT_PROGRESS);
        // Waits up to 20 s for at least five probes, proving the window kept handling events; by
        // then the remaining-time label shows "осталось".
        QVERIFY(QTest::qWaitFor([&] { return pBar->value() >= 5; }, 20000));
        QVERIFY(Get<QLabel>(&dlg, IDC_DETECT_LEFT)->text().contains(QStringLiteral("осталось")));
        // The first Cancel during a search only stops it: the dialog stays, Apply is disabled and
        // Start is enabled. The second Cancel closes the dialog.
        Get<QPushButton>(&dlg, IDCANCEL)->click();
        QVERIFY(!dlg.IsRunning());
        QVERIFY(dlg.isVisible());
        QCOMPARE(Get<QLabel>(&dlg, IDC_DETECT_PROBE)->text(), QStringLiteral("Поиск прерван."));
        QVERIFY(!Get<QPushButton>(&dlg, IDC_DETECT_APPLY)->isEnabled());
        QVERIFY(Get<QPushButton>(&dlg, IDC_DETECT_START)->isEnabled());
        Get<QPushButton>(&dlg, IDCANCEL)->click();
        QVERIFY(!dlg.isVisible());
        // closing during a search ends it as well
        CDlgDetect again(rig.Ops());
        again.show();
        Get<QPushButton>(&again, IDC_DETECT_START)->click();
        // reject() while searching must also stop the search.
        again.reject();
        QVERIFY(!again.IsRunning());
    }
    // After both dialogs are gone, the address, baud index and protocol match the values from
    // before, as does the protocol object itself.
    const PortSettings after = rig.Ops().GetPortSettings();
    QCOMPARE(after.wAddress, before.wAddress);
    QCOMPARE(after.wBaudIndex, before.wBaudIndex);
    QCOMPARE(after.nProtocol, before.nProtocol);
    QCOMPARE(rig.Ops().GetProtocol().GetProtocol(), before.nProtocol);
}

// QTEST_MAIN supplies main, creating the application and running every slot. The moc include is
// needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(CDialogsTest)
#include "DialogsTest.moc"
