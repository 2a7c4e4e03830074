#pragma once
#include <QAbstractTableModel>
#include <QBrush>
#include <QFont>
#include <QSortFilterProxyModel>
#include <deque>
#include <vector>

#include "link/TrafficDecoder.h"

// The monitor's lines, oldest first, at most a fixed number: older lines give
// way to newer ones and are counted.
class CTrafficModel : public QAbstractTableModel {
public:
    explicit CTrafficModel(size_t nMaxLines, QObject* pParent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int nRole) const override;
    QVariant headerData(int nSection, Qt::Orientation eOrientation, int nRole) const override;

    void Append(std::vector<tagTRAFFIC_LINE>&& lines);
    void Clear();
    const tagTRAFFIC_LINE& GetLine(int nRow) const { return m_lines[static_cast<size_t>(nRow)]; }
    size_t GetMaxLines() const { return m_nMaxLines; }
    // Lines that gave way to newer ones since the last Clear.
    qint64 GetDroppedLines() const { return m_nDropped; }

private:
    const size_t m_nMaxLines;
    // Asked for at every cell painted: made once.
    const QFont m_fixedFont;
    const QBrush m_refusedBrush, m_failedBrush;
    std::deque<tagTRAFFIC_LINE> m_lines;
    qint64 m_nDropped = 0;
};

// Shows the lines of one parameter, or only those of failed and refused
// exchanges, in the model's (time) order. "Интервал" counts from the line
// shown before: hidden lines do not split it.
class CTrafficFilter : public QSortFilterProxyModel {
public:
    explicit CTrafficFilter(QObject* pParent = nullptr) : QSortFilterProxyModel(pParent) {}
    void SetParameter(int nRow); // -1: every parameter
    int GetParameter() const { return m_nRow; }
    void SetFailuresOnly(bool bOn);
    bool IsFailuresOnly() const { return m_bFailuresOnly; }

    QVariant data(const QModelIndex& index, int nRole) const override;
    const tagTRAFFIC_LINE& GetShownLine(int nRow) const;
    // The interval of a shown line; empty for the first one shown and after a pause.
    std::string GetShownInterval(int nRow) const;
    // The shown line as the saved file has it (tab-separated, without its break).
    std::string GetShownTabbed(int nRow) const;
    // The first shown row at or after a line of the model; -1 when none.
    int FindShownFrom(int nSourceRow) const;

protected:
    bool filterAcceptsRow(int nSourceRow, const QModelIndex& sourceParent) const override;

private:
    int m_nRow = -1;
    bool m_bFailuresOnly = false;
};
