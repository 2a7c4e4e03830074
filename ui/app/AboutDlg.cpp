#include "ui/app/AboutDlg.h"

#include <QLabel>
#include <QPushButton>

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
        pTitle->setFont(font);
    }
    connect(res::ItemAs<QPushButton>(this, IDOK), &QPushButton::clicked, this, &QDialog::accept);
}
