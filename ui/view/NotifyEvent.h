#pragma once
#include <QCoreApplication>
#include <QEvent>
#include <cstdint>

#include "device/DeviceInterfaces.h"

// A notification (ENotify) carried from a worker thread to a window of the
// user interface thread.
class CNotifyEvent : public QEvent {
public:
    CNotifyEvent(ENotify eWhat, intptr_t nParam)
        : QEvent(EventType()), m_eWhat(eWhat), m_nParam(nParam) {}
    static QEvent::Type EventType() {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    ENotify What() const { return m_eWhat; }
    intptr_t Param() const { return m_nParam; }

private:
    ENotify m_eWhat;
    intptr_t m_nParam;
};

// The thread-safe sink the workers post to: each notification becomes a
// CNotifyEvent queued for the target object, handled later by the target's
// event() on the user interface thread. The target must outlive the workers
// that post to it (the view and the search dialog join theirs before they go).
class CQtNotifySink : public INotifySink {
public:
    explicit CQtNotifySink(QObject* pTarget) : m_pTarget(pTarget) {}
    void PostNotify(ENotify eWhat, intptr_t nParam) override {
        QCoreApplication::postEvent(m_pTarget, new CNotifyEvent(eWhat, nParam));
    }

private:
    QObject* m_pTarget;
};
