/*
 * Edits port and protocol settings held in plain int and string members, which SetSettings and
 * GetSettings copy to and from a PortSettings. The controls are built from a resource and filled
 * only on first show: OnInitDialog fills the lists, then PutValues writes the members into the
 * controls. The port box is editable, and each change of its text runs UpdateNetControls to show
 * or disable the controls that depend on a network port. accept reads every control back into the
 * members, then runs its checks; only when all pass does the dialog close with OK.
 */
#include "ui/dialogs/DlgCustPort.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "model/NetAddress.h"
#include "model/PortCheck.h"
#include "res/DialogBuilder.h"
#include "res/ids.h"

namespace {
// The position in this list is the stored baud index (wBaudIndex), so its nine entries give
// indices 0..8; for example index 2 is "9600".
const char* const kBauds[] = {"2400",  "4800",  "9600",  "14400", "19200",
                              "28800", "38400", "57600", "115200"};
const char* const kDataBits[] = {"7", "8"};
const char* const kParities[] = {"Нет", "Чет", "Нечет"};
const char* const kStopBits[] = {"1", "2"};
const char* const kAddrLens[] = {"8 бит", "11 бит"};

// Clears first, so filling the same box again does not double its items; N is deduced from the
// array, so each list takes its own length.
template <size_t N> void Fill(QComboBox* pBox, const char* const (&items)[N]) {
    pBox->clear();
    for (const char* sz : items)
        pBox->addItem(QString::fromUtf8(sz));
}

// An item at the index, or no selection for an index outside the list.
void SelectIndex(QComboBox* pBox, int nIndex) {
    // For example, a stored parity index of 5 in the three-item list leaves no selection, and
    // accept's index lambda then keeps 5 unchanged.
    pBox->setCurrentIndex(nIndex >= 0 && nIndex < pBox->count() ? nIndex : -1);
}
} // namespace

CDlgCustPort::CDlgCustPort(IMessageBoxes& messages, QWidget* pParent)
    : QDialog(pParent), m_messages(messages) {
    // Only a title and a close box; other window hints are left out.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Creates every control from the resource, so each ItemAs lookup below depends on this running
    // first.
    res::BuildDialog(IDD_CUSTPORT, this);
    // Four digits is enough for the top address, 2047.
    res::ItemAs<QLineEdit>(this, IDC_ADDRESS)->setMaxLength(4);
    res::ItemAs<QLineEdit>(this, IDC_NET_WAIT)->setMaxLength(5);
    // Typed names too: a counter behind a device server has an address, not a device.
    auto* pPort = res::ItemAs<QComboBox>(this, IDC_PORT);
    // An editable box accepts names that are not in the list, and NoInsert keeps a typed name out
    // of the list, so accept's bListed can still tell typed names from listed ones.
    pPort->setEditable(true);
    pPort->setInsertPolicy(QComboBox::NoInsert);
    connect(pPort, &QComboBox::currentTextChanged, this, [this] { UpdateNetControls(); });
    connect(res::ItemAs<QPushButton>(this, IDOK), &QPushButton::clicked, this,
            &CDlgCustPort::accept);
    connect(res::ItemAs<QPushButton>(this, IDCANCEL), &QPushButton::clicked, this,
            &CDlgCustPort::reject);
}

// Only the members change; the controls take the values when OnInitDialog runs, which happens on
// first show or on an explicit call.
void CDlgCustPort::SetSettings(const PortSettings& s) {
    m_nProtocol = s.nProtocol;
    m_strPort = QString::fromStdString(s.strPort);
    m_nBaudIndex = s.wBaudIndex;
    m_nDataBitsIndex = s.wDataBits;
    m_nParityIndex = s.wParity;
    m_nStopBitsIndex = s.wStopBits;
    m_nAddress = s.wAddress;
    m_nAddrLenIndex = s.wAddrLen;
    m_nNetWait = s.wNetWait;
}

void CDlgCustPort::GetSettings(PortSettings& s) const {
    s.nProtocol = m_nProtocol;
    s.strPort = m_strPort.toStdString();
    s.wBaudIndex = static_cast<uint16_t>(m_nBaudIndex);
    s.wDataBits = static_cast<uint16_t>(m_nDataBitsIndex);
    s.wParity = static_cast<uint16_t>(m_nParityIndex);
    s.wStopBits = static_cast<uint16_t>(m_nStopBitsIndex);
    s.wAddress = static_cast<uint16_t>(m_nAddress);
    s.wAddrLen = static_cast<uint16_t>(m_nAddrLenIndex);
    s.wNetWait = static_cast<uint16_t>(m_nNetWait);
}

// Only the first show fills the controls, so showing the dialog again keeps what the user edited.
void CDlgCustPort::showEvent(QShowEvent* pEvent) {
    if (!m_bInitialised)
        OnInitDialog();
    QDialog::showEvent(pEvent);
}

// The port list is filled before PutValues, so findText can find the port in use, and each combo
// is filled before SelectIndex picks its item.
void CDlgCustPort::OnInitDialog() {
    m_bInitialised = true;
    auto* pPort = res::ItemAs<QComboBox>(this, IDC_PORT);
    pPort->clear();
    pPort->addItems(m_ports);
    Fill(res::ItemAs<QComboBox>(this, IDC_BAUD), kBauds);
    Fill(res::ItemAs<QComboBox>(this, IDC_DATA_BITS), kDataBits);
    Fill(res::ItemAs<QComboBox>(this, IDC_PARITY), kParities);
    Fill(res::ItemAs<QComboBox>(this, IDC_STOP_BITS), kStopBits);
    auto* pSpin = res::ItemAs<CSpinButtonCtrl>(this, IDC_ADDRESS_SPIN);
    // 2047 is the largest 11-bit address.
    pSpin->SetRange(1, 2047);
    Fill(res::ItemAs<QComboBox>(this, IDC_ADDR_LEN), kAddrLens);
    PutValues();
    // The list opens as wide as its longest name (the port in use included),
    // whatever the field's width.
    int nWidest = pPort->width();
    const QFontMetrics fm(pPort->view()->font());
    for (int i = 0; i < pPort->count(); ++i)
        nWidest =
            std::max(nWidest, fm.horizontalAdvance(pPort->itemText(i)) + 2 * fm.averageCharWidth());
    pPort->view()->setMinimumWidth(nWidest);
}

void CDlgCustPort::PutValues() {
    // A protocol outside 0..2 maps to 0, which matches no button, so all three stay unchecked.
    const int nProtocolId = m_nProtocol == 0   ? IDC_PROT_RTU
                            : m_nProtocol == 1 ? IDC_PROT_ASCII
                            : m_nProtocol == 2 ? IDC_PROT_VIRS
                                               : 0;
    for (int nId : {IDC_PROT_RTU, IDC_PROT_ASCII, IDC_PROT_VIRS}) {
        auto* p = res::ItemAs<QRadioButton>(this, nId);
        // An auto-exclusive radio button cannot be unchecked, so exclusivity is switched off while
        // each button is set and restored afterwards.
        p->setAutoExclusive(false);
        p->setChecked(nId == nProtocolId);
        p->setAutoExclusive(true);
    }
    res::ItemAs<QLineEdit>(this, IDC_ADDRESS)->setText(QString::number(m_nAddress));

    // The port in use is always shown, listed or not (a pty, a link to one, an
    // address typed before); a dialog given no name shows the first port.
    auto* pPort = res::ItemAs<QComboBox>(this, IDC_PORT);
    // With m_strPort empty and three ports listed, nSel is 0. With a name that is not listed,
    // findText gives -1, so the name is appended and becomes the selection.
    int nSel = m_strPort.isEmpty() ? (pPort->count() > 0 ? 0 : -1)
                                   : pPort->findText(m_strPort, Qt::MatchExactly);
    if (nSel < 0 && !m_strPort.isEmpty()) {
        pPort->addItem(m_strPort);
        nSel = pPort->count() - 1;
    }
    pPort->setCurrentIndex(nSel);
    res::ItemAs<QLineEdit>(this, IDC_NET_WAIT)->setText(QString::number(m_nNetWait));
    // Runs after the port is set, so visibility and enabled state match the selected name.
    UpdateNetControls();
    SelectIndex(res::ItemAs<QComboBox>(this, IDC_BAUD), m_nBaudIndex);
    SelectIndex(res::ItemAs<QComboBox>(this, IDC_DATA_BITS), m_nDataBitsIndex);
    SelectIndex(res::ItemAs<QComboBox>(this, IDC_PARITY), m_nParityIndex);
    SelectIndex(res::ItemAs<QComboBox>(this, IDC_STOP_BITS), m_nStopBitsIndex);
    SelectIndex(res::ItemAs<QComboBox>(this, IDC_ADDR_LEN), m_nAddrLenIndex);
}

void CDlgCustPort::UpdateNetControls() {
    auto* pPort = res::ItemAs<QComboBox>(this, IDC_PORT);
    // A name longer than the field scrolls in it: the whole name shows on hovering.
    pPort->setToolTip(pPort->currentText());
    const std::string strName = pPort->currentText().toStdString();
    const bool bNet = IsNetPortName(strName);
    const bool bServerLine = bNet && strName.rfind("rfc2217://", 0) != 0;
    for (int nId : {IDC_NET_NOTE, IDC_NET_WAIT_LABEL, IDC_NET_WAIT})
        res::Item(this, nId)->setVisible(bNet);
    // This overrides the loop above: the note is shown only for a server line, while the wait
    // field appears for every network name.
    res::Item(this, IDC_NET_NOTE)->setVisible(bServerLine);
    for (int nId : {IDC_BAUD, IDC_DATA_BITS, IDC_PARITY, IDC_STOP_BITS})
        res::Item(this, nId)->setEnabled(!bServerLine);
}

// The checks run in this order: the address is an integer, the settings pass CheckPortSettings, a
// port is given, the port name has a valid form, Вирс is not used over Modbus TCP, and the network
// wait is in range.
void CDlgCustPort::accept() {
    auto* pAddress = res::ItemAs<QLineEdit>(this, IDC_ADDRESS);
    auto warn = [this](const char* szText, QWidget* pFocus) {
        m_messages.ShowMessageBox(szText, EMsgIcon::Warning, {}, EMsgButtons::Ok);
        pFocus->setFocus();
        if (auto* pEdit = qobject_cast<QLineEdit*>(pFocus))
            pEdit->selectAll();
    };

    bool bOk = false;
    // Only the integer form is checked here; whether the address is in range is left to
    // CheckPortSettings below.
    const int nAddress = pAddress->text().trimmed().toInt(&bOk, 10);
    if (!bOk) {
        warn("Введите целое число.", pAddress);
        return;
    }
    // If no radio button is checked, the previous protocol is kept.
    int nProtocol = m_nProtocol;
    if (res::ItemAs<QRadioButton>(this, IDC_PROT_RTU)->isChecked())
        nProtocol = 0;
    else if (res::ItemAs<QRadioButton>(this, IDC_PROT_ASCII)->isChecked())
        nProtocol = 1;
    else if (res::ItemAs<QRadioButton>(this, IDC_PROT_VIRS)->isChecked())
        nProtocol = 2;
    auto* pPort = res::ItemAs<QComboBox>(this, IDC_PORT);
    auto* pDataBits = res::ItemAs<QComboBox>(this, IDC_DATA_BITS);
    // A list without a selection keeps the value it was given.
    auto index = [this](int nId, int nOld) {
        const int n = res::ItemAs<QComboBox>(this, nId)->currentIndex();
        return n >= 0 ? n : nOld;
    };
    const int nDataBits = index(IDC_DATA_BITS, m_nDataBitsIndex);
    const int nAddrLen = index(IDC_ADDR_LEN, m_nAddrLenIndex);

    // Every value is taken before the checks, as the values stay what the user set.
    m_nProtocol = nProtocol;
    m_nAddress = nAddress;
    // An item of the list as it is, or the name typed in.
    const QString strTyped = pPort->currentText().trimmed();
    const bool bListed = pPort->findText(strTyped, Qt::MatchExactly) >= 0;
    m_strPort = strTyped;
    auto* pNetWait = res::ItemAs<QLineEdit>(this, IDC_NET_WAIT);
    bool bWaitOk = false;
    const int nNetWait = pNetWait->text().trimmed().toInt(&bWaitOk, 10);
    bWaitOk = bWaitOk && nNetWait >= 0 && nNetWait <= kMaxNetWaitMs;
    // An invalid wait leaves the old value. It is refused below only for a network port, so a
    // serial port accepts any text in this field.
    if (bWaitOk)
        m_nNetWait = nNetWait;
    m_nBaudIndex = index(IDC_BAUD, m_nBaudIndex);
    m_nDataBitsIndex = nDataBits;
    m_nParityIndex = index(IDC_PARITY, m_nParityIndex);
    m_nStopBitsIndex = index(IDC_STOP_BITS, m_nStopBitsIndex);
    m_nAddrLenIndex = nAddrLen;

    PortSettings chosen;
    chosen.nProtocol = nProtocol;
    // Any number typed stays refused: below 1 as 0, above the range as its top.
    chosen.wAddress = static_cast<uint16_t>(std::clamp(nAddress, 0, 0xFFFF));
    chosen.wAddrLen = static_cast<uint16_t>(nAddrLen);
    chosen.wDataBits = static_cast<uint16_t>(nDataBits);
    // The network-only check is skipped here; it runs at the next call, once the address scheme is
    // known.
    const EPortFault eFault = CheckPortSettings(chosen, false);
    if (eFault != EPortFault::None) {
        // Focus goes to the data-bits list for the RTU seven-bit fault; for any other fault it
        // goes to the address field.
        warn(PortFaultText(eFault), eFault == EPortFault::RtuSevenDataBits
                                        ? static_cast<QWidget*>(pDataBits)
                                        : static_cast<QWidget*>(pAddress));
        return;
    }
    if (strTyped.isEmpty()) {
        warn("Не выбран порт.\nВыберите порт в списке или введите его имя.", pPort);
        return;
    }
    const std::string strPort = strTyped.toStdString();
    tagNET_ADDRESS addr;
    const bool bNet = ParseNetAddress(strPort, addr);
    // A device may live outside /dev (a link to a pty, a converter's own
    // name); what counts is that the path is a character device.
    std::error_code ec;
    // A name under /dev/ is accepted without looking at the filesystem. For any other path the
    // error_code overload is used, so a missing path yields false rather than an exception.
    const bool bDevice = strTyped.startsWith(QStringLiteral("/dev/")) ||
                         std::filesystem::is_character_file(strPort, ec);
    // Refused when the name has a network form but does not parse, or when it is unlisted and
    // neither a network address nor a device.
    if ((IsNetPortName(strPort) && !bNet) || (!bListed && !bNet && !bDevice)) {
        const std::string strText =
            std::string("Неверное имя порта.\nДопустимые формы:\n/dev/ИМЯ или путь к "
                        "устройству\n") +
            GetNetAddressForms();
        warn(strText.c_str(), pPort);
        return;
    }
    // The check runs again with the Modbus TCP flag taken from the parsed scheme; only this fault
    // is acted on here.
    if (bNet && CheckPortSettings(chosen, addr.eScheme == ENetScheme::ModbusTcp) ==
                    EPortFault::VirsOverModbusTcp) {
        warn(PortFaultText(EPortFault::VirsOverModbusTcp), res::Item(this, IDC_PROT_VIRS));
        return;
    }
    if (bNet && !bWaitOk) {
        warn("Ожидание сети: введите целое число от 0 до 60000.", pNetWait);
        return;
    }
    QDialog::accept();
}
