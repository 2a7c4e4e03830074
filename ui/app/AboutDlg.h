#pragma once
#include <QDialog>

// The About box (100): program icon, name in a bold font, version, OK.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* pParent = nullptr);
};
