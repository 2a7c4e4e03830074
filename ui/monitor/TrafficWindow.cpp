/*
 * Builds the traffic window: a CTrafficModel behind a CTrafficFilter behind a table view, with a
 * toolbar of pause, clear, parameter, failures-only, copy and save controls. Showing the window
 * makes m_queue the engine's traffic observer and starts the timer. OnTick then calls Drain, which
 * takes the queued exchanges, decodes them into lines, widens the columns and appends the lines to
 * the model. Hiding the window, unless it is minimised, detaches it and drains the queue one last
 * time. Filter changes go through Refilter so the view keeps its place. Saving and copying use the
 * filter's tab-separated lines, and the file dialogs are reached through fnChooseFile, fnAsk and
 * fnWarn, which can be replaced.
 */
#include "ui/monitor/TrafficWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <numeric>

#include "document/CfgDoc.h"
#include "model/Parameters.h"

namespace {
const char* const kGeometryKey = "TrafficWindow/geometry";
// These are indexes into kTrafficColumns. kHexColumn and kTextColumn repeat the values used in
// TrafficModel.cpp and must stay equal to them.
constexpr int kPortColumn = 3;
constexpr int kHexColumn = 4;
constexpr int kTextColumn = 5;
constexpr int kMeaningColumn = 6;
constexpr int kResultColumn = 7;
// Lines measured for the columns' widths in one batch: a burst's last ones.
constexpr size_t kMeasuredLines = 500;

// The meaning, the longest column, keeps at least this share of the table's
// width. Where the rest does not fit, the result gives way first (down to
// kResultLeast), then the widest of the port, the bytes and the text.
constexpr double kMeaningShare = 0.25;
constexpr int kResultLeast = 150;
// These columns share what room is left and are cut to a common level when they do not fit.
constexpr int kSharedColumns[] = {kPortColumn, kHexColumn, kTextColumn};

QString Joined(const QStringList& list) {
    return list.join(QStringLiteral(", "));
}
} // namespace

CTrafficWindow::CTrafficWindow(CProtocol& engine, const QString& strSettingsFile, QWidget* pParent,
                               size_t nMaxLines)
    : QWidget(pParent, Qt::Window), m_engine(engine), m_strSettingsFile(strSettingsFile) {
    setWindowTitle(QStringLiteral("Обмен по линии"));
    setObjectName(QStringLiteral("TrafficWindow"));

    m_pModel = new CTrafficModel(nMaxLines, this);
    m_pFilter = new CTrafficFilter(this);
    m_pFilter->setSourceModel(m_pModel);

    m_pPause = new QPushButton(QStringLiteral("Пауза"), this);
    m_pPause->setCheckable(true);
    auto* pClear = new QPushButton(QStringLiteral("Очистить"), this);
    m_pParameter = new QComboBox(this);
    // Item data is the parameter row the filter matches against each line's rows; -1 shows every
    // parameter.
    m_pParameter->addItem(QStringLiteral("Все параметры"), -1);
    const CParametersRN52 table;
    for (int i = 0; i < table.GetRowCount(); ++i) {
        const tagST_DATA_PROT& row = table.GetRow(i);
        m_pParameter->addItem(QString::fromUtf8(row.szName) + QStringLiteral(" - ") +
                                  QString::fromStdString(row.strTitle),
                              i);
    }
    m_pFailures = new QCheckBox(QStringLiteral("Только ошибки"), this);
    auto* pCopy = new QPushButton(QStringLiteral("Копировать"), this);
    auto* pSave = new QPushButton(QStringLiteral("Сохранить..."), this);
    pSave->setObjectName(QStringLiteral("save"));

    auto* pBar = new QHBoxLayout;
    pBar->addWidget(m_pPause);
    pBar->addWidget(pClear);
    pBar->addSpacing(12);
    pBar->addWidget(new QLabel(QStringLiteral("Параметр:"), this));
    pBar->addWidget(m_pParameter);
    pBar->addWidget(m_pFailures);
    pBar->addStretch(1);
    pBar->addWidget(pCopy);
    pBar->addWidget(pSave);

    m_pTable = new QTableView(this);
    m_pTable->setModel(m_pFilter);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pTable->setWordWrap(false);
    m_pTable->setAlternatingRowColors(false);
    m_pTable->verticalHeader()->hide();
    // Fixed row heights keep 20 000 lines cheap to scroll.
    m_pTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height is the font height plus 4 pixels of padding.
    m_pTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    // Every column as wide as its content; the meaning, the longest, takes the rest.
    m_pTable->horizontalHeader()->setStretchLastSection(false);
    m_pTable->horizontalHeader()->setSectionResizeMode(kMeaningColumn, QHeaderView::Stretch);
    // This needs m_pTable to exist already, because ApplyColumnWidths does nothing while it is
    // null.
    ResetColumns();

    m_pStatus = new QLabel(this);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pBar);
    pLayout->addWidget(m_pTable, 1);
    pLayout->addWidget(m_pStatus);

    auto* pCopyAction = new QAction(this);
    pCopyAction->setShortcut(QKeySequence::Copy);
    // The Copy shortcut works while the table or any other child has focus, and only within this
    // window.
    pCopyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(pCopyAction);
    connect(pCopyAction, &QAction::triggered, this, &CTrafficWindow::CopySelected);

    connect(m_pPause, &QPushButton::toggled, this, &CTrafficWindow::SetPaused);
    connect(pClear, &QPushButton::clicked, this, &CTrafficWindow::Clear);
    connect(m_pParameter, &QComboBox::currentIndexChanged, this,
            [this](int nIndex) { SetParameterFilter(m_pParameter->itemData(nIndex).toInt()); });
    connect(m_pFailures, &QCheckBox::toggled, this, &CTrafficWindow::SetFailuresOnly);
    connect(pCopy, &QPushButton::clicked, this, &CTrafficWindow::CopySelected);
    connect(pSave, &QPushButton::clicked, this, &CTrafficWindow::OnSave);
    // These defaults open the system's dialogs; tests assign their own functions in place of them.
    fnChooseFile = [this](const QString& strInitial) {
        return QFileDialog::getSaveFileName(
            this, QStringLiteral("Сохранить"), strInitial,
            QStringLiteral("Текстовые файлы (*.txt);;Все файлы (*)"));
    };
    fnAsk = [this](const QString& strQuestion) {
        return QMessageBox::question(this, QStringLiteral("Обмен по линии"), strQuestion,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    fnWarn = [this](const QString& strText) {
        QMessageBox::warning(this, QStringLiteral("Обмен по линии"), strText);
    };

    m_timer.setInterval(kDrawIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &CTrafficWindow::OnTick);

    resize(1100, 420);
    // With no settings file the window neither restores nor saves its geometry.
    if (!m_strSettingsFile.isEmpty()) {
        const QSettings settings(m_strSettingsFile, QSettings::IniFormat);
        restoreGeometry(settings.value(QString::fromLatin1(kGeometryKey)).toByteArray());
    }
    // Before any line arrives, the status reads "Строк: 0 из 0".
    UpdateStatus();
}

CTrafficWindow::~CTrafficWindow() {
    // Detaching here stops the engine from holding a pointer to m_queue after the window is gone.
    Attach(false);
}

void CTrafficWindow::Attach(bool bOn) {
    // Show and hide events can repeat, so attaching twice or detaching twice does nothing.
    if (bOn == m_bAttached)
        return;
    // The engine takes its lock to change observers: once this returns, no
    // exchange is adding to the queue any more.
    m_engine.SetTrafficObserver(bOn ? &m_queue : nullptr);
    m_bAttached = bOn;
    if (bOn) {
        m_timer.start();
    } else {
        m_timer.stop();
        // A last drain picks up what was queued before the observer was removed.
        Drain();
    }
}

void CTrafficWindow::showEvent(QShowEvent* pEvent) {
    QWidget::showEvent(pEvent);
    Attach(true);
}

void CTrafficWindow::hideEvent(QHideEvent* pEvent) {
    QWidget::hideEvent(pEvent);
    // Minimised, the window still records; closed, the engine is left alone.
    if (!isMinimized())
        Attach(false);
    SaveGeometry();
}

void CTrafficWindow::closeEvent(QCloseEvent* pEvent) {
    SaveGeometry();
    QWidget::closeEvent(pEvent);
}

void CTrafficWindow::SaveGeometry() const {
    if (m_strSettingsFile.isEmpty())
        return;
    QSettings settings(m_strSettingsFile, QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(kGeometryKey), saveGeometry());
}

void CTrafficWindow::OnTick() {
    using namespace std::chrono;
    // Drawing while the engine is in the middle of a run of exchanges takes
    // the processor from it (and from a simulated counter in the same
    // program); so the window draws in the line's pauses, and at least every
    // 400 ms on a line that never pauses.
    const auto now = steady_clock::now();
    // Suppose the last exchange was queued 10 ms ago: with the last draw 200 ms ago the tick is
    // skipped, and with it 450 ms ago the window draws. On a busy line, drawing therefore happens
    // at the first 100 ms tick after 400 ms have passed.
    if (now - m_queue.GetLastQueued() < milliseconds(30) && now - m_tpLastDrawn < milliseconds(400))
        return;
    m_tpLastDrawn = now;
    Drain();
}

void CTrafficWindow::Drain() {
    std::vector<tagTRAFFIC_EXCHANGE> taken;
    // Take also returns how many exchanges the queue let go, and those are counted only while the
    // window is not paused.
    const size_t nSkipped = m_queue.Take(taken);
    if (m_bPaused) {
        // What happened during the pause is not shown; the next line's
        // interval counts from the pause's end.
        m_decoder.ResetInterval();
        UpdateStatus();
        return;
    }
    m_nSkipped += static_cast<qint64>(nSkipped);
    if (taken.empty()) {
        if (nSkipped > 0)
            UpdateStatus();
        return;
    }
    std::vector<tagTRAFFIC_LINE> lines;
    lines.reserve(taken.size() * 2);
    for (const tagTRAFFIC_EXCHANGE& x : taken)
        m_decoder.Decode(x, lines);
    // Follow the newest line unless the user has scrolled up to read.
    QScrollBar* pBar = m_pTable->verticalScrollBar();
    // This is read before appending, because Append changes the scroll range.
    const bool bFollow = pBar->value() >= pBar->maximum();
    // Columns are fitted before the lines are added, so the new rows appear at their final widths.
    FitColumns(lines);
    m_pModel->Append(std::move(lines));
    if (bFollow)
        m_pTable->scrollToBottom();
    UpdateStatus();
}

void CTrafficWindow::SetPaused(bool bPaused) {
    if (bPaused != m_bPaused) {
        // What came before the pause is still shown, what came during it is dropped.
        Drain();
        m_bPaused = bPaused;
    }
    // Setting the button emits toggled, which calls back here with the same value; by then the
    // flag already matches, so nothing is drained twice.
    if (m_pPause->isChecked() != bPaused)
        m_pPause->setChecked(bPaused);
    UpdateStatus();
}

void CTrafficWindow::Clear() {
    m_pModel->Clear();
    ResetColumns();
    m_nSkipped = 0;
    // The queue is left as it is, but the next line's interval no longer counts from a cleared
    // line.
    m_decoder.ResetInterval();
    UpdateStatus();
}

void CTrafficWindow::Refilter(const std::function<void()>& fnChange) {
    QScrollBar* pBar = m_pTable->verticalScrollBar();
    const bool bFollow = pBar->value() >= pBar->maximum();
    // The top line is kept as a source row, because shown row numbers change with the filter.
    const QModelIndex top = m_pTable->indexAt(QPoint(0, 0));
    const int nTopLine = top.isValid() ? m_pFilter->mapToSource(top).row() : -1;
    fnChange();
    // The scroll range of the lines now shown, before scrolling in it.
    m_pTable->doItemsLayout();
    if (bFollow) {
        m_pTable->scrollToBottom();
        return;
    }
    // The line that was at the top, or the next one still shown.
    const int nRow = nTopLine >= 0 ? m_pFilter->FindShownFrom(nTopLine) : -1;
    if (nRow >= 0)
        m_pTable->scrollTo(m_pFilter->index(nRow, 0), QAbstractItemView::PositionAtTop);
    else
        m_pTable->scrollToBottom();
}

void CTrafficWindow::ResetColumns() {
    // Each column starts as wide as its header text plus 24 pixels, and the text column stays
    // hidden until a line has text.
    const QFontMetrics fm(m_pTable->horizontalHeader()->font());
    for (int i = 0; i < kTrafficColumnCount; ++i)
        m_columnWidths[static_cast<size_t>(i)] =
            fm.horizontalAdvance(QString::fromUtf8(kTrafficColumns[i])) + 24;
    m_pTable->setColumnHidden(kTextColumn, true);
    ApplyColumnWidths();
}

void CTrafficWindow::FitColumns(const std::vector<tagTRAFFIC_LINE>& lines) {
    const QFontMetrics fm(m_pTable->font());
    const QFontMetrics fixed(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Only the batch's last 500 lines are measured, which keeps a large burst cheap.
    const size_t nFirst = lines.size() > kMeasuredLines ? lines.size() - kMeasuredLines : 0;
    // Widths start from the current ones, so columns only grow until ResetColumns runs from Clear.
    std::array<int, kTrafficColumnCount> need = m_columnWidths;
    bool bText = false;
    for (size_t n = nFirst; n < lines.size(); ++n) {
        bText = bText || !lines[n].strText.empty();
        for (int i = 0; i < kTrafficColumnCount; ++i) {
            if (i == kMeaningColumn)
                continue;
            const QString strText = QString::fromStdString(TrafficLineColumn(lines[n], i));
            // The bytes and text columns are measured with the fixed-pitch font the model paints
            // them in.
            const QFontMetrics& metrics = i == kHexColumn || i == kTextColumn ? fixed : fm;
            need[static_cast<size_t>(i)] =
                std::max(need[static_cast<size_t>(i)], metrics.horizontalAdvance(strText) + 16);
        }
    }
    const bool bShowText = bText && m_pTable->isColumnHidden(kTextColumn);
    // When no width grew and the text column is already shown or still unneeded, the layout is
    // left alone.
    if (need == m_columnWidths && !bShowText)
        return;
    m_columnWidths = need;
    if (bShowText)
        m_pTable->setColumnHidden(kTextColumn, false);
    ApplyColumnWidths();
}

// With a 1000-pixel viewport and 250 pixels of fixed columns, the room is 500. If port needs 100,
// bytes 400 and result 200, the result gets 150, leaving 350. Port fits at 100, leaving 250, so
// bytes is cut to 250.
void CTrafficWindow::ApplyColumnWidths() {
    if (!m_pTable)
        return;
    int nFixed = 0;
    for (int i = 0; i < kTrafficColumnCount; ++i) {
        const bool bShared = std::find(std::begin(kSharedColumns), std::end(kSharedColumns), i) !=
                             std::end(kSharedColumns);
        if (i != kMeaningColumn && i != kResultColumn && !bShared) {
            m_pTable->setColumnWidth(i, m_columnWidths[static_cast<size_t>(i)]);
            nFixed += m_columnWidths[static_cast<size_t>(i)];
        }
    }
    // The 600-pixel floor keeps widths sensible while the viewport is still small or not yet laid
    // out.
    const int nTable = std::max(m_pTable->viewport()->width(), 600);
    int nRoom = static_cast<int>(nTable * (1 - kMeaningShare)) - nFixed;
    std::vector<int> needs;
    for (int i : kSharedColumns)
        if (!m_pTable->isColumnHidden(i))
            needs.push_back(m_columnWidths[static_cast<size_t>(i)]);
    const int nShared = std::accumulate(needs.begin(), needs.end(), 0);
    const int nResult = m_columnWidths[kResultColumn];
    const int nResultWidth =
        std::min(nResult, std::max(nRoom - nShared, std::min(nResult, kResultLeast)));
    m_pTable->setColumnWidth(kResultColumn, nResultWidth);
    nRoom -= nResultWidth;
    // The widest are cut to one level, the narrower ones keep what they need.
    std::sort(needs.begin(), needs.end());
    // The maximum int means no cut at all when every shared column fits.
    int nLevel = std::numeric_limits<int>::max();
    for (size_t n = 0; n < needs.size(); ++n) {
        const int nLeft = static_cast<int>(needs.size() - n);
        // Narrowest first: a column is cut only once it and all wider ones cannot have its width
        // each. The level is then the remaining room split evenly, never below 60.
        if (needs[n] * nLeft > nRoom) {
            nLevel = std::max(60, nRoom / nLeft);
            break;
        }
        nRoom -= needs[n];
    }
    for (int i : kSharedColumns)
        m_pTable->setColumnWidth(i, std::min(m_columnWidths[static_cast<size_t>(i)], nLevel));
}

void CTrafficWindow::resizeEvent(QResizeEvent* pEvent) {
    QWidget::resizeEvent(pEvent);
    // Every resize recomputes the widths, because the meaning's share depends on the viewport's
    // width.
    ApplyColumnWidths();
}

void CTrafficWindow::SetParameterFilter(int nRow) {
    Refilter([this, nRow] { m_pFilter->SetParameter(nRow); });
    // When called from code this moves the combo to the matching row. findData gives -1 for an
    // unknown row, and then the combo is left as it is.
    const int nIndex = m_pParameter->findData(nRow);
    if (nIndex >= 0 && nIndex != m_pParameter->currentIndex())
        m_pParameter->setCurrentIndex(nIndex);
    UpdateStatus();
}

void CTrafficWindow::SetFailuresOnly(bool bOn) {
    Refilter([this, bOn] { m_pFilter->SetFailuresOnly(bOn); });
    if (m_pFailures->isChecked() != bOn)
        m_pFailures->setChecked(bOn);
    UpdateStatus();
}

int CTrafficWindow::GetShownCount() const {
    return m_pFilter->rowCount();
}

QString CTrafficWindow::GetStatusText() const {
    return m_pStatus->text();
}

void CTrafficWindow::UpdateStatus() {
    // The first number counts the rows after filtering, the second the lines the model holds.
    QString s = QStringLiteral("Строк: %1 из %2").arg(GetShownCount()).arg(m_pModel->rowCount());
    if (m_pModel->GetDroppedLines() > 0)
        s += QStringLiteral("; старые строки отброшены: %1 (хранятся последние %2)")
                 .arg(m_pModel->GetDroppedLines())
                 .arg(static_cast<qulonglong>(m_pModel->GetMaxLines()));
    if (m_nSkipped > 0)
        s += QStringLiteral("; пропущено обменов: %1").arg(m_nSkipped);
    if (m_bPaused)
        s += QStringLiteral("; пауза");
    m_pStatus->setText(s);
}

QString CTrafficWindow::GetSelectedText() const {
    // selectedRows comes in the order the rows were selected, so the rows are sorted to follow the
    // table.
    QModelIndexList rows = m_pTable->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QString s;
    for (const QModelIndex& index : rows)
        s += QString::fromStdString(m_pFilter->GetShownTabbed(index.row())) + QLatin1Char('\n');
    return s;
}

void CTrafficWindow::CopySelected() {
    const QString s = GetSelectedText();
    if (!s.isEmpty())
        QApplication::clipboard()->setText(s);
}

bool CTrafficWindow::SaveToFile(const QString& strPath, QString& strError) const {
    QFile file(strPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        strError = file.errorString();
        return false;
    }
    // toStdString gives UTF-8, so the whole file is UTF-8 text.
    std::string strOut = GetFileTitle().toStdString() + '\n';
    for (int i = 0; i < kTrafficColumnCount; ++i)
        strOut += std::string(i > 0 ? "\t" : "") + kTrafficColumns[i];
    strOut += '\n';
    // The file is built in memory and written with a single call, and a short write or a failed
    // flush is reported through strError.
    for (int i = 0; i < m_pFilter->rowCount(); ++i) {
        strOut += m_pFilter->GetShownTabbed(i);
        strOut += '\n';
    }
    const qint64 nSize = static_cast<qint64>(strOut.size());
    if (file.write(strOut.data(), nSize) != nSize || !file.flush()) {
        strError = file.errorString();
        return false;
    }
    file.close();
    return true;
}

QString CTrafficWindow::GetFileTitle() const {
    // tpAt is a steady-clock time, which the decoder turns into wall time for the dates in the
    // title.
    const auto wall = [this](const tagTRAFFIC_LINE& line) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_decoder.WallTime(line.tpAt).time_since_epoch());
        return QDateTime::fromMSecsSinceEpoch(ms.count())
            .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    };
    QString s = QStringLiteral("Обмен по линии\t");
    const int nShown = m_pFilter->rowCount();
    if (nShown == 0)
        return s + QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    QStringList ports, protocols;
    // Ports and protocols are listed in the order they first appear, each only once.
    for (int i = 0; i < nShown; ++i) {
        const tagTRAFFIC_LINE& line = m_pFilter->GetShownLine(i);
        const QString strPort = QString::fromStdString(line.strPort);
        const QString strProtocol = QString::fromStdString(line.strProtocol);
        if (!ports.contains(strPort))
            ports << strPort;
        if (!protocols.contains(strProtocol))
            protocols << strProtocol;
    }
    return s + wall(m_pFilter->GetShownLine(0)) + QStringLiteral(" – ") +
           wall(m_pFilter->GetShownLine(nShown - 1)) + QStringLiteral("\tпорт: ") + Joined(ports) +
           QStringLiteral("\tпротокол: ") + Joined(protocols);
}

void CTrafficWindow::OnSave() {
    const std::optional<std::string> name = ChooseFileToWrite(
        {},
        [this](const std::string& strInitial) -> std::optional<std::string> {
            const QString strChosen = fnChooseFile(QString::fromStdString(strInitial));
            // An empty name from fnChooseFile becomes nullopt, and OnSave then ends without
            // writing anything.
            if (strChosen.isEmpty())
                return std::nullopt;
            return strChosen.toStdString();
        },
        [this](const std::string& strChosen) {
            // The chosen name is checked with ".txt" as the extension, and fnAsk answers the
            // question TakeChoiceToWrite asks.
            return TakeChoiceToWrite(strChosen, ".txt", [this](const std::string& strQuestion) {
                return fnAsk(QString::fromStdString(strQuestion));
            });
        });
    if (!name)
        return;
    const QString strPath = QString::fromStdString(*name);
    QString strError;
    if (!SaveToFile(strPath, strError))
        fnWarn(QStringLiteral("Не удалось сохранить файл\n%1\n%2").arg(strPath, strError));
}
