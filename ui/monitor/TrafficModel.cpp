/*
 * CTrafficModel holds the decoded monitor lines in a deque, oldest first, capped at m_nMaxLines:
 * Append removes the oldest rows before inserting new ones and counts every line it drops. Its
 * data gives each cell's text through TrafficLineColumn, tints reply lines that were refused or
 * failed, and uses a fixed-pitch font for the bytes and text columns. CTrafficFilter sits on top
 * of it, keeps lines by parameter row and by status, and works out the interval column again from
 * the lines it shows. Each setter calls invalidateFilter so that attached views rebuild their
 * rows.
 */
#include "ui/monitor/TrafficModel.h"

#include <QBrush>
#include <QColor>
#include <QFontDatabase>
#include <algorithm>

namespace {
constexpr int kIntervalColumn = 1;
constexpr int kHexColumn = 4;
constexpr int kTextColumn = 5;
} // namespace

// A cap of zero becomes one, so Append always keeps at least the newest line.
CTrafficModel::CTrafficModel(size_t nMaxLines, QObject* pParent)
    : QAbstractTableModel(pParent), m_nMaxLines(std::max<size_t>(nMaxLines, 1)),
      m_fixedFont(QFontDatabase::systemFont(QFontDatabase::FixedFont)),
      m_refusedBrush(QColor(255, 226, 170)), m_failedBrush(QColor(255, 190, 190)) {}

int CTrafficModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

int CTrafficModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kTrafficColumnCount;
}

QVariant CTrafficModel::data(const QModelIndex& index, int nRole) const {
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const tagTRAFFIC_LINE& line = GetLine(index.row());
    switch (nRole) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return QString::fromStdString(TrafficLineColumn(line, index.column()));
    case Qt::BackgroundRole:
        // The reply line carries the outcome: a refusal is the device's answer,
        // a failure means the line or the frame went wrong.
        if (!line.bReply || line.eStatus == ETrafficStatus::Ok)
            return QVariant();
        return line.eStatus == ETrafficStatus::Refused ? m_refusedBrush : m_failedBrush;
    case Qt::FontRole:
        if (index.column() == kHexColumn || index.column() == kTextColumn)
            return m_fixedFont;
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant CTrafficModel::headerData(int nSection, Qt::Orientation eOrientation, int nRole) const {
    if (eOrientation != Qt::Horizontal || nRole != Qt::DisplayRole || nSection < 0 ||
        nSection >= kTrafficColumnCount)
        return QVariant();
    return QString::fromUtf8(kTrafficColumns[nSection]);
}

// With a cap of 5 and 4 lines held, 3 new lines remove rows 0–1 and insert at rows 2–4. With 8 new
// lines, 3 of them are skipped first, then all 4 old lines give way.
void CTrafficModel::Append(std::vector<tagTRAFFIC_LINE>&& lines) {
    if (lines.empty())
        return;
    // More new lines than fit: only the newest ones are ever shown.
    if (lines.size() > m_nMaxLines) {
        const size_t nSkip = lines.size() - m_nMaxLines;
        m_nDropped += static_cast<qint64>(nSkip);
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(nSkip));
    }
    // Both counts are size_t, so the sum is compared before subtracting to avoid wrapping below
    // zero.
    const size_t nOver = m_lines.size() + lines.size() > m_nMaxLines
                             ? m_lines.size() + lines.size() - m_nMaxLines
                             : 0;
    if (nOver > 0) {
        // Removal and insertion are announced separately, so a view sees two consistent changes
        // and never a row count above the cap.
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(nOver) - 1);
        m_lines.erase(m_lines.begin(), m_lines.begin() + static_cast<std::ptrdiff_t>(nOver));
        m_nDropped += static_cast<qint64>(nOver);
        endRemoveRows();
    }
    const int nFirst = static_cast<int>(m_lines.size());
    beginInsertRows(QModelIndex(), nFirst, nFirst + static_cast<int>(lines.size()) - 1);
    for (tagTRAFFIC_LINE& line : lines)
        m_lines.push_back(std::move(line));
    endInsertRows();
}

void CTrafficModel::Clear() {
    beginResetModel();
    m_lines.clear();
    m_nDropped = 0;
    endResetModel();
}

void CTrafficFilter::SetParameter(int nRow) {
    m_nRow = nRow;
    invalidateFilter();
}

void CTrafficFilter::SetFailuresOnly(bool bOn) {
    m_bFailuresOnly = bOn;
    invalidateFilter();
}

bool CTrafficFilter::filterAcceptsRow(int nSourceRow, const QModelIndex&) const {
    const auto* pModel = static_cast<const CTrafficModel*>(sourceModel());
    const tagTRAFFIC_LINE& line = pModel->GetLine(nSourceRow);
    // Failures-only keeps any line whose status is not Ok, whether request or reply, refused or
    // failed.
    if (m_bFailuresOnly && line.eStatus == ETrafficStatus::Ok)
        return false;
    // line.rows lists the parameter rows a line concerns, and a parameter of -1 accepts every
    // line.
    return m_nRow < 0 || std::find(line.rows.begin(), line.rows.end(), m_nRow) != line.rows.end();
}

// Only the interval column's text and tooltip are replaced; every other role and column comes from
// the model.
QVariant CTrafficFilter::data(const QModelIndex& index, int nRole) const {
    if (index.isValid() && index.column() == kIntervalColumn &&
        (nRole == Qt::DisplayRole || nRole == Qt::ToolTipRole))
        return QString::fromStdString(GetShownInterval(index.row()));
    return QSortFilterProxyModel::data(index, nRole);
}

const tagTRAFFIC_LINE& CTrafficFilter::GetShownLine(int nRow) const {
    const auto* pModel = static_cast<const CTrafficModel*>(sourceModel());
    return pModel->GetLine(mapToSource(index(nRow, 0)).row());
}

// The interval to show is taken from the previous shown line, not from the previous line in the
// model, so hidden lines between them count as part of it.
std::string CTrafficFilter::GetShownInterval(int nRow) const {
    const tagTRAFFIC_LINE& line = GetShownLine(nRow);
    if (line.strDelta.empty())
        return {};
    // The first shown line keeps its stored interval only when it is also the model's first line.
    if (nRow == 0) {
        // The line before it was dropped for newer ones, or is hidden.
        return mapToSource(index(0, 0)).row() == 0 ? line.strDelta : std::string();
    }
    return FormatTrafficInterval(GetShownLine(nRow - 1).tpAt, line.tpAt);
}

std::string CTrafficFilter::GetShownTabbed(int nRow) const {
    // This is a copy, so replacing strDelta leaves the model's line unchanged.
    tagTRAFFIC_LINE line = GetShownLine(nRow);
    line.strDelta = GetShownInterval(nRow);
    return TrafficLineToTabbed(line);
}

// If the shown rows map to source rows 2, 5 and 9, source row 6 gives shown row 2, and source row
// 10 gives -1.
int CTrafficFilter::FindShownFrom(int nSourceRow) const {
    // Shown rows keep the model's order: a binary search over them.
    int nLo = 0, nHi = rowCount();
    while (nLo < nHi) {
        const int nMid = nLo + (nHi - nLo) / 2;
        if (mapToSource(index(nMid, 0)).row() < nSourceRow)
            nLo = nMid + 1;
        else
            nHi = nMid;
    }
    return nLo < rowCount() ? nLo : -1;
}
