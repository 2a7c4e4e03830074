/*
 * Builds and drives the line-scan dialog: the constructor lays out the address range, the state
 * label, the progress bar, the result table and the buttons, and installs the default file,
 * question and warning hooks. OnStart hands the range and the notify sink to the worker. The
 * worker's progress, found and done notices come back as custom events, which event() routes to
 * OnProgress, OnFound and OnDone. m_counters matches the table row for row, and OnFound appends
 * only the worker's entries beyond its size. ShowEnd reports the worker's result, and
 * UpdateButtons sets the controls' enabled state from whether a scan runs, from the list and from
 * the selected row.
 */
#include "ui/dialogs/DlgLineScan.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "device/DetectWorker.h"
#include "document/CfgDoc.h"
#include "res/ids.h"

namespace {

// QString::fromStdString reads the bytes as UTF-8, so the device strings and the file paths keep
// non-ASCII characters.
QString Utf8(const std::string& s) {
    return QString::fromStdString(s);
}

// Sets the widget's object name to its id in decimal and returns the same pointer, so creating a
// widget and tagging it fit in one expression.
template <class T> T* Named(T* p, int nId) {
    p->setObjectName(QString::number(nId));
    return p;
}

// "ModBus RTU, 9600 8N1" - what the scan runs at.
QString SettingsText(const PortSettings& ps) {
    // Joins the protocol name, the line text and the port name with ", ".
    return Utf8(std::string(ProtocolName(ps.nProtocol, true)) + ", " + LineText(GetLine(ps)) +
                ", " + ps.strPort);
}

} // namespace

CDlgLineScan::CDlgLineScan(CDeviceOps& ops, QWidget* pParent)
    : QDialog(pParent), m_ops(ops), m_sink(this), m_worker(ops) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Счетчики на линии"));
    auto* pLayout = new QVBoxLayout(this);

    const PortSettings ps = ops.GetPortSettings();
    // The wider address range applies only when an address length is set and the protocol is
    // kProtocolVirs; in any other case the top address is 254.
    const bool b11Bit = ps.wAddrLen != 0 && ps.nProtocol == kProtocolVirs;
    auto* pWhat = new QGroupBox(QStringLiteral("Что опрашивать"), this);
    auto* pWhatLayout = new QVBoxLayout(pWhat);
    pWhatLayout->addWidget(
        new QLabel(QStringLiteral("Настройки связи: ") + SettingsText(ps), pWhat));
    auto* pRange = new QHBoxLayout;
    m_pFrom = Named(new QSpinBox(pWhat), IDC_LINESCAN_FROM);
    m_pTo = Named(new QSpinBox(pWhat), IDC_LINESCAN_TO);
    // 2047 is the largest 11-bit value. "To" starts at the top, so a scan left at the defaults
    // covers every address from 1 to nTop.
    const int nTop = b11Bit ? 2047 : 254;
    m_pFrom->setRange(1, nTop);
    m_pTo->setRange(1, nTop);
    m_pFrom->setValue(1);
    m_pTo->setValue(nTop);
    pRange->addWidget(new QLabel(QStringLiteral("Адреса от"), pWhat));
    pRange->addWidget(m_pFrom);
    pRange->addWidget(new QLabel(QStringLiteral("до"), pWhat));
    pRange->addWidget(m_pTo);
    pRange->addStretch();
    pWhatLayout->addLayout(pRange);
    pLayout->addWidget(pWhat);

    m_pState = Named(new QLabel(QStringLiteral("Опрос не начат."), this), IDC_LINESCAN_STATE);
    m_pBar = Named(new QProgressBar(this), IDC_LINESCAN_PROGRESS);
    // A 0..1 range with value 0 shows an empty bar before any scan; OnStart replaces the range
    // with the worker's address count.
    m_pBar->setRange(0, 1);
    m_pBar->setValue(0);
    m_pLeft = Named(new QLabel(QString(), this), IDC_LINESCAN_LEFT);
    pLayout->addWidget(m_pState);
    pLayout->addWidget(m_pBar);
    pLayout->addWidget(m_pLeft);

    // Seven columns, the same count as the cells array that OnFound fills for each row.
    m_pTable = Named(new QTableWidget(0, 7, this), IDC_LINESCAN_TABLE);
    m_pTable->setHorizontalHeaderLabels(
        {QStringLiteral("Адрес"), QStringLiteral("Имя"), QStringLiteral("Версия"),
         QStringLiteral("Режим"), QStringLiteral("Счетчик"), QStringLiteral("Настройки линии"),
         QStringLiteral("Конфликт")});
    // The rows are read-only, and single row selection makes currentRow the one counter that
    // "Подключиться" would use.
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pTable->verticalHeader()->hide();
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    m_pTable->setMinimumSize(760, 220);
    pLayout->addWidget(m_pTable, 1);

    auto* pButtons = new QDialogButtonBox(this);
    m_pStart = Named(pButtons->addButton(QStringLiteral("Начать"), QDialogButtonBox::ActionRole),
                     IDC_LINESCAN_START);
    m_pSave =
        Named(pButtons->addButton(QStringLiteral("Сохранить CSV..."), QDialogButtonBox::ActionRole),
              IDC_LINESCAN_SAVE);
    m_pConnect =
        Named(pButtons->addButton(QStringLiteral("Подключиться"), QDialogButtonBox::AcceptRole),
              IDC_LINESCAN_CONNECT);
    m_pCancel = Named(pButtons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole),
                      IDCANCEL);
    // Enter activates "Начать", not "Подключиться", even though the latter has AcceptRole.
    m_pStart->setDefault(true);
    // The box's own accept/reject wiring is not used: each button does its own.
    connect(m_pStart, &QPushButton::clicked, this, &CDlgLineScan::OnStart);
    connect(m_pSave, &QPushButton::clicked, this, &CDlgLineScan::OnSave);
    connect(m_pConnect, &QPushButton::clicked, this, &CDlgLineScan::OnConnect);
    connect(m_pCancel, &QPushButton::clicked, this, &CDlgLineScan::OnCancel);
    // Each change of selection re-checks whether the chosen row can be connected to.
    connect(m_pTable, &QTableWidget::itemSelectionChanged, this, &CDlgLineScan::UpdateButtons);
    pLayout->addWidget(pButtons);

    // Default hooks; the members are public, so they can be replaced after construction and before
    // "Сохранить CSV..." is pressed.
    fnChooseFile = [this](const QString& strCaption, const QString& strFilter,
                          const QString& strInitial, QString& strType) {
        return QFileDialog::getSaveFileName(this, strCaption, strInitial, strFilter, &strType);
    };
    fnAsk = [this](const QString& strQuestion) {
        return QMessageBox::question(this, windowTitle(), strQuestion,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    fnWarn = [this](const QString& strText) { QMessageBox::warning(this, windowTitle(), strText); };
    // No scan runs yet and the list is empty, so Save and Connect start out disabled.
    UpdateButtons();
}

CDlgLineScan::~CDlgLineScan() {
    // Stops any scan still running before the dialog's members, among them the sink the worker was
    // given, are destroyed.
    m_worker.Cancel();
}

void CDlgLineScan::UpdateButtons() {
    const bool bRunning = m_worker.IsRunning();
    m_pFrom->setEnabled(!bRunning);
    m_pTo->setEnabled(!bRunning);
    m_pStart->setEnabled(!bRunning);
    m_pSave->setEnabled(!m_counters.empty());
    const int nRow = m_pTable->currentRow();
    // The bounds check on nRow keeps the index into m_counters in range; a row with no selection
    // does not count.
    const bool bRow = m_pTable->selectionModel()->hasSelection() && nRow >= 0 &&
                      nRow < static_cast<int>(m_counters.size());
    // Only a counter of its own at its address can be connected to.
    const auto connectable = [](const tagLINE_COUNTER& c) { return !c.bConflict && !c.bOther; };
    // The && chain stops at bRow, so m_counters[nRow] is read only after the index has been proven
    // valid.
    m_pConnect->setEnabled(!bRunning && bRow && connectable(m_counters[static_cast<size_t>(nRow)]));
}

void CDlgLineScan::OnStart() {
    // A second press while a scan is running does nothing.
    if (m_worker.IsRunning())
        return;
    // For example, "from" 10 and "to" 5 give only this message; the previous list and table stay
    // as they were.
    if (m_pTo->value() < m_pFrom->value()) {
        m_pState->setText(QStringLiteral("Начальный адрес больше конечного."));
        return;
    }
    // The list and the table are cleared together, so they stay aligned row for row before the new
    // scan adds to them.
    m_counters.clear();
    m_pTable->setRowCount(0);
    const tagLINE_SCAN_OPTIONS o = m_worker.MakeOptions(static_cast<uint16_t>(m_pFrom->value()),
                                                        static_cast<uint16_t>(m_pTo->value()));
    // If the worker does not start, the cleared table stays empty and the controls keep their idle
    // state.
    if (!m_worker.Start(o, m_sink))
        return;
    m_pState->setText(QStringLiteral("Опрос начат."));
    // The max with 1 keeps the range from becoming 0..0, which QProgressBar would show as a busy
    // indicator, not as progress.
    m_pBar->setRange(0, static_cast<int>(std::max<size_t>(1, m_worker.GetAddressCount())));
    m_pBar->setValue(0);
    UpdateButtons();
}

bool CDlgLineScan::event(QEvent* pEvent) {
    // Every notify event is consumed here, even one that matches no branch; a progress notice is
    // ignored once the worker no longer runs.
    if (pEvent->type() == CNotifyEvent::EventType()) {
        const auto* pNotify = static_cast<CNotifyEvent*>(pEvent);
        if (pNotify->What() == ENotify::LineScanProgress && m_worker.IsRunning())
            OnProgress();
        else if (pNotify->What() == ENotify::LineScanFound)
            OnFound();
        else if (pNotify->What() == ENotify::LineScanDone)
            OnDone(pNotify->Param());
        return true;
    }
    return QDialog::event(pEvent);
}

void CDlgLineScan::OnProgress() {
    const tagSEARCH_STEP step = m_worker.GetStep();
    m_pState->setText(QStringLiteral("Опрашивается адрес %1").arg(step.probe.wAddress));
    // nDone is measured against the range OnStart set from the worker's address count.
    m_pBar->setValue(static_cast<int>(step.nDone));
    m_pLeft->setText(QStringLiteral("Опрошено %1 из %2, осталось не более %3")
                         .arg(step.nDone)
                         .arg(step.nTotal)
                         .arg(Utf8(CDetectWorker::FormatTimeLeft(step.left))));
}

void CDlgLineScan::OnFound() {
    // The worker's list only grows: the rows not shown yet are added.
    const std::vector<tagLINE_COUNTER> all = m_worker.GetCounters();
    // For example, with 3 rows shown and 5 counters in the worker's list, i runs over 3 and 4, so
    // exactly two rows are added.
    for (size_t i = m_counters.size(); i < all.size(); ++i) {
        const tagLINE_COUNTER& c = all[i];
        const int nRow = m_pTable->rowCount();
        m_pTable->insertRow(nRow);
        // The counter cell stays empty when the device gave no count (bCount false); the last cell
        // marks a conflict.
        const QString cells[7] = {QString::number(c.wAddress),
                                  Utf8(LineCounterNameText(c)),
                                  Utf8(c.strVersion),
                                  Utf8(LineCounterModeText(c)),
                                  c.bCount ? QString::number(c.nCount) : QString(),
                                  Utf8(LineCounterLineText(c)),
                                  c.bConflict ? QStringLiteral("конфликт") : QString()};
        for (int k = 0; k < 7; ++k) {
            auto* pItem = new QTableWidgetItem(cells[k]);
            // Every cell of the row gets the tooltip, so hovering anywhere on it explains it; a
            // conflict takes precedence over bOther.
            if (c.bConflict)
                pItem->setToolTip(QStringLiteral("Ответили сразу два счетчика с этим адресом"));
            else if (c.bOther)
                pItem->setToolTip(QStringLiteral("По этому адресу ответило устройство, но это не "
                                                 "счетчик РН52"));
            m_pTable->setItem(nRow, k, pItem);
        }
        m_counters.push_back(c);
    }
    // Widths follow the content after each batch of new rows.
    m_pTable->resizeColumnsToContents();
    UpdateButtons();
}

void CDlgLineScan::OnDone(intptr_t nParam) {
    if (!m_worker.IsRunning())
        return; // a late notice of a scan already cancelled
    // The worker takes the final parameter first, so the result and the counter list are final
    // before OnFound adds the last rows.
    m_worker.OnDone(nParam);
    OnFound();
    // A port lost part way leaves the bar where the scan stopped.
    if (m_worker.GetResult() == ELineScanResult::Done)
        m_pBar->setValue(m_pBar->maximum());
    ShowEnd();
}

void CDlgLineScan::ShowEnd() {
    // The time left means nothing once the scan is over.
    m_pLeft->clear();
    switch (m_worker.GetResult()) {
    case ELineScanResult::Done:
        m_pState->setText(
            m_counters.empty()
                ? QStringLiteral("Опрос завершен: никто не ответил.")
                : QStringLiteral("Опрос завершен: ответили %1.").arg(m_counters.size()));
        break;
    case ELineScanResult::PortError:
        m_pState->setText(
            m_counters.empty()
                ? QStringLiteral("Ошибка порта! Опрос прерван.\nВыберите порт в настройке сети.")
                : QStringLiteral("Ошибка порта! Опрос прерван: в таблице — найденное до ошибки.\n"
                                 "Проверьте подключение или выберите порт в настройке сети."));
        break;
    case ELineScanResult::Stopped:
        m_pState->setText(QStringLiteral("Опрос прерван."));
        break;
    }
    UpdateButtons();
}

void CDlgLineScan::OnSave() {
    QString strType;
    // strType is captured by reference: the chooser fills in the file type the user picked, and
    // that type later selects the CSV format. An empty result means the user cancelled, and
    // nothing is written.
    const std::optional<std::string> path = ChooseFileToWrite(
        {},
        [this, &strType](const std::string& strInitial) -> std::optional<std::string> {
            const QString strChosen = fnChooseFile(QStringLiteral("Сохранить список счетчиков"),
                                                   Utf8(CsvFileTypes()), Utf8(strInitial), strType);
            if (strChosen.isEmpty())
                return std::nullopt;
            return strChosen.toStdString();
        },
        [this](const std::string& strChosen) {
            return TakeChoiceToWrite(strChosen, ".csv", [this](const std::string& strQuestion) {
                return fnAsk(Utf8(strQuestion));
            });
        });
    std::string strError;
    // A failed write shows the error text through fnWarn; nothing is shown when no path was
    // chosen.
    if (path &&
        !SaveLineScanCsv(m_counters, *path, strError, CsvFormatOfFileType(strType.toStdString())))
        fnWarn(Utf8(strError));
}

void CDlgLineScan::OnConnect() {
    const int nRow = m_pTable->currentRow();
    // The button state can lag, so the row, the scan state and bOther are checked again before any
    // connection is attempted.
    if (m_worker.IsRunning() || nRow < 0 || nRow >= static_cast<int>(m_counters.size()) ||
        m_counters[static_cast<size_t>(nRow)].bOther)
        return;
    // On success, accept() closes the dialog as Accepted with IsConnected() true; on failure the
    // dialog stays open and names the silent address.
    m_bConnected = m_worker.Connect(m_counters[static_cast<size_t>(nRow)]);
    if (m_bConnected)
        accept();
    else
        m_pState->setText(QStringLiteral("Счетчик по адресу %1 не отвечает.")
                              .arg(m_counters[static_cast<size_t>(nRow)].wAddress));
}

void CDlgLineScan::OnCancel() {
    // With no scan running, "Отмена" closes the dialog the same way Escape does.
    if (!m_worker.IsRunning()) {
        reject();
        return;
    }
    // The dialog stays open after a stop, so the list gathered so far can still be saved or
    // connected to.
    m_worker.Cancel();
    OnFound(); // what the worker listed before it stopped
    ShowEnd();
}

void CDlgLineScan::reject() {
    // Escape, the close box and an idle "Отмена" all pass through here, so any running scan is
    // stopped before the dialog closes.
    m_worker.Cancel();
    QDialog::reject();
}
