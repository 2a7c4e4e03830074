#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>

#include "device/DeviceInterfaces.h"
#include "model/PortSettings.h"

class QComboBox;
class QLineEdit;

// The port and protocol dialog (141). Edits a copy of the view's port settings;
// it neither opens the port nor talks to the device. The caller fills the
// values (or calls SetSettings), runs the dialog and, on OK only, reads them back.
class CDlgCustPort : public QDialog {
    Q_OBJECT
public:
    explicit CDlgCustPort(IMessageBoxes& messages, QWidget* pParent = nullptr);

    // The dialog's values, mostly as positions in its lists.
    int m_nProtocol = 0;      // 0 ModBus RTU, 1 ModBus ASCII, 2 Вирс
    QString m_strPort;        // selected port name, empty when none is selected
    int m_nBaudIndex = 0;     // 0..8
    int m_nDataBitsIndex = 0; // 0: 7, 1: 8
    int m_nParityIndex = 0;   // 0 none, 1 even, 2 odd
    int m_nStopBitsIndex = 0; // 0: 1, 1: 2
    int m_nAddress = 16;
    int m_nAddrLenIndex = 0;            // 0: 8 bits, 1: 11 bits
    int m_nNetWait = kDefaultNetWaitMs; // round-trip allowance of a network port, ms

    void SetSettings(const PortSettings& s);
    // The nine values written into s (the other members of s stay).
    void GetSettings(PortSettings& s) const;

    // The system's serial ports, in the system's order, shown in list 1039;
    // network addresses used before may follow; the port in use is added when
    // the list lacks it. The list also takes a typed name: a device path, any
    // path to a character device, or a network address (model/NetAddress.h).
    void SetPortList(const QStringList& ports) { m_ports = ports; }

    // Fills the lists and puts the values into the controls (run when shown).
    void OnInitDialog();

public slots:
    // The checks in order; the first that fails shows its warning, moves the
    // focus and leaves the dialog open.
    void accept() override;

protected:
    void showEvent(QShowEvent* pEvent) override;

private:
    void PutValues();
    // Shows the network port's controls, and leaves the line settings to a
    // transparent or Modbus TCP server, as the port name asks.
    void UpdateNetControls();
    IMessageBoxes& m_messages;
    QStringList m_ports;
    bool m_bInitialised = false;
};
