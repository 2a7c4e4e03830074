/*
 * Searches the line for a counter, trying the chosen protocols, baud rates and address range, and
 * shows its progress and the counter found. The controls are built in code, and each one that
 * matters is given its numeric id as its object name. OnStart turns the controls into search
 * options, writes the probe pause to the device ops and starts the worker with the sink. The
 * worker's notices arrive as CNotifyEvent through event(), which passes them to OnProgress and
 * OnDone. OnApply hands the settings found to the worker and closes with OK; reject and the
 * destructor cancel a running search, and reject also restores the earlier settings unless they
 * were applied.
 */
#include "ui/dialogs/DlgDetect.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "res/ids.h"

namespace {

QString Utf8(const std::string& s) {
    return QString::fromStdString(s);
}

// Every line always there, so the dialog keeps its size; "—" until found.
QString ResultText(const tagSEARCH_FOUND* pFound) {
    QStringList values;
    if (pFound) {
        // Over a server's line: the counter's own settings, read from it.
        const tagSEARCH_PROBE& p = pFound->probe;
        const tagLINE_SETTINGS line = LineFromCodes(ProbeLineCodes(p));
        values << Utf8(ProtocolName(p.nProtocol, true))
               << QStringLiteral("%1 бит/с").arg(line.dwBaud) << QString::number(line.byDataBits)
               << QString::fromUtf8(line.eParity == EParity::Odd    ? "Нечет"
                                    : line.eParity == EParity::Even ? "Чет"
                                                                    : "Нет")
               << QString::number(StopBitCount(line.eStopBits)) << QString::number(p.wAddress)
               << QStringLiteral("%1 бит").arg(p.b11Bit ? 11 : 8) << Utf8(pFound->strDevice)
               << Utf8(pFound->strVersion);
        if (!pFound->bLineRead)
            for (int i = 1; i <= 4; ++i)
                values[i] = QStringLiteral("—");
    } else {
        for (int i = 0; i < 9; ++i)
            values << QStringLiteral("—");
    }
    return QStringLiteral("Протокол: %1\nСкорость: %2\nБиты данных: %3\nЧетность: %4\n"
                          "Стоповые биты: %5\nАдрес: %6\nДлина адреса: %7\n"
                          "Устройство: %8\nВерсия ПО: %9")
        .arg(values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7],
             values[8]);
}

// Gives the widget its id, written as a decimal string, as its object name.
template <class T> T* Named(T* p, int nId) {
    p->setObjectName(QString::number(nId));
    return p;
}

} // namespace

CDlgDetect::CDlgDetect(CDeviceOps& ops, QWidget* pParent)
    : QDialog(pParent), m_ops(ops), m_sink(this), m_worker(ops),
      m_nProtocolFirst(ops.GetProtocolKind()) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Определение настроек связи"));
    auto* pLayout = new QVBoxLayout(this);

    auto* pWhat = new QGroupBox(QStringLiteral("Что перебирать"), this);
    auto* pGrid = new QGridLayout(pWhat);
    pGrid->addWidget(new QLabel(QStringLiteral("Протоколы:"), pWhat), 0, 0);
    for (int i = 0; i < 3; ++i) {
        m_pProtocols[i] =
            Named(new QCheckBox(Utf8(ProtocolName(i, true)), pWhat), IDC_DETECT_PROTOCOL_FIRST + i);
        m_pProtocols[i]->setChecked(true);
        pGrid->addWidget(m_pProtocols[i], 0, 1 + i);
    }
    pGrid->addWidget(new QLabel(QStringLiteral("Скорости (бит/с):"), pWhat), 1, 0);
    for (int i = 0; i < 9; ++i) {
        m_pBauds[i] =
            Named(new QCheckBox(QString::number(BaudFromIndex(static_cast<unsigned>(i))), pWhat),
                  IDC_DETECT_BAUD_FIRST + i);
        m_pBauds[i]->setChecked(true);
        // The nine rates go into three columns: for example i = 7 goes to row 1 + 7/3 = 3, column
        // 1 + 7%3 = 2.
        pGrid->addWidget(m_pBauds[i], 1 + i / 3, 1 + i % 3);
    }
    pGrid->addWidget(new QLabel(QStringLiteral("Адреса:"), pWhat), 4, 0);
    auto* pRange = new QHBoxLayout;
    m_pFrom = Named(new QSpinBox(pWhat), IDC_DETECT_FROM);
    m_pTo = Named(new QSpinBox(pWhat), IDC_DETECT_TO);
    // The spin boxes allow 1..2047, but the default range stops at 255; addresses above 255 are
    // searched only as 11-bit ones, as the note explains.
    m_pFrom->setRange(1, 2047);
    m_pTo->setRange(1, 2047);
    m_pFrom->setValue(1);
    m_pTo->setValue(255);
    pRange->addWidget(new QLabel(QStringLiteral("от"), pWhat));
    pRange->addWidget(m_pFrom);
    pRange->addWidget(new QLabel(QStringLiteral("до"), pWhat));
    pRange->addWidget(m_pTo);
    pRange->addStretch();
    pGrid->addLayout(pRange, 4, 1, 1, 3);
    auto* pNote = new QLabel(
        QStringLiteral("Адреса выше 255 проверяются как 11-битные (только Вирс), в конце."), pWhat);
    pNote->setWordWrap(true);
    pGrid->addWidget(pNote, 5, 0, 1, 4);
    pGrid->addWidget(new QLabel(QStringLiteral("Пауза между запросами, мс:"), pWhat), 6, 0);
    m_pGap = Named(new QSpinBox(pWhat), IDC_DETECT_GAP);
    m_pGap->setRange(0, 5000);
    // Starts from the ops' current pause; OnStart writes the value back before each search.
    m_pGap->setValue(static_cast<int>(ops.GetProbeGap()));
    m_pGap->setToolTip(QStringLiteral("Для приборов, которые после чужого запроса отвечают\n"
                                      "только после паузы на линии (около 500 мс)"));
    pGrid->addWidget(m_pGap, 6, 1);
    pLayout->addWidget(pWhat);

    auto* pProgress = new QGroupBox(QStringLiteral("Ход поиска"), this);
    auto* pProgressLayout = new QVBoxLayout(pProgress);
    m_pProbe = Named(new QLabel(QStringLiteral("Поиск не начат."), pProgress), IDC_DETECT_PROBE);
    m_pBar = Named(new QProgressBar(pProgress), IDC_DETECT_PROGRESS);
    // A 0..1 range rather than 0..0, which would show a busy bar before any search.
    m_pBar->setRange(0, 1);
    m_pBar->setValue(0);
    m_pLeft = Named(new QLabel(QString(), pProgress), IDC_DETECT_LEFT);
    pProgressLayout->addWidget(m_pProbe);
    pProgressLayout->addWidget(m_pBar);
    pProgressLayout->addWidget(m_pLeft);
    pLayout->addWidget(pProgress);

    auto* pFound = new QGroupBox(QStringLiteral("Найдено"), this);
    auto* pFoundLayout = new QVBoxLayout(pFound);
    m_pResult = Named(new QLabel(ResultText(nullptr), pFound), IDC_DETECT_RESULT);
    m_pResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pFoundLayout->addWidget(m_pResult);
    pLayout->addWidget(pFound);

    auto* pButtons = new QDialogButtonBox(this);
    m_pStart =
        Named(pButtons->addButton(QStringLiteral("Начать поиск"), QDialogButtonBox::ActionRole),
              IDC_DETECT_START);
    m_pApply = Named(pButtons->addButton(QStringLiteral("Применить"), QDialogButtonBox::AcceptRole),
                     IDC_DETECT_APPLY);
    m_pCancel = Named(pButtons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole),
                      IDCANCEL);
    m_pApply->setEnabled(false);
    m_pStart->setDefault(true);
    // The box's own accept/reject wiring is not used: each button does its own.
    connect(m_pStart, &QPushButton::clicked, this, &CDlgDetect::OnStart);
    connect(m_pApply, &QPushButton::clicked, this, &CDlgDetect::OnApply);
    connect(m_pCancel, &QPushButton::clicked, this, &CDlgDetect::OnCancel);
    pLayout->addWidget(pButtons);
}

CDlgDetect::~CDlgDetect() {
    // Cancels a search still running before the dialog and its sink are destroyed.
    m_worker.Cancel();
}

tagSEARCH_OPTIONS CDlgDetect::GetOptions() const {
    tagSEARCH_OPTIONS o;
    o.protocols.clear();
    // The protocol the user has chosen first: a counter found in it needs no other change.
    const int nFirst = m_nProtocolFirst >= 0 && m_nProtocolFirst < 3 ? m_nProtocolFirst : 0;
    for (int i = 0; i < 3; ++i) {
        const int n = (nFirst + i) % 3;
        if (m_pProtocols[n]->isChecked())
            o.protocols.push_back(n);
    }
    // Checked baud indices 0..8, in ascending order.
    for (uint16_t i = 0; i < 9; ++i)
        if (m_pBauds[i]->isChecked())
            o.bauds.push_back(i);
    o.wFrom = static_cast<uint16_t>(m_pFrom->value());
    o.wTo = static_cast<uint16_t>(m_pTo->value());
    return o;
}

// Apply and Cancel are left alone, so Cancel can still stop a running search.
void CDlgDetect::SetControlsEnabled(bool bEnabled) {
    for (QCheckBox* p : m_pProtocols)
        p->setEnabled(bEnabled);
    for (QCheckBox* p : m_pBauds)
        p->setEnabled(bEnabled);
    m_pFrom->setEnabled(bEnabled);
    m_pTo->setEnabled(bEnabled);
    m_pGap->setEnabled(bEnabled);
    m_pStart->setEnabled(bEnabled);
}

void CDlgDetect::OnStart() {
    // A second press during a search does nothing.
    if (m_worker.IsRunning())
        return;
    const tagSEARCH_OPTIONS o = GetOptions();
    if (o.wTo < o.wFrom) {
        m_pProbe->setText(QStringLiteral("Начальный адрес больше конечного."));
        return;
    }
    if (o.protocols.empty() || o.bauds.empty()) {
        m_pProbe->setText(QStringLiteral("Нечего перебирать: отметьте протокол и скорость."));
        return;
    }
    // The old result is cleared before the search so that it cannot be applied.
    m_pApply->setEnabled(false);
    m_pResult->setText(ResultText(nullptr));
    m_ops.SetProbeGap(static_cast<unsigned>(m_pGap->value()));
    // If the worker does not start, the controls stay enabled and no progress is shown.
    if (!m_worker.Start(o, m_sink))
        return;
    const size_t nPlan = m_worker.GetPlanSize();
    m_pProbe->setText(QStringLiteral("Поиск начат.") +
                      (m_worker.IsServerLine()
                           ? QStringLiteral("\n") + Utf8(CDetectWorker::kServerLineText)
                           : QString()));
    SetControlsEnabled(false);
    // The maximum is at least 1, so an empty plan does not turn the bar into a busy indicator.
    m_pBar->setRange(0, static_cast<int>(std::max<size_t>(1, nPlan)));
    m_pBar->setValue(0);
}

bool CDlgDetect::event(QEvent* pEvent) {
    // Every notify event is consumed here, even one ignored because the search has ended.
    if (pEvent->type() == CNotifyEvent::EventType()) {
        const auto* pNotify = static_cast<CNotifyEvent*>(pEvent);
        if (pNotify->What() == ENotify::DetectProgress && m_worker.IsRunning())
            OnProgress();
        else if (pNotify->What() == ENotify::DetectDone)
            OnDone(pNotify->Param());
        return true;
    }
    return QDialog::event(pEvent);
}

void CDlgDetect::OnProgress() {
    // The step is read from the worker, not from the event, so only the latest state is shown.
    const tagSEARCH_STEP step = m_worker.GetStep();
    m_pProbe->setText(QStringLiteral("Проверяется: ") +
                      Utf8(CDetectWorker::DescribeProbe(step.probe)));
    m_pBar->setValue(static_cast<int>(step.nDone));
    m_pLeft->setText(QStringLiteral("Проверено %1 из %2, осталось не более %3")
                         .arg(step.nDone)
                         .arg(step.nTotal)
                         .arg(Utf8(CDetectWorker::FormatTimeLeft(step.left))));
}

void CDlgDetect::OnDone(intptr_t nParam) {
    if (!m_worker.IsRunning())
        return; // a late notice of a search already cancelled
    // The worker takes the final parameter before ShowResult reads its result.
    m_worker.OnDone(nParam);
    SetControlsEnabled(true);
    m_pBar->setValue(m_pBar->maximum());
    m_pLeft->clear();
    ShowResult();
}

void CDlgDetect::ShowResult() {
    switch (m_worker.GetResult()) {
    case ESearchResult::Found:
        m_pProbe->setText(m_worker.IsServerLine()
                              ? QStringLiteral("Счетчик найден. Настройки линии задает сервер;\n"
                                               "показаны настройки самого счетчика.")
                              : QStringLiteral("Счетчик найден."));
        m_pResult->setText(ResultText(&m_worker.GetFound()));
        m_pApply->setEnabled(true);
        // Making Apply the default lets Enter apply the counter found.
        m_pApply->setDefault(true);
        break;
    case ESearchResult::PortError:
        m_pProbe->setText(
            QStringLiteral("Ошибка порта! Поиск прерван.\nВыберите порт в настройке сети."));
        break;
    case ESearchResult::Stopped:
        m_pProbe->setText(QStringLiteral("Поиск прерван."));
        break;
    case ESearchResult::NotFound:
        m_pProbe->setText(QStringLiteral("Счетчик не найден."));
        break;
    }
}

void CDlgDetect::OnApply() {
    // Applies only a finished search that found a counter.
    if (m_worker.IsRunning() || m_worker.GetResult() != ESearchResult::Found)
        return;
    // Set before accept, so a later reject does not restore the earlier settings.
    m_bApplied = true;
    m_worker.Apply();
    accept();
}

// With no search running, Cancel closes the dialog through reject. During a search it stops the
// search, keeps the dialog open and shows the worker's result.
void CDlgDetect::OnCancel() {
    if (!m_worker.IsRunning()) {
        reject();
        return;
    }
    m_worker.Cancel();
    SetControlsEnabled(true);
    m_pLeft->clear();
    ShowResult();
}

void CDlgDetect::reject() {
    m_worker.Cancel();
    // Escape and the close box also reach here, so any way of closing without Apply puts back the
    // settings held before the search.
    if (!m_bApplied)
        m_worker.Restore();
    QDialog::reject();
}
