/*
 * Runs the commissioning of pulse counters one after another. The dialog loads an RN52
 * configuration file, collects the connection, address and password choices, and hands them to
 * m_worker. The worker reports back through CNotifyEvent; event() passes these to OnStep and
 * OnDone only while a run is going. OnDone shows the result, adds a table row, appends to the
 * optional CSV record, may restart the run with open access if the user agrees, and moves on to
 * the next address. The choices are kept in the caller's tagCOMMISSION_FORM, and every file
 * dialog, warning and question goes through the replaceable fnChooseFile, fnWarn and fnAsk.
 */
#include "ui/dialogs/DlgCommission.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "device/DeviceOps.h"
#include "document/CfgDoc.h"
#include "res/ids.h"

namespace {

// The step count up to Verify, used as the bar's range when no object password is set. OnStep sets
// the bar to the step's enum value, so each step's number is also its progress.
constexpr int kSteps = static_cast<int>(ECommissionStep::Verify) + 1; // without the password
// Includes the final Password step: the bar's range when a new password will be set, and the
// height the step list is sized for.
constexpr int kMostSteps = static_cast<int>(ECommissionStep::Password) + 1;

// std::string here holds UTF-8 bytes, and fromStdString reads them as such.
QString Utf8(const std::string& s) {
    return QString::fromStdString(s);
}

// Sets the object name to the decimal id so a widget can be found by its id, and returns the same
// pointer so it can wrap a new expression.
template <class T> T* Named(T* p, int nId) {
    p->setObjectName(QString::number(nId));
    return p;
}

// "ModBus RTU, 9600 8N1, /dev/ttyUSB0" - what the runs use, as the line scan shows it.
QString SettingsText(const PortSettings& ps) {
    // For a server-side port only the protocol and port are shown, since the line parameters are
    // not the program's to set.
    if (IsServerLinePort(ps.strPort))
        return Utf8(std::string(ProtocolName(ps.nProtocol, true)) + ", " + ps.strPort +
                    " (настройки линии задает сервер)");
    return Utf8(std::string(ProtocolName(ps.nProtocol, true)) + ", " + LineText(GetLine(ps)) +
                ", " + ps.strPort);
}

// The loader's message, kept for the dialog to show.
class CLoadUi : public IDocumentUi {
public:
    // Loading runs without prompting: questions are answered no, no save path is offered, and only
    // the error text is kept for LoadFile to show.
    void ShowError(const std::string& strText) override { strError = strText; }
    bool AskYesNo(const std::string&) override { return false; }
    std::optional<std::string> ChooseSaveFile(const std::string&) override { return {}; }
    void TakePageValues() override {}
    std::string strError;
};

} // namespace

// Each widget starts from the values remembered in form, and the counter's settings label from the
// port settings the operations object has now.
CDlgCommission::CDlgCommission(CDeviceOps& ops, PortFactory factory, tagCOMMISSION_FORM& form,
                               QWidget* pParent)
    : QDialog(pParent), m_ops(ops), m_form(form), m_sink(this), m_worker(ops, std::move(factory)) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Ввод в эксплуатацию"));
    auto* pLayout = new QVBoxLayout(this);

    auto* pWhat = new QGroupBox(QStringLiteral("Конфигурация"), this);
    auto* pWhatLayout = new QFormLayout(pWhat);
    auto* pFileRow = new QHBoxLayout;
    m_pFile = Named(new QLabel(QStringLiteral("не выбран"), pWhat), IDC_COMMISSION_FILE);
    m_pBrowseFile =
        Named(new QPushButton(QStringLiteral("Файл..."), pWhat), IDC_COMMISSION_FILE_BROWSE);
    pFileRow->addWidget(m_pFile, 1);
    pFileRow->addWidget(m_pBrowseFile);
    pWhatLayout->addRow(QStringLiteral("Файл конфигурации:"), pFileRow);
    m_pFileLine = new QLabel(pWhat);
    pWhatLayout->addRow(QStringLiteral("Настройки линии из файла:"), m_pFileLine);
    pLayout->addWidget(pWhat);

    auto* pCounter = new QGroupBox(QStringLiteral("Счетчик"), this);
    auto* pCounterLayout = new QFormLayout(pCounter);
    m_pPort = Named(new QLabel(SettingsText(ops.GetPortSettings()), pCounter), IDC_COMMISSION_PORT);
    m_pPort->setWordWrap(true);
    pCounterLayout->addRow(QStringLiteral("Настройки связи:"), m_pPort);
    // Built only to show the factory connection text in the checkbox label.
    const PortSettings atFactory = FactoryPortSettings({}, kProtocolVirs);
    m_pAtPort = Named(new QCheckBox(QStringLiteral("Отвечает на настройках связи программы (иначе "
                                                   "на заводских: %1)")
                                        .arg(Utf8(CommissionSettingsText(atFactory))),
                                    pCounter),
                      IDC_COMMISSION_AT_PORT);
    m_pAtPort->setChecked(form.bAtPortSettings);
    pCounterLayout->addRow(m_pAtPort);
    m_pKeepLine = Named(new QCheckBox(QStringLiteral("Оставить счетчику его настройки линии "
                                                     "(записать все, кроме скорости, битов данных, "
                                                     "четности и стоповых битов)"),
                                      pCounter),
                        IDC_COMMISSION_KEEP_LINE);
    m_pKeepLine->setChecked(form.bKeepLine);
    pCounterLayout->addRow(m_pKeepLine);
    m_pAddress = Named(new QSpinBox(pCounter), IDC_COMMISSION_ADDRESS);
    // 2047 is the largest value an 11-bit address can hold.
    m_pAddress->setRange(1, 2047);
    m_pAddress->setValue(form.nNextAddress);
    pCounterLayout->addRow(QStringLiteral("Адрес счетчика:"), m_pAddress);
    m_pPassword = Named(new QLineEdit(pCounter), IDC_COMMISSION_PASSWORD);
    m_pPassword->setEchoMode(QLineEdit::Password);
    // Up to four digits. Empty text means no password, which OnStart checks with isEmpty before
    // converting.
    m_pPassword->setValidator(new QIntValidator(0, 9999, m_pPassword));
    m_pPassword->setPlaceholderText(QStringLiteral("если счетчик закрыт паролем"));
    pCounterLayout->addRow(QStringLiteral("Пароль:"), m_pPassword);
    m_pNewPassword = Named(new QLineEdit(pCounter), IDC_COMMISSION_NEW_PASSWORD);
    m_pNewPassword->setEchoMode(QLineEdit::Password);
    m_pNewPassword->setValidator(new QIntValidator(0, 9999, m_pNewPassword));
    m_pNewPassword->setPlaceholderText(QStringLiteral("установить в конце, если нужен"));
    pCounterLayout->addRow(QStringLiteral("Пароль объекта:"), m_pNewPassword);
    auto* pRecordRow = new QHBoxLayout;
    m_pRecord =
        Named(new QLabel(form.strRecord.isEmpty() ? QStringLiteral("не ведется") : form.strRecord,
                         pCounter),
              IDC_COMMISSION_RECORD);
    m_pBrowseRecord =
        Named(new QPushButton(QStringLiteral("Журнал..."), pCounter), IDC_COMMISSION_RECORD_BROWSE);
    pRecordRow->addWidget(m_pRecord, 1);
    pRecordRow->addWidget(m_pBrowseRecord);
    pCounterLayout->addRow(QStringLiteral("Журнал (CSV):"), pRecordRow);
    pLayout->addWidget(pCounter);

    m_pBar = Named(new QProgressBar(this), IDC_COMMISSION_PROGRESS);
    m_pBar->setRange(0, kSteps);
    m_pBar->setValue(0);
    pLayout->addWidget(m_pBar);
    m_pSteps = Named(new QListWidget(this), IDC_COMMISSION_STEPS);
    // Room for every step; the table below takes what is left.
    m_pSteps->setFixedHeight(m_pSteps->fontMetrics().lineSpacing() * (kMostSteps + 1) + 8);
    pLayout->addWidget(m_pSteps);
    m_pResult = Named(new QLabel(this), IDC_COMMISSION_RESULT);
    m_pResult->setWordWrap(true);
    pLayout->addWidget(m_pResult);

    // Seven columns, which must match the seven cells OnDone fills for each run.
    m_pTable = Named(new QTableWidget(0, 7, this), IDC_COMMISSION_TABLE);
    m_pTable->setHorizontalHeaderLabels({QStringLiteral("Время"), QStringLiteral("Адрес"),
                                         QStringLiteral("Имя"), QStringLiteral("Версия"),
                                         QStringLiteral("Результат"), QStringLiteral("Доступ"),
                                         QStringLiteral("Расхождения")});
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->verticalHeader()->hide();
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    m_pTable->setMinimumSize(720, 120);
    pLayout->addWidget(m_pTable, 1);

    auto* pButtons = new QDialogButtonBox(this);
    m_pStart = Named(pButtons->addButton(QStringLiteral("Начать"), QDialogButtonBox::ActionRole),
                     IDC_COMMISSION_START);
    // Clicks go to OnCancel. UpdateButtons renames the button to "Отмена" while a run lasts, and
    // the click then stops the run instead of closing.
    m_pCancel = Named(pButtons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole),
                      IDCANCEL);
    m_pStart->setDefault(true);
    connect(m_pStart, &QPushButton::clicked, this, &CDlgCommission::OnStart);
    connect(m_pCancel, &QPushButton::clicked, this, &CDlgCommission::OnCancel);
    connect(m_pBrowseFile, &QPushButton::clicked, this, &CDlgCommission::OnChooseFile);
    connect(m_pBrowseRecord, &QPushButton::clicked, this, &CDlgCommission::OnChooseRecord);
    pLayout->addWidget(pButtons);

    // The save dialog's own overwrite question is turned off, so whether an existing record file
    // may be used is left to CheckRecord. strType carries the chosen filter in and out.
    fnChooseFile = [this](const QString& strCaption, const QString& strFilter, bool bSave,
                          QString& strType) {
        return bSave
                   ? QFileDialog::getSaveFileName(this, strCaption, QString(), strFilter, &strType,
                                                  QFileDialog::DontConfirmOverwrite)
                   : QFileDialog::getOpenFileName(this, strCaption, QString(), strFilter, &strType);
    };
    fnWarn = [this](const QString& strText) { QMessageBox::warning(this, windowTitle(), strText); };
    fnAsk = [this](const QString& strQuestion) {
        return QMessageBox::question(this, windowTitle(), strQuestion,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    // If the remembered file no longer loads, a warning is shown and m_bFile stays false, which
    // keeps "Начать" disabled.
    if (!form.strFile.isEmpty())
        LoadFile(form.strFile);
    UpdateButtons();
}

CDlgCommission::~CDlgCommission() = default; // the worker cancels and joins

// Reads the file through CCfgDoc with a silent UI and keeps its RN52 parameters. It then shows the
// line settings commissioning would write: the target text without its first part (everything up
// to the first ", "), plus a note for an 11-bit address.
bool CDlgCommission::LoadFile(const QString& strPath) {
    CLoadUi ui;
    CCfgDoc doc(&ui);
    if (!doc.OnOpenDocument(QFile::encodeName(strPath).toStdString())) {
        fnWarn(Utf8(ui.strError));
        return false;
    }
    // A nonzero model is the RN62 configuration, which this dialog does not write.
    if (doc.nModel != 0) {
        fnWarn(QStringLiteral("Это конфигурация счетчика РН62, в РН52 она не записывается."));
        return false;
    }
    // The earlier returns leave m_file and m_bFile as they were, so a previously loaded file stays
    // in effect after a failed load.
    m_file.v = doc.paramsRN52.v;
    m_bFile = true;
    m_form.strFile = strPath;
    m_pFile->setText(strPath);
    const PortSettings target = CommissionTarget({}, m_file, 0);
    const std::string strLine = CommissionSettingsText(target);
    m_pFileLine->setText(Utf8(strLine.substr(strLine.find(", ") + 2)) +
                         (target.wAddrLen ? QStringLiteral(", 11-битный адрес") : QString()));
    return true;
}

void CDlgCommission::OnChooseFile() {
    QString strType;
    const QString strPath =
        fnChooseFile(QStringLiteral("Файл конфигурации"),
                     QStringLiteral("Конфигурация счетчика импульсов (*.rnf)"), false, strType);
    if (!strPath.isEmpty())
        LoadFile(strPath);
    UpdateButtons();
}

// The chosen filter is preset from the current record format, and the format is then taken from
// the filter the user picks. AddDefaultExtension is told whether the name as typed already exists.
void CDlgCommission::OnChooseRecord() {
    QString strType = Utf8(CsvFileType(m_form.eRecordFormat));
    const QString strPath = fnChooseFile(QStringLiteral("Журнал ввода в эксплуатацию"),
                                         Utf8(CsvFileTypes()), true, strType);
    if (strPath.isEmpty())
        return;
    const ECsvFormat eFormat = CsvFormatOfFileType(strType.toStdString());
    std::string strName = QFile::encodeName(strPath).toStdString();
    AddDefaultExtension(strName, ".csv", QFile::exists(strPath));
    const QString strRecord = QFile::decodeName(QByteArray::fromStdString(strName));
    // Someone else's file (the configuration itself, say) is never written into.
    if (!CheckRecord(strRecord, eFormat))
        return;
    m_form.strRecord = strRecord;
    m_form.eRecordFormat = eFormat;
    m_pRecord->setText(m_form.strRecord);
}

// PrepareCommissionRecord decides whether the file can be used for the record in this format; its
// reason is shown on refusal.
bool CDlgCommission::CheckRecord(const QString& strPath, ECsvFormat eFormat) {
    std::string strError;
    if (PrepareCommissionRecord(QFile::encodeName(strPath).toStdString(), strError, eFormat))
        return true;
    fnWarn(Utf8(strError));
    return false;
}

// The settings the counter is reached at during the run. When checked, these are the program's
// current ones. Otherwise the factory settings are used on the current port and protocol, with the
// current wNetWait kept.
PortSettings CDlgCommission::From() const {
    const PortSettings now = m_ops.GetPortSettings();
    if (m_pAtPort->isChecked())
        return now;
    PortSettings ps = FactoryPortSettings(now.strPort, now.nProtocol);
    ps.wNetWait = now.wNetWait;
    return ps;
}

// While running, every input is locked and only the cancel button works. Start also needs a loaded
// configuration.
void CDlgCommission::UpdateButtons() {
    const bool bRunning = m_worker.IsRunning();
    m_pStart->setEnabled(!bRunning && m_bFile);
    m_pBrowseFile->setEnabled(!bRunning);
    m_pBrowseRecord->setEnabled(!bRunning);
    m_pAtPort->setEnabled(!bRunning);
    m_pKeepLine->setEnabled(!bRunning);
    m_pAddress->setEnabled(!bRunning);
    m_pPassword->setEnabled(!bRunning);
    m_pNewPassword->setEnabled(!bRunning);
    m_pCancel->setText(bRunning ? QStringLiteral("Отмена") : QStringLiteral("Закрыть"));
}

// An empty password field converts to 0, and its flag marks it as absent. The form keeps the
// choices even when the record check below stops the start.
void CDlgCommission::OnStart() {
    if (m_worker.IsRunning() || !m_bFile)
        return;
    tagCOMMISSION_OPTIONS o;
    o.from = From();
    o.wAddress = static_cast<uint16_t>(m_pAddress->value());
    o.bPassword = !m_pPassword->text().isEmpty();
    o.wPassword = static_cast<uint16_t>(m_pPassword->text().toUInt());
    o.bNewPassword = !m_pNewPassword->text().isEmpty();
    o.wNewPassword = static_cast<uint16_t>(m_pNewPassword->text().toUInt());
    o.bKeepLine = m_pKeepLine->isChecked();
    m_form.bAtPortSettings = m_pAtPort->isChecked();
    m_form.bKeepLine = o.bKeepLine;
    m_form.nNextAddress = o.wAddress;
    // A record that cannot be kept is known before the counter is touched.
    if (!m_form.strRecord.isEmpty() && !CheckRecord(m_form.strRecord, m_form.eRecordFormat))
        return;
    StartRun(o);
}

bool CDlgCommission::StartRun(const tagCOMMISSION_OPTIONS& o) {
    m_pSteps->clear();
    m_pResult->clear();
    // The Password step is counted only when a new password will be set.
    m_pBar->setRange(0, o.bNewPassword ? kMostSteps : kSteps);
    m_pBar->setValue(0);
    m_run = o;
    // On failure the buttons are left as they were and false is returned; OnDone then records the
    // OpenAccess result as it stands.
    if (!m_worker.Start(m_file, o, m_sink))
        return false;
    UpdateButtons();
    return true;
}

// Notifications are always consumed, but act only while a run is going, so any arriving after
// OnDone has finished the run change nothing.
bool CDlgCommission::event(QEvent* pEvent) {
    if (pEvent->type() == CNotifyEvent::EventType()) {
        const auto* pNotify = static_cast<CNotifyEvent*>(pEvent);
        if (pNotify->What() == ENotify::CommissionStep && m_worker.IsRunning())
            OnStep(static_cast<ECommissionStep>(pNotify->Param()));
        else if (pNotify->What() == ENotify::CommissionDone && m_worker.IsRunning())
            OnDone();
        return true;
    }
    return QDialog::event(pEvent);
}

// Marks the previous step as done and lists the new one. The bar takes the step's enum value: a
// step with value 3 shows 3 of kSteps.
void CDlgCommission::OnStep(ECommissionStep eStep) {
    if (m_pSteps->count() > 0) {
        QListWidgetItem* pLast = m_pSteps->item(m_pSteps->count() - 1);
        pLast->setText(pLast->text() + QStringLiteral(" - выполнено"));
    }
    m_pSteps->addItem(Utf8(CommissionStepText(eStep)) + QStringLiteral("..."));
    m_pBar->setValue(static_cast<int>(eStep));
}

// m_worker.OnDone() hands over the run's record, after which the run no longer counts as going.
// The rest classifies the result, updates the list, table and record file, and prepares the next
// counter.
void CDlgCommission::OnDone() {
    const tagCOMMISSION_RECORD r = m_worker.OnDone();
    const bool bWritten =
        r.eResult == ECommissionResult::Done || r.eResult == ECommissionResult::Differs;
    // A stop comes before its step: the one listed last was done. A run that
    // ended before writing (a refusal) did not fail.
    const bool bStopped = r.eResult == ECommissionResult::Stopped;
    // These results ended the run before anything was written, so the last step is marked as a
    // refusal, not an error.
    const bool bRefused =
        r.eResult == ECommissionResult::Taken || r.eResult == ECommissionResult::Refused ||
        r.eResult == ECommissionResult::LineFixed || r.eResult == ECommissionResult::OpenAccess;
    if (m_pSteps->count() > 0) {
        QListWidgetItem* pLast = m_pSteps->item(m_pSteps->count() - 1);
        pLast->setText(pLast->text() + (bWritten || bStopped ? " - выполнено"
                                        : bRefused           ? " - отказ"
                                                             : " - ошибка"));
    }
    // The step the run stopped before is listed separately as interrupted.
    if (bStopped)
        m_pSteps->addItem(Utf8(CommissionStepText(r.eStep)) + QStringLiteral("... - прервано"));
    // Asked before anything was written: with a yes the run starts again.
    // Consent alone opens only a counter still at the factory password.
    const QString strNoPassword =
        m_run.bPassword ? QString()
                        : QStringLiteral("\n\nПароль счетчика не вписан: если он не заводской, "
                                         "ответьте «Нет» и впишите его в поле «Пароль».");
    // Asked once per run: the restart sets bAllowOpenAccess, so a second OpenAccess result is not
    // asked about again. The question uses the detail text cut before " Ничего не записано." (the
    // whole text if that is absent). A successful restart returns early, so this result is neither
    // shown nor recorded.
    if (r.eResult == ECommissionResult::OpenAccess && !m_run.bAllowOpenAccess &&
        fnAsk(Utf8(r.strDetail.substr(0, r.strDetail.rfind(" Ничего не записано."))) +
              QStringLiteral("\n\nЗаписать настройки и оставить счетчик без пароля? Чтобы "
                             "защитить его снова, впишите пароль объекта: он будет установлен "
                             "в конце.") +
              strNoPassword)) {
        tagCOMMISSION_OPTIONS o = m_run;
        o.bAllowOpenAccess = true;
        if (StartRun(o))
            return;
    }
    // Every finished run is kept, including refusals and stops.
    m_records.push_back(r);
    if (bWritten)
        m_pBar->setValue(m_pBar->maximum());

    QString strText;
    switch (r.eResult) {
    case ECommissionResult::Done:
        strText = QStringLiteral("Счетчик введен: адрес %1, настройки проверены чтением.")
                      .arg(r.wAddress);
        break;
    case ECommissionResult::Differs:
        strText = QStringLiteral("Счетчик записан (адрес %1), но настройки отличаются от файла:\n")
                      .arg(r.wAddress) +
                  Utf8(r.differences.empty() ? "" : r.differences.front());
        // The first difference joins the heading line, and each later one gets its own line.
        for (size_t i = 1; i < r.differences.size(); ++i)
            strText += QStringLiteral("\n") + Utf8(r.differences[i]);
        break;
    case ECommissionResult::Stopped:
        strText = r.strDetail.empty() ? QStringLiteral("Прервано. Ничего не записано.")
                                      : Utf8(r.strDetail);
        break;
    case ECommissionResult::LineFixed:
        strText = Utf8(r.strDetail) +
                  QStringLiteral("\nЧтобы оставить счетчику его настройки линии, отметьте "
                                 "«Оставить счетчику его настройки линии».");
        break;
    case ECommissionResult::Refused:
        strText = Utf8(r.strDetail) +
                  (r.bPasswordGiven ? QString()
                                    : QStringLiteral("\nВпишите пароль счетчика в поле «Пароль»."));
        break;
    default:
        strText = Utf8(r.strDetail);
        break;
    }
    // Once writing began the counter may be left open, whatever ended the run.
    if ((bWritten || r.bAnswerChecked) && !r.strAccess.empty())
        strText += QStringLiteral("\nДоступ к записи: ") + Utf8(r.strAccess) + ".";
    m_pResult->setText(strText);

    const int nRow = m_pTable->rowCount();
    m_pTable->insertRow(nRow);
    std::string strLine = CommissionCsvLine(r);
    // The time column is the CSV line's first field. The last column joins the differences with ";
    // ".
    const QString cells[7] = {Utf8(strLine.substr(0, strLine.find(','))),
                              QString::number(r.wAddress),
                              Utf8(r.strDevice),
                              Utf8(r.strVersion),
                              Utf8(CommissionResultText(r)),
                              Utf8(r.strAccess),
                              Utf8([&r] {
                                  std::string s;
                                  for (const std::string& d : r.differences)
                                      s += (s.empty() ? "" : "; ") + d;
                                  return s;
                              }())};
    for (int k = 0; k < 7; ++k)
        m_pTable->setItem(nRow, k, new QTableWidgetItem(cells[k]));
    m_pTable->resizeColumnsToContents();

    // A failed append only warns; the run's result is already shown in the dialog and table.
    if (!m_form.strRecord.isEmpty()) {
        std::string strError;
        if (!AppendCommissionRecord(QFile::encodeName(m_form.strRecord).toStdString(), r, strError,
                                    m_form.eRecordFormat))
            fnWarn(Utf8(strError));
    }
    // The next counter gets the next address.
    if (bWritten) {
        // A counter written at address 17 leaves 18 for the next. The spin box clamps anything
        // above 2047 to its maximum.
        m_form.nNextAddress = r.wAddress + 1;
        m_pAddress->setValue(m_form.nNextAddress);
        m_pStart->setText(QStringLiteral("Следующий"));
    }
    UpdateButtons();
}

// With no run going this closes the dialog. Otherwise the worker is only asked to stop, and OnDone
// reports where the counter was left.
void CDlgCommission::OnCancel() {
    if (!m_worker.IsRunning()) {
        QDialog::reject();
        return;
    }
    m_worker.Cancel();
    m_pResult->setText(
        QStringLiteral("Остановка после текущего шага; затем программа найдет, где отвечает "
                       "счетчик..."));
}

void CDlgCommission::reject() {
    // While a run lasts Escape and the close box are "Отмена": the dialog
    // stays to show where the counter was left.
    OnCancel();
}
