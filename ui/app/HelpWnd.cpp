/*
 * Shows a local HTML manual in a window with a contents tree, a search tab and back and forward
 * buttons. Load sets the browser's source, then FillContents rebuilds m_sections and m_items from
 * the level 2 and 3 headings; the two vectors share one index, which each tree item carries in
 * kRoleSection. Search collects every match as a text cursor in m_matches, marks each one as an
 * extra selection and groups them by section into the result list, whose items carry the index of
 * their first match in kRoleMatch. ShowMatch and FindNext move m_nMatch through m_matches, while
 * OnScrolled keeps the tree's current item on the section at the top of the text. The contents and
 * the search have nothing to show until Load succeeds.
 */
#include "ui/app/HelpWnd.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "res/DialogBuilder.h"

namespace {
// Tree-item data role that holds the heading's index into m_sections, which is also its index into
// m_items.
constexpr int kRoleSection = Qt::UserRole;
// List-item data role that holds the index into m_matches of the first match in the item's
// section.
constexpr int kRoleMatch = Qt::UserRole + 1;
// Background of every match; kShownMatchColour marks only the one ShowMatch chose last.
const QColor kMatchColour(255, 230, 120);
const QColor kShownMatchColour(255, 170, 60);
} // namespace

// Only pictures are changed. Any other resource, and any resource when nMaxImageWidth is zero or
// less, comes back as QTextBrowser loaded it. A picture may arrive as a QImage or as raw bytes, so
// both are tried; one that cannot be decoded, or is no wider than the limit, passes through
// unchanged. For example, a picture 1640 pixels wide with the limit at 820 comes back 820 wide,
// its height halved to keep its proportions.
QVariant CHelpBrowser::loadResource(int nType, const QUrl& url) {
    QVariant resource = QTextBrowser::loadResource(nType, url);
    if (nType != QTextDocument::ImageResource || nMaxImageWidth <= 0)
        return resource;
    QImage image;
    if (resource.canConvert<QImage>())
        image = resource.value<QImage>();
    if (image.isNull() && resource.canConvert<QByteArray>())
        image.loadFromData(resource.toByteArray());
    if (image.isNull() || image.width() <= nMaxImageWidth)
        return resource;
    return image.scaledToWidth(nMaxImageWidth, Qt::SmoothTransformation);
}

// Made a top-level window even when it has a parent. The width of 1210 matches the splitter's
// starting sizes, 330 + 880.
CHelpWnd::CHelpWnd(QWidget* pParent) : QWidget(pParent, Qt::Window) {
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QStringLiteral("Справка - ") + res::AppTitle());
    setWindowIcon(res::ProgramIcon());
    BuildWindow();
    resize(1210, 780);
}

void CHelpWnd::BuildWindow() {
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);

    // Created before the toolbar because the Back and Forward actions below connect to it.
    m_pBrowser = new CHelpBrowser(this);
    m_pBrowser->setObjectName(QStringLiteral("text"));
    // Links are followed here (OnAnchor): only the manual's own.
    m_pBrowser->setOpenLinks(false);
    // Examples wrap as the text does rather than widen the page beyond the window.
    m_pBrowser->document()->setDefaultStyleSheet(QStringLiteral("pre { white-space: pre-wrap; }"));

    auto* pBar = new QToolBar(this);
    pBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QAction* pBack = pBar->addAction(QStringLiteral("Назад"), m_pBrowser, &QTextBrowser::backward);
    pBack->setObjectName(QStringLiteral("back"));
    pBack->setShortcut(QKeySequence::Back);
    // Starts disabled; backwardAvailable, connected below, enables it once the browser has history
    // to go back through.
    pBack->setEnabled(false);
    QAction* pForward =
        pBar->addAction(QStringLiteral("Вперед"), m_pBrowser, &QTextBrowser::forward);
    pForward->setObjectName(QStringLiteral("forward"));
    pForward->setShortcut(QKeySequence::Forward);
    pForward->setEnabled(false);
    // An empty id makes ShowSection scroll to the top of the manual.
    QAction* pStart =
        pBar->addAction(QStringLiteral("В начало"), this, [this] { ShowSection(QString()); });
    pStart->setObjectName(QStringLiteral("start"));
    connect(m_pBrowser, &QTextBrowser::backwardAvailable, pBack, &QAction::setEnabled);
    connect(m_pBrowser, &QTextBrowser::forwardAvailable, pForward, &QAction::setEnabled);
    pLayout->addWidget(pBar);

    auto* pSplitter = new QSplitter(Qt::Horizontal, this);
    m_pTabs = new QTabWidget(pSplitter);
    m_pTabs->setObjectName(QStringLiteral("tabs"));

    // Has no parent here; addTab below hands it to the tab widget.
    m_pContents = new QTreeWidget;
    m_pContents->setObjectName(QStringLiteral("contents"));
    m_pContents->setHeaderHidden(true);
    m_pContents->setRootIsDecorated(true);
    m_pContents->setWordWrap(true);
    m_pContents->header()->setStretchLastSection(true);
    // Opens the section whose index the item carries; an index outside m_sections does nothing.
    const auto open = [this](QTreeWidgetItem* pItem) {
        const int nSection = pItem->data(0, kRoleSection).toInt();
        if (nSection >= 0 && nSection < static_cast<int>(m_sections.size()))
            OpenSection(m_sections[static_cast<size_t>(nSection)]);
    };
    // Both activation (Enter or double-click) and a single click open the section.
    connect(m_pContents, &QTreeWidget::itemActivated, this, open);
    connect(m_pContents, &QTreeWidget::itemClicked, this, open);
    m_pTabs->addTab(m_pContents, QStringLiteral("Содержание"));

    auto* pSearchPage = new QWidget;
    auto* pSearchLayout = new QVBoxLayout(pSearchPage);
    auto* pFieldRow = new QHBoxLayout;
    m_pSearch = new QLineEdit;
    m_pSearch->setObjectName(QStringLiteral("find"));
    m_pSearch->setPlaceholderText(QStringLiteral("Слово или часть слова"));
    m_pSearch->setClearButtonEnabled(true);
    auto* pFind = new QPushButton(QStringLiteral("Найти"));
    pFind->setObjectName(QStringLiteral("findButton"));
    pFieldRow->addWidget(m_pSearch, 1);
    pFieldRow->addWidget(pFind);
    pSearchLayout->addLayout(pFieldRow);
    m_pSearchState = new QLabel;
    m_pSearchState->setObjectName(QStringLiteral("findState"));
    m_pSearchState->setWordWrap(true);
    pSearchLayout->addWidget(m_pSearchState);
    m_pResults = new QListWidget;
    m_pResults->setObjectName(QStringLiteral("results"));
    m_pResults->setWordWrap(true);
    pSearchLayout->addWidget(m_pResults, 1);
    m_pTabs->addTab(pSearchPage, QStringLiteral("Поиск"));
    // Enter searches; pressed again for the same text, it goes on to the next match.
    const auto find = [this] {
        // The field is compared trimmed, the same way Search stores m_strSearched. A changed text,
        // or an earlier search that found nothing, starts a new Search.
        if (m_pSearch->text().trimmed() == m_strSearched && !m_matches.empty())
            FindNext();
        else
            Search(m_pSearch->text());
    };
    connect(m_pSearch, &QLineEdit::returnPressed, this, find);
    connect(pFind, &QPushButton::clicked, this, find);
    // A result item shows its section's first match, using the index stored in kRoleMatch.
    connect(m_pResults, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* pItem) { ShowMatch(pItem->data(kRoleMatch).toInt()); });
    connect(m_pResults, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* pItem) { ShowMatch(pItem->data(kRoleMatch).toInt()); });

    // The platform's Find key switches to the search tab (index 1) and selects the field's text,
    // so typing replaces it.
    auto* pFindShortcut = new QAction(this);
    pFindShortcut->setShortcut(QKeySequence::Find);
    connect(pFindShortcut, &QAction::triggered, this, [this] {
        m_pTabs->setCurrentIndex(1);
        m_pSearch->setFocus();
        m_pSearch->selectAll();
    });
    // The platform's FindNext and FindPrevious keys step through the matches. The actions belong
    // to the window, so the shortcuts work wherever the focus is inside it.
    auto* pNext = new QAction(this);
    pNext->setShortcut(QKeySequence::FindNext);
    connect(pNext, &QAction::triggered, this, [this] { FindNext(); });
    auto* pPrevious = new QAction(this);
    pPrevious->setShortcut(QKeySequence::FindPrevious);
    connect(pPrevious, &QAction::triggered, this, [this] { FindNext(true); });
    addActions({pFindShortcut, pNext, pPrevious});

    // Stretch factor 1 on the browser gives it the extra width when the window grows, while the
    // tabs keep about 330 pixels.
    pSplitter->addWidget(m_pTabs);
    pSplitter->addWidget(m_pBrowser);
    pSplitter->setStretchFactor(1, 1);
    pSplitter->setSizes({330, 880});
    pLayout->addWidget(pSplitter, 1);

    // Any scrolling, whether by wheel, bar or ScrollToPos, re-marks the current section in the
    // contents.
    connect(m_pBrowser->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &CHelpWnd::OnScrolled);
    // Because setOpenLinks(false) was set above, every clicked link reaches OnAnchor.
    connect(m_pBrowser, &QTextBrowser::anchorClicked, this, &CHelpWnd::OnAnchor);
}

// The file is checked first so that a missing or unreadable one gets its own message. A file that
// exists but yields an empty document is reported separately.
bool CHelpWnd::Load(const QString& strPath, QString& strError) {
    const QFileInfo info(strPath);
    if (!info.isFile() || !info.isReadable()) {
        strError = QStringLiteral("Не удалось открыть файл справки %1.").arg(strPath);
        return false;
    }
    // History is cleared before the new source is set, so Back cannot return to a previously
    // loaded file.
    m_pBrowser->clearHistory();
    m_pBrowser->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    if (m_pBrowser->document()->isEmpty()) {
        strError = QStringLiteral("Не удалось прочитать файл справки %1.").arg(strPath);
        return false;
    }
    // The HTML title becomes the window title when the document has one.
    setWindowTitle(m_pBrowser->documentTitle().isEmpty()
                       ? QStringLiteral("Справка - ") + res::AppTitle()
                       : m_pBrowser->documentTitle());
    // Search state is dropped because its cursors and result items refer to the replaced text.
    m_matches.clear();
    m_strSearched.clear();
    m_nMatch = -1;
    m_pResults->clear();
    m_pSearchState->clear();
    FillContents();
    return true;
}

// Walks the blocks in document order, so m_sections ends up sorted by nPos, which SectionAt relies
// on.
void CHelpWnd::FillContents() {
    m_sections.clear();
    m_items.clear();
    m_pContents->clear();
    const QTextDocument* pDoc = m_pBrowser->document();
    // The last level 2 item, which becomes the parent of the level 3 headings that follow it.
    QTreeWidgetItem* pParent = nullptr;
    for (QTextBlock block = pDoc->begin(); block.isValid(); block = block.next()) {
        const int nLevel = block.blockFormat().headingLevel();
        // The manual's title and its own table of contents are what this list replaces.
        if (nLevel != 2 && nLevel != 3)
            continue;
        const QString strTitle = block.text().simplified();
        if (strTitle == QStringLiteral("Содержание"))
            continue;
        tagSECTION section;
        section.strTitle = strTitle;
        section.nLevel = nLevel;
        section.nPos = block.position();
        // The heading's id is the first anchor name found among its fragments; a heading without
        // one keeps an empty strId.
        for (auto it = block.begin(); !it.atEnd() && section.strId.isEmpty(); ++it) {
            const QStringList names = it.fragment().charFormat().anchorNames();
            if (!names.isEmpty())
                section.strId = names.first();
        }
        // A level 3 heading that comes before any level 2 heading goes at the top level of the
        // tree.
        auto* pItem = nLevel == 3 && pParent ? new QTreeWidgetItem(pParent)
                                             : new QTreeWidgetItem(m_pContents);
        if (nLevel == 2)
            pParent = pItem;
        pItem->setText(0, strTitle);
        pItem->setToolTip(0, strTitle);
        // The index the section will have once it is pushed below.
        pItem->setData(0, kRoleSection, static_cast<int>(m_sections.size()));
        m_sections.push_back(section);
        m_items.push_back(pItem);
    }
    m_pContents->expandAll();
}

// A linear scan that stops at the first heading after nPos, so it needs the sections in position
// order. With headings at 0, 120 and 400, both 120 and 250 give 1, since a heading belongs to its
// own section. If the first heading is at 30, position 10 gives -1.
int CHelpWnd::SectionAt(int nPos) const {
    int nFound = -1;
    for (size_t i = 0; i < m_sections.size() && m_sections[i].nPos <= nPos; ++i)
        nFound = static_cast<int>(i);
    return nFound;
}

// An empty id, or one that no section has, scrolls to the top. Testing for the empty id also stops
// it from matching a section that has no anchor.
void CHelpWnd::ShowSection(const QString& strId) {
    const auto it = std::find_if(m_sections.begin(), m_sections.end(),
                                 [&](const tagSECTION& s) { return s.strId == strId; });
    if (strId.isEmpty() || it == m_sections.end()) {
        m_pBrowser->verticalScrollBar()->setValue(0);
        return;
    }
    OpenSection(*it);
}

void CHelpWnd::OpenSection(const tagSECTION& section) {
    // Through its anchor the step is in the history, so "Назад" comes back.
    if (!section.strId.isEmpty()) {
        QUrl url = m_pBrowser->source();
        url.setFragment(section.strId);
        m_pBrowser->setSource(url);
    }
    // Scrolls by position in either case, so a section without an id is still reached.
    ScrollToPos(section.nPos);
}

// A position outside the document finds no block and leaves the view as it is.
void CHelpWnd::ScrollToPos(int nPos) {
    QTextDocument* pDoc = m_pBrowser->document();
    const QTextBlock block = pDoc->findBlock(nPos);
    if (!block.isValid())
        return;
    QTextCursor cursor(pDoc);
    cursor.setPosition(nPos);
    m_pBrowser->setTextCursor(cursor);
    // The heading at the top of the text, not merely somewhere on the screen.
    const QRectF rc = pDoc->documentLayout()->blockBoundingRect(block);
    m_pBrowser->verticalScrollBar()->setValue(static_cast<int>(rc.top()));
}

// With no sections there is nothing to mark.
void CHelpWnd::OnScrolled() {
    if (m_sections.empty())
        return;
    // The section at the top of the text is the one marked in the contents.
    const QTextCursor top = m_pBrowser->cursorForPosition(QPoint(0, 0));
    // cursorForPosition takes viewport coordinates, so (0, 0) is the first text shown, whatever
    // the scroll position.
    const int nSection = SectionAt(top.position());
    // Before the first heading, no item is current.
    QTreeWidgetItem* pItem = nSection >= 0 ? m_items[static_cast<size_t>(nSection)] : nullptr;
    if (m_pContents->currentItem() == pItem)
        return;
    // Blocking the tree's signals keeps this marking from reaching any handler of its selection
    // signals.
    const QSignalBlocker block(m_pContents);
    m_pContents->setCurrentItem(pItem);
}

void CHelpWnd::OnAnchor(const QUrl& url) {
    // The manual's own links are followed; nothing leaves it for the network.
    const QUrl target = m_pBrowser->source().resolved(url);
    // Relative links resolve against the manual's own file. Anything that is not a local file,
    // such as http or mailto, is ignored.
    if (target.isLocalFile())
        m_pBrowser->setSource(target);
}

// Every call starts fresh: the old matches, the shown index and the result list are cleared, even
// when the new text is empty.
int CHelpWnd::Search(const QString& strText) {
    m_matches.clear();
    m_nMatch = -1;
    m_pResults->clear();
    m_strSearched = strText.trimmed();
    QTextDocument* pDoc = m_pBrowser->document();
    if (!m_strSearched.isEmpty()) {
        // Each find starts at the end of the previous match, so matches never overlap; searching
        // "aa" in "aaa" finds only one. Find with no flags ignores case.
        for (QTextCursor c = pDoc->find(m_strSearched); !c.isNull();
             c = pDoc->find(m_strSearched, c))
            m_matches.push_back(c);
    }
    // An empty list also clears the marks left by the previous search.
    QList<QTextEdit::ExtraSelection> marks;
    for (const QTextCursor& c : m_matches) {
        QTextEdit::ExtraSelection mark;
        mark.cursor = c;
        mark.format.setBackground(kMatchColour);
        marks << mark;
    }
    m_pBrowser->setExtraSelections(marks);

    // One line per section that has matches: its title and how many, the first shown on a click.
    int nLastSection = -2;
    // nLastSection starts at -2, a value SectionAt never returns, so the first match always opens
    // an item, even one before any heading (-1).
    QListWidgetItem* pItem = nullptr;
    int nInSection = 0;
    // Matches arrive in document order, so each section's matches are consecutive and one item per
    // section is enough. The item's text is rewritten with the running count, so three matches in
    // one section leave it reading "title (3)".
    for (size_t i = 0; i < m_matches.size(); ++i) {
        const int nSection = SectionAt(m_matches[i].selectionStart());
        if (nSection != nLastSection) {
            nLastSection = nSection;
            nInSection = 0;
            pItem = new QListWidgetItem(m_pResults);
            // The item keeps the index of its section's first match.
            pItem->setData(kRoleMatch, static_cast<int>(i));
        }
        ++nInSection;
        // Text before the first heading is listed under "Введение".
        const QString strTitle = nSection >= 0 ? m_sections[static_cast<size_t>(nSection)].strTitle
                                               : QStringLiteral("Введение");
        pItem->setText(QStringLiteral("%1 (%2)").arg(strTitle).arg(nInSection));
    }
    if (m_strSearched.isEmpty())
        m_pSearchState->clear();
    else if (m_matches.empty())
        m_pSearchState->setText(QStringLiteral("Не найдено."));
    else
        m_pSearchState->setText(QStringLiteral("Найдено: %1, разделов: %2. Далее: F3.")
                                    .arg(m_matches.size())
                                    .arg(m_pResults->count()));
    // The first match is shown at once, which also sets m_nMatch to 0.
    if (!m_matches.empty())
        ShowMatch(0);
    return static_cast<int>(m_matches.size());
}

// With 5 matches and match 4 shown, forward gives (4+1)%5 = 0 and backward gives (4+4)%5 = 3.
// Adding nCount-1 instead of subtracting 1 keeps the remainder non-negative. When nothing has been
// shown yet (m_nMatch is -1), either direction goes to the first match.
bool CHelpWnd::FindNext(bool bBackward) {
    if (m_matches.empty())
        return false;
    const int nCount = static_cast<int>(m_matches.size());
    ShowMatch(m_nMatch < 0 ? 0 : (m_nMatch + (bBackward ? nCount - 1 : 1)) % nCount);
    return true;
}

// An index outside m_matches is ignored.
void CHelpWnd::ShowMatch(int nIndex) {
    if (nIndex < 0 || nIndex >= static_cast<int>(m_matches.size()))
        return;
    m_nMatch = nIndex;
    // The marks are read back from the browser, taken to be in m_matches order as Search set them;
    // only the chosen one gets the brighter colour.
    QList<QTextEdit::ExtraSelection> marks = m_pBrowser->extraSelections();
    for (qsizetype i = 0; i < marks.size(); ++i)
        marks[i].format.setBackground(i == nIndex ? kShownMatchColour : kMatchColour);
    m_pBrowser->setExtraSelections(marks);
    // Only the position moves and the cursor gets no selection, so the match shows by its mark;
    // ensureCursorVisible scrolls just enough to bring it into view.
    QTextCursor cursor = m_pBrowser->textCursor();
    cursor.setPosition(m_matches[static_cast<size_t>(nIndex)].selectionStart());
    m_pBrowser->setTextCursor(cursor);
    m_pBrowser->ensureCursorVisible();
}
