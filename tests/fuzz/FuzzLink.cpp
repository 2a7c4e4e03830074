// The receive path of one protocol, fed with the bytes of a reply as they come
// from the port: through CProtocol, on the scripted FakePort (virtual clock, so
// no input costs real time). Built four times, RN52_FUZZ_PROTOCOL choosing
// Modbus RTU (0), Modbus ASCII (1), Вирс (2) or Modbus RTU on a Modbus TCP
// port (3: MBAP frames; the first request's transaction id is 1).
//
// Input: 4 header bytes, then the reply.
//   byte 0: bits 0..1 the transaction (0 ReadRow, 1 WriteByIndex, 2 ReadBlock,
//           3 ReadByValue); bit 2 11-bit addresses (Вирс); bit 3 device address
//           1001 (Вирс) or 247 (Modbus) instead of 16; bits 4..5 the baud rate
//           (9600, 19200, 115200, 2400)
//   byte 1: the row (modulo the table), the first row of a block
//   byte 2: the number of rows of a block (1..8)
//   byte 3: 0 for the reply in one piece; otherwise it is cut at byte3 * n / 256
//           and the rest follows after (byte3 & 31) ms
//
// Beyond "no crash, no read or write outside a buffer" the transaction must
// keep the engine's promises about the value block, checked after every input:
//   - a reply that fails its checks, a device error code and a write change no
//     value and no row state;
//   - only the rows the request asked for change, and only with success or a
//     decoding failure (230, 231);
//   - success on a read leaves the read row(s) in the read state, on a write the
//     written row in the written state;
//   - the engine's own codes are those a transaction can give.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fakes/FakePort.h"
#include "link/Protocol.h"
#include "link/ResultCodes.h"
#include "model/Parameters.h"
#include "model/PortSettings.h"

#ifndef RN52_FUZZ_PROTOCOL
#error "RN52_FUZZ_PROTOCOL must be 0, 1, 2 or 3"
#endif

namespace {
constexpr bool kModbusTcp = RN52_FUZZ_PROTOCOL == 3;
constexpr int kProtocol = kModbusTcp ? kProtocolRtu : RN52_FUZZ_PROTOCOL;
constexpr uint32_t kBauds[4] = {9600, 19200, 115200, 2400};

[[noreturn]] void Fail(const char* szWhat, int nRow, uint8_t rc) {
    std::fprintf(stderr, "fuzz_link: %s (row %d, result %u)\n", szWhat, nRow, rc);
    std::abort();
}

// A recognisable value in every field, so a changed byte shows.
void FillValues(CParametersRN52& p) {
    auto* pBytes = reinterpret_cast<uint8_t*>(&p.v);
    for (size_t i = 0; i < sizeof p.v; ++i)
        pBytes[i] = static_cast<uint8_t>(0xA5 ^ i);
    for (int i = 0; i < p.GetRowCount(); ++i)
        p.GetRow(i).byState = kStateChanged;
}

bool RowChanged(const CParametersRN52& p, const tagVALUES_RN52& before, int nRow) {
    const tagST_DATA_PROT& row = p.GetRow(nRow);
    if (!row.pValue)
        return false;
    const size_t nOffset = static_cast<size_t>(static_cast<const uint8_t*>(row.pValue) -
                                               reinterpret_cast<const uint8_t*>(&p.v));
    return std::memcmp(row.pValue, reinterpret_cast<const uint8_t*>(&before) + nOffset,
                       row.bySize) != 0;
}

// Bytes of the value block outside every row: padding, never written.
bool OutsideRowsChanged(const CParametersRN52& p, const tagVALUES_RN52& before) {
    const auto* pNow = reinterpret_cast<const uint8_t*>(&p.v);
    const auto* pOld = reinterpret_cast<const uint8_t*>(&before);
    for (size_t i = 0; i < sizeof p.v; ++i) {
        if (pNow[i] == pOld[i])
            continue;
        bool bInRow = false;
        for (int r = 0; r < p.GetRowCount() && !bInRow; ++r) {
            const tagST_DATA_PROT& row = p.GetRow(r);
            if (!row.pValue)
                continue;
            const auto nStart = static_cast<size_t>(static_cast<const uint8_t*>(row.pValue) - pNow);
            bInRow = i >= nStart && i < nStart + row.bySize;
        }
        if (!bInRow)
            return true;
    }
    return false;
}

// Codes the engine itself can give for a transaction on an open port.
bool PossibleEngineCode(uint8_t rc) {
    if (IsNoUsableAnswer(rc))
        return true;
    switch (rc) {
    case RC_PORT:
    case RC_ARGUMENT:
    case RC_READ_ONLY:
    case RC_DATA_TYPE:
        return true;
    default:
        return false;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 4)
        return 0;
    const uint8_t byOp = pData[0];
    const int nKind = byOp & 3;
    const bool b11Bit = (byOp & 4) != 0;
    // Above 255 only with 11-bit Вирс addresses; anywhere else it never reaches the line.
    const uint16_t wAddr = (byOp & 8) ? (kProtocol == kProtocolVirs && b11Bit ? 1001 : 247) : 16;
    const uint32_t dwBaud = kBauds[(byOp >> 4) & 3];
    int nRow = pData[1] % ROW_COUNT;
    const int nRows = 1 + pData[2] % 8;
    const uint8_t byCut = pData[3];
    const ByteVec reply(pData + 4, pData + nSize);

    auto line = std::make_shared<CFakeLine>();
    if (kModbusTcp)
        line->eKind = EPortKind::ModbusTcp;
    FakeReply script;
    if (byCut == 0 || reply.size() < 2) {
        script.push_back({0, reply});
    } else {
        const size_t nAt = byCut * reply.size() / 256;
        script.push_back(
            {0, ByteVec(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(nAt))});
        script.push_back({static_cast<uint32_t>(byCut & 31),
                          ByteVec(reply.begin() + static_cast<std::ptrdiff_t>(nAt), reply.end())});
    }
    line->SetResponder([&script](const ByteVec&) { return script; });

    CParametersRN52 params;
    FillValues(params);
    CProtocol engine;
    engine.SetPortFactory(MakeFakeFactory(line));
    engine.SetParameters(&params);
    engine.SetAddressLength(b11Bit);
    if (engine.SetupPort("fake", kProtocol, {dwBaud}) != RC_OK)
        Fail("the fake port did not open", nRow, 0);

    const tagVALUES_RN52 before = params.v;
    uint8_t rc = RC_OK;
    int nFirst = nRow;
    int nCount = 1;
    bool bWrite = false;
    switch (nKind) {
    case 0:
        if (nRow == ROW_APLY)
            nRow = ROW_DEV;
        nFirst = nRow;
        rc = CProtocol::CSession(engine).ReadRow(nRow, wAddr);
        break;
    case 1:
        bWrite = true;
        rc = engine.WriteByIndex(wAddr, nRow);
        break;
    case 2:
        if (nRow == ROW_APLY)
            nRow = ROW_CTR;
        nFirst = nRow;
        nCount = nRows < ROW_APLY - nRow ? nRows : ROW_APLY - nRow;
        rc = CProtocol::CSession(engine).ReadBlock(params.GetRow(nRow).pValue, wAddr, nCount);
        break;
    default:
        if (nRow == ROW_APLY)
            nRow = ROW_CEU;
        nFirst = nRow;
        rc = engine.ReadByValue(params.GetRow(nRow).pValue, wAddr);
        break;
    }

    const size_t nSent = line->Writes().size();
    if (rc >= RC_PORT_OPEN && rc <= RC_DATA_TYPE && !PossibleEngineCode(rc) && reply.empty())
        Fail("a code no transaction gives", nRow, rc);
    if (reply.empty() && nSent > 0 && rc != RC_TIMEOUT)
        Fail("silence gave another code than the time-out", nRow, rc);
    if (nSent == 0 && rc != RC_READ_ONLY && rc != RC_DATA_TYPE)
        Fail("nothing was sent", nRow, rc);
    if (OutsideRowsChanged(params, before))
        Fail("a byte outside every row changed", nRow, rc);

    // Rows that this transaction may change. A run read row by row keeps the
    // rows its earlier requests read, whatever the last one gave.
    const bool bMayDecode =
        rc == RC_OK || rc == RC_DATA_ADDRESS || rc == RC_DATA_COUNT || nSent > 1;
    int nChangedRows = 0;
    for (int r = 0; r < params.GetRowCount(); ++r) {
        const bool bChanged =
            RowChanged(params, before, r) || params.GetRow(r).byState != kStateChanged;
        if (!bChanged)
            continue;
        ++nChangedRows;
        if (!bMayDecode)
            Fail("a failed transaction changed a row", r, rc);
        if (bWrite) {
            if (r != nRow || RowChanged(params, before, r) ||
                params.GetRow(r).byState != kStateWritten)
                Fail("a write changed more than the written row's state", r, rc);
            continue;
        }
        if (params.GetRow(r).byState != kStateRead)
            Fail("a read left a changed row in another state", r, rc);
        if (r < nFirst || r >= nFirst + nCount)
            Fail("a reply changed a row that was not asked for", r, rc);
    }
    if (!bWrite && nCount == 1 && nChangedRows > 1)
        Fail("one reply changed several rows", nRow, rc);
    if (rc == RC_OK) {
        if (bWrite && params.GetRow(nRow).byState != kStateWritten)
            Fail("a confirmed write did not mark its row", nRow, rc);
        if (!bWrite && kProtocol != kProtocolVirs)
            for (int r = nFirst; r < nFirst + nCount; ++r)
                if (params.GetRow(r).byState != kStateRead)
                    Fail("a successful read left a row unmarked", r, rc);
    }
    return 0;
}
