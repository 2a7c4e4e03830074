#pragma once
// The device operations wired as the view wires them, to scripted fakes of the
// screen, on the simulated counter: on its in-process virtual line, or on a
// pseudo-terminal through the engine's own serial port code.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/DeviceOps.h"
#include "sim/SimCounter.h"
#include "sim/SimPtyServer.h"
#include "sim/SimTcpServer.h"
#include "sim/SimVirtualLine.h"
#include "support/FakeUi.h"
#include "support/ViewLoop.h"

namespace rn52test {

class CDeviceRig {
public:
    // The operations on the counter's virtual line, with these port settings.
    void MakeOpsOnVirtualLine(int nProtocol, uint16_t wBaudIndex) {
        pLine = CSimVirtualLine::Create(pSim);
        MakeOps(kSimVirtualPortName, nProtocol, wBaudIndex);
        pOps->GetProtocol().SetPortFactory(MakeVirtualPortFactory(pLine));
    }

    // Serves the counter on a pseudo-terminal whose link in the test's
    // temporary folder is named after strTag, then makes the operations on it.
    void MakeOpsOnPty(const std::string& strTag, int nProtocol, uint16_t wBaudIndex) {
        pServer = std::make_unique<CSimPtyServer>(pSim);
        strLink = ::testing::TempDir() + "rn52_" + strTag + "_" + std::to_string(getpid());
        std::string strError;
        ASSERT_TRUE(pServer->Open(strLink, strError)) << strError;
        MakeOps(strLink, nProtocol, wBaudIndex);
    }

    // Serves the counter as a transparent TCP server on a free port of
    // 127.0.0.1 (a device server in front of it), then makes the operations on it.
    void MakeOpsOnTcp(int nProtocol, uint16_t wBaudIndex) {
        pNet = std::make_unique<CSimTcpServer>(pSim, ESimNetMode::Stream);
        std::string strError;
        ASSERT_TRUE(pNet->Open("127.0.0.1", 0, strError)) << strError;
        strLink = pNet->GetPortName();
        MakeOps(strLink, nProtocol, wBaudIndex);
    }

    // Hands every queued view notification to the operations (the user interface thread's loop).
    void HandleQueued() {
        for (const auto& note : ui.notify.Drain())
            pOps->OnNotify(note.eWhat, note.nParam);
    }
    // Runs the view's loop until a notification with this number was handled.
    std::optional<CNotifyQueue::tagNOTE> RunUntil(ENotify eWhat,
                                                  std::chrono::milliseconds timeout) {
        auto note = ui.notify.TakeUntil(eWhat, timeout, [this](const CNotifyQueue::tagNOTE& n) {
            pOps->OnNotify(n.eWhat, n.nParam);
        });
        if (note)
            pOps->OnNotify(note->eWhat, note->nParam);
        return note;
    }
    std::vector<std::string> BoxTexts() const { return ui.messages.Texts(); }

    // Declared in this order so that the operations (and their workers) go
    // before the line they use and the fakes they call.
    std::shared_ptr<CSimCounter> pSim = std::make_shared<CSimCounter>();
    std::shared_ptr<CSimVirtualLine> pLine;
    std::unique_ptr<CSimPtyServer> pServer;
    std::unique_ptr<CSimTcpServer> pNet;
    std::string strLink; // the port name the operations use
    CFakeUi ui;
    CParametersRN52 params;
    int nModel = 0;
    std::unique_ptr<CDeviceOps> pOps;
    CViewLoop loop{ui.notify, pOps};

private:
    void MakeOps(const std::string& strPort, int nProtocol, uint16_t wBaudIndex) {
        pOps = std::make_unique<CDeviceOps>(ui.Hooks());
        pOps->SetDocument(params, nModel);
        PortSettings ps;
        ps.strPort = strPort;
        ps.nProtocol = nProtocol;
        ps.wBaudIndex = wBaudIndex;
        pOps->SetPortSettings(ps);
    }
};

} // namespace rn52test
