#pragma once
#include <QString>
#include <QTextBrowser>
#include <QTextCursor>
#include <QWidget>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

// The manual's text: a QTextBrowser that draws the local HTML and its
// pictures, the wide ones narrowed to the width given, as a browser narrows
// them to the page.
class CHelpBrowser : public QTextBrowser {
    Q_OBJECT
public:
    using QTextBrowser::QTextBrowser;
    int nMaxImageWidth = 820; // the text's width in the window as it opens

    QVariant loadResource(int nType, const QUrl& url) override;
};

// "Справка": the manual (docs/help, installed beside the program) in a window
// of the program's own, so that help looks the same with or without a
// browser. On the left the contents (the manual's sections) and the search,
// on the right the text with back and forward as in a browser.
class CHelpWnd : public QWidget {
    Q_OBJECT
public:
    explicit CHelpWnd(QWidget* pParent = nullptr);

    // Loads the manual, an HTML file whose pictures lie beside it; the
    // contents come from its headings. False with the reason in strError when
    // it cannot be read (the window then shows nothing).
    bool Load(const QString& strPath, QString& strError);
    // Scrolls to the section whose heading has the id ("port"); the start of
    // the manual for an unknown or empty id.
    void ShowSection(const QString& strId);

    // The manual's sections in order: heading text, level (2 or 3), id (may be empty).
    struct tagSECTION {
        QString strTitle;
        int nLevel = 2;
        QString strId;
        int nPos = 0; // where the heading starts in the document
    };
    const std::vector<tagSECTION>& GetSections() const { return m_sections; }
    // The section a document position lies in, -1 before the first.
    int SectionAt(int nPos) const;

    // Finds the text in the whole manual, case aside: every match is marked,
    // the search list names each section that has matches (with how many),
    // and the first match is shown. Returns the number of matches.
    int Search(const QString& strText);
    // The next match after the one shown (the previous with bBackward),
    // round the end; false when there is none.
    bool FindNext(bool bBackward = false);

    CHelpBrowser* GetBrowser() const { return m_pBrowser; }
    QTreeWidget* GetContents() const { return m_pContents; }
    QTabWidget* GetTabs() const { return m_pTabs; }
    QLineEdit* GetSearchField() const { return m_pSearch; }
    QListWidget* GetResults() const { return m_pResults; }
    QLabel* GetSearchState() const { return m_pSearchState; }

private:
    void BuildWindow();
    void FillContents();
    void OpenSection(const tagSECTION& section);
    void ScrollToPos(int nPos);
    void ShowMatch(int nIndex);
    void OnScrolled();
    void OnAnchor(const QUrl& url);

    CHelpBrowser* m_pBrowser = nullptr;
    QTabWidget* m_pTabs = nullptr;
    QTreeWidget* m_pContents = nullptr;
    QLineEdit* m_pSearch = nullptr;
    QListWidget* m_pResults = nullptr;
    QLabel* m_pSearchState = nullptr;
    std::vector<tagSECTION> m_sections;
    std::vector<QTreeWidgetItem*> m_items; // one per section
    std::vector<QTextCursor> m_matches;
    QString m_strSearched;
    int m_nMatch = -1;
};
