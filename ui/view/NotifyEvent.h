#pragma once
#include <QCoreApplication>
#include <QEvent>
#include <cstdint>

#include "device/DeviceInterfaces.h"

// A numbered notification (WM_POLL_VALUES, WM_LINK_CHANGED...) carried from a
// worker thread to a window of the user interface thread.
class CNotifyEvent : public QEvent {
public:
    CNotifyEvent(unsigned nMessage, intptr_t nParam)
        : QEvent(EventType()), m_nMessage(nMessage), m_nParam(nParam) {}
    static QEvent::Type EventType() {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    unsigned Message() const { return m_nMessage; }
    intptr_t Param() const { return m_nParam; }

private:
    unsigned m_nMessage;
    intptr_t m_nParam;
};

// The thread-safe sink the workers post to: each notification becomes a
// CNotifyEvent queued for the target object, handled later by the target's
// event() on the user interface thread. The target must outlive the workers
// that post to it (the view and the search dialog join theirs before they go).
class CQtNotifySink : public INotifySink {
public:
    explicit CQtNotifySink(QObject* pTarget) : m_pTarget(pTarget) {}
    void PostNotify(unsigned nMessage, intptr_t nParam) override {
        QCoreApplication::postEvent(m_pTarget, new CNotifyEvent(nMessage, nParam));
    }

private:
    QObject* m_pTarget;
};
