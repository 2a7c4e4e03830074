#include "ui/app/AboutDlg.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "res/DialogBuilder.h"
#include "res/ids.h"

CAboutDlg::CAboutDlg(QWidget* pParent) : QDialog(pParent) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    res::BuildDialog(IDD_ABOUTBOX, this);
    // The title line: the dialog's font made bold, 16 pixels high.
    if (auto* pTitle = res::ItemAs<QLabel>(this, IDC_ABOUT_TITLE)) {
        QFont font = pTitle->font();
        font.setFamilies({QStringLiteral("Arial"), font.family()});
        font.setPixelSize(16);
        font.setBold(true);
        // Narrow letters, as the title's width of 6 pixels asks: where the
        // font is wider than that, the title is condensed, then made smaller,
        // until it fits its line.
        const QString strTitle = pTitle->text();
        const int nRoom = pTitle->width() - 2;
        const int nWide = QFontMetrics(font).horizontalAdvance(strTitle);
        if (nWide > nRoom)
            font.setStretch(std::max(60, nRoom * 100 / nWide));
        while (QFontMetrics(font).horizontalAdvance(strTitle) > nRoom && font.pixelSize() > 9)
            font.setPixelSize(font.pixelSize() - 1);
        pTitle->setFont(font);
    }
    connect(res::ItemAs<QPushButton>(this, IDOK), &QPushButton::clicked, this, &QDialog::accept);
}
