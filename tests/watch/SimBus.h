// Several simulated counters on one line, for the watch tests: a port that
// sends every request to each counter's virtual line and hands back what any
// of them answers (only the addressed one does), as a shared RS-485 pair would.
#pragma once
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "link/Port.h"
#include "sim/SimVirtualLine.h"

namespace rn52test {

class CSimBusPort : public IPort {
public:
    explicit CSimBusPort(std::vector<std::unique_ptr<IPort>> ports) : m_ports(std::move(ports)) {}

    bool SetLineSettings(const tagLINE_SETTINGS& s) override {
        bool bOk = true;
        for (auto& p : m_ports)
            bOk = p->SetLineSettings(s) && bOk;
        return bOk;
    }
    bool Discard(size_t& nDropped) override {
        nDropped = 0;
        for (auto& p : m_ports) {
            size_t n = 0;
            if (!p->Discard(n))
                return false;
            nDropped += n;
        }
        return true;
    }
    bool Write(const uint8_t* pData, size_t nCount, size_t& nWritten,
               PortTime tpDeadline) override {
        nWritten = 0;
        for (auto& p : m_ports) {
            size_t n = 0;
            if (!p->Write(pData, nCount, n, tpDeadline) || n != nCount)
                return false;
        }
        nWritten = nCount;
        return true;
    }
    // The first bytes any line has, in turns of a few milliseconds; a short
    // read is a result, the engine asks again for the rest.
    bool Read(uint8_t* pData, size_t nCount, size_t& nRead, const tagREAD_LIMITS& limits) override {
        nRead = 0;
        for (;;) {
            for (auto& p : m_ports) {
                const PortTime tpTurn =
                    std::min(limits.tpDeadline, PortClock::now() + std::chrono::milliseconds(2));
                if (!p->Read(pData, nCount, nRead, {tpTurn, std::chrono::milliseconds(0)}))
                    return false;
                if (nRead > 0)
                    return true;
            }
            if (PortClock::now() >= limits.tpDeadline)
                return true;
        }
    }

private:
    std::vector<std::unique_ptr<IPort>> m_ports;
};

// Opens strName as a bus over the lines; other names fail.
inline PortFactory MakeSimBusFactory(std::vector<std::shared_ptr<CSimVirtualLine>> lines,
                                     std::string strName = "sim:bus") {
    return [lines = std::move(lines), strName = std::move(strName)](
               const std::string& strPort, std::string& strReason) -> std::unique_ptr<IPort> {
        if (strPort != strName) {
            strReason = "No such file or directory";
            return nullptr;
        }
        std::vector<std::unique_ptr<IPort>> ports;
        for (const auto& pLine : lines) {
            ports.push_back(pLine->OpenPort(strReason));
            if (!ports.back())
                return nullptr;
        }
        return std::make_unique<CSimBusPort>(std::move(ports));
    };
}

} // namespace rn52test
