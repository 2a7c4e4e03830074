/*
 * Scripted fakes of the device layer's screen interfaces, each recording its calls in public
 * fields so a test can check them afterwards. CFakeUi::Hooks hands pointers to all six fakes as
 * one tagDEVICE_UI, so the CFakeUi must outlive anything built from those hooks. The message box
 * and progress fakes run optional callbacks (onBox, onPump) where a real dialog would let the user
 * interface thread's queue run, so a test can handle queued notifications in the middle of an
 * operation. CNotifyQueue is the one fake with a lock: other threads post to it while the test
 * thread takes, waits on or drains it.
 */
#pragma once
// Scripted fakes of the device layer's screen interfaces.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/DeviceInterfaces.h"
#include "device/ProgressState.h"

// One recorded message box; boxes keeps them in call order.
struct tagBOX {
    std::string strText;
    EMsgIcon eIcon;
    std::string strCaption;
};

class CFakeMessages : public IMessageBoxes {
public:
    EMsgAnswer ShowMessageBox(const std::string& strText, EMsgIcon eIcon,
                              const std::string& strCaption, EMsgButtons) override {
        // The box is stored before onBox runs, so the callback sees it as boxes.back() along with
        // every earlier box. The answer is Ok whatever buttons were asked for.
        boxes.push_back({strText, eIcon, strCaption});
        if (onBox)
            onBox(boxes.back());
        return EMsgAnswer::Ok;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> v;
        for (const auto& b : boxes)
            v.push_back(b.strText);
        return v;
    }
    std::vector<tagBOX> boxes;
    std::function<void(const tagBOX&)> onBox; // runs while the box is "open"
};

// Answers the password dialog from a script: a number is typed and OK pressed,
// nullopt presses Cancel; an exhausted script cancels.
class CFakePassword : public IPasswordDialog {
public:
    // The caption is recorded even when the script is exhausted. With answers {1234, nullopt}: the
    // first call sets 1234 and returns true, the second returns false and leaves dwPassword
    // untouched, and every later call also returns false.
    bool AskPassword(const std::string& strCaption, uint32_t& dwPassword) override {
        captions.push_back(strCaption);
        if (answers.empty())
            return false;
        const std::optional<uint32_t> answer = answers.front();
        answers.pop_front();
        if (!answer)
            return false;
        dwPassword = *answer;
        return true;
    }
    std::deque<std::optional<uint32_t>> answers;
    std::vector<std::string> captions;
};

// Records every call; the arithmetic is the real CProgressState.
class CFakeProgress : public IProgressWindow {
public:
    bool Open() override {
        calls.push_back("open");
        bOpen = true;
        ++nOpened;
        // Each Open resets the arithmetic, so a second window starts from a fresh state while
        // nOpened keeps counting.
        state = CProgressState();
        return true;
    }
    void SetMessage(const std::string& strText) override {
        calls.push_back("message " + strText);
        strMessage = strText;
    }
    void SetRange(int nUpper) override {
        calls.push_back("range " + std::to_string(nUpper));
        state.SetRange(nUpper);
    }
    void SetPos(int nPos) override {
        calls.push_back("pos " + std::to_string(nPos));
        // Pump runs before the position changes, so onPump still sees the previous position; Step
        // does the same.
        Pump();
        state.SetPos(nPos);
    }
    void SetStep(int nStep) override {
        calls.push_back("step-size " + std::to_string(nStep));
        state.SetStep(nStep);
    }
    void Step() override {
        calls.push_back("step");
        Pump();
        state.Step();
    }
    void PumpMessages() override {
        calls.push_back("pump");
        Pump();
    }
    void Close() override {
        calls.push_back("close");
        bOpen = false;
    }
    int Count(const std::string& strCall) const {
        int n = 0;
        // Matches whole strings only, so Count("step") does not count "step-size 5".
        for (const auto& c : calls)
            n += c == strCall;
        return n;
    }
    void Pump() {
        if (onPump)
            onPump();
    }
    std::vector<std::string> calls;
    CProgressState state;
    std::string strMessage;
    bool bOpen = false;
    int nOpened = 0;
    std::function<void()> onPump; // the user interface thread's queue, handled in between
};

class CFakePages : public IPages {
public:
    void ShowAll() override { calls.push_back("show all"); }
    void ShowPage(int nTab) override { calls.push_back("show " + std::to_string(nTab)); }
    void TakeAll() override { calls.push_back("take all"); }
    std::vector<std::string> calls;
};

class CFakeControls : public IViewControls {
public:
    void UpdateConnectionControls(bool bConnected, const std::string& strDevice,
                                  const std::string& strVersion) override {
        // updates keeps every connected flag in order, while the device and version strings keep
        // only the last call's.
        updates.push_back(bConnected);
        this->strDevice = strDevice;
        this->strVersion = strVersion;
    }
    void SetPollingCheck(bool bTicked) override { pollingChecks.push_back(bTicked); }
    void SetLoggingCheck(bool bTicked) override { loggingChecks.push_back(bTicked); }
    void ShowOperatingValues(const tagOPERATING_TEXTS& texts) override { shown.push_back(texts); }
    std::vector<bool> updates;
    std::string strDevice, strVersion;
    std::vector<bool> pollingChecks, loggingChecks;
    std::vector<tagOPERATING_TEXTS> shown;
};

// A thread-safe queue standing in for the user interface thread's message queue.
class CNotifyQueue : public INotifySink {
public:
    using Clock = std::chrono::steady_clock;
    struct tagNOTE {
        ENotify eWhat;
        intptr_t nParam;
        Clock::time_point tp;
    };
    void PostNotify(ENotify eWhat, intptr_t nParam) override {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back({eWhat, nParam, Clock::now()});
        }
        m_cond.notify_all();
    }
    // Takes the next notification, waiting up to the time-out.
    std::optional<tagNOTE> Take(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        // The predicate form rechecks the queue after each wake-up and returns false only if it is
        // still empty at the time-out.
        if (!m_cond.wait_for(lock, timeout, [this] { return !m_queue.empty(); }))
            return std::nullopt;
        tagNOTE note = m_queue.front();
        m_queue.pop_front();
        return note;
    }
    // Takes notifications until one with this number arrives (the others are
    // handed to onOther); nullopt at the deadline.
    std::optional<tagNOTE> TakeUntil(ENotify eWhat, std::chrono::milliseconds timeout,
                                     const std::function<void(const tagNOTE&)>& onOther = {}) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            // The remaining time is recomputed on each pass, so notifications handed to onOther
            // use up the same deadline; duration_cast truncates, so less than one millisecond left
            // counts as expired.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            auto note = Take(left);
            if (!note)
                return std::nullopt;
            if (note->eWhat == eWhat)
                return note;
            // Take has already released the lock here, so onOther can post to this same queue.
            if (onOther)
                onOther(*note);
        }
    }
    std::vector<tagNOTE> Drain() {
        std::lock_guard lock(m_mutex);
        // The copy and the clear happen under one lock, so a note posted meanwhile lands in either
        // this batch or the next one, never both.
        std::vector<tagNOTE> v(m_queue.begin(), m_queue.end());
        m_queue.clear();
        return v;
    }
    size_t Size() {
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<tagNOTE> m_queue;
};

// The whole screen side, wired up for CDeviceOps.
struct CFakeUi {
    CFakeMessages messages;
    CFakePassword password;
    CFakeProgress progress;
    CFakePages pages;
    CFakeControls controls;
    CNotifyQueue notify;
    // The hooks point into this object, so it must not be moved or copied while they are in use.
    tagDEVICE_UI Hooks() { return {&messages, &password, &progress, &pages, &controls, &notify}; }
};
