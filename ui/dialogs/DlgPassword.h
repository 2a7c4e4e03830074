#pragma once
#include <QDialog>
#include <cstdint>

#include "device/DeviceInterfaces.h"

class QLineEdit;

// The password dialog (138): a number of at most four digits, shown masked.
// The caption is "Ввод пароля" unless the caller sets another before opening.
// OK stores the entered number in m_dwPassword; Cancel leaves it unchanged.
class CDlgPassword : public QDialog {
    Q_OBJECT
public:
    explicit CDlgPassword(IMessageBoxes& messages, QWidget* pParent = nullptr);

    uint32_t m_dwPassword = 0;
    QString m_strCaption;

    // Puts the number into the field and the caption on the window; the
    // field gets the focus. Called by showEvent, so opening the same object
    // again shows the number entered last.
    void OnInitDialog();
    QLineEdit* Field() const { return m_pEdit; }

public slots:
    void accept() override; // OK: the field's number, or the message and the dialog stays

protected:
    void showEvent(QShowEvent* pEvent) override;

private:
    IMessageBoxes& m_messages;
    QLineEdit* m_pEdit = nullptr;
};
