// Writes the seed corpus of the fuzz targets into a folder (normally
// tests/fuzz/corpus): real replies of the simulated counter to the engine's
// requests in every protocol, with the faults it can make, and complete,
// damaged and unusual files. Not part of the test run:
//
//   cmake --build <build> --target fuzz_make_corpus
//   <build>/tests/fuzz/fuzz_make_corpus tests/fuzz/corpus
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "document/CfgDoc.h"
#include "document/LastSettings.h"
#include "fakes/FakePort.h"
#include "link/Protocol.h"
#include "model/Parameters.h"
#include "sim/SimCounter.h"

namespace fs = std::filesystem;

namespace {
fs::path g_root;
int g_nFiles = 0;

// Creates the target's folder on demand and opens the file with trunc, so running the tool again
// overwrites a seed of the same name instead of adding to it; every call counts one file, even an
// empty one.
void Write(const std::string& strTarget, const std::string& strName, const ByteVec& bytes) {
    const fs::path dir = g_root / strTarget;
    fs::create_directories(dir);
    std::ofstream out(dir / strName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ++g_nFiles;
}

// Takes a by value, so the caller's vector is left as it was; for example {1, 2} and {3} give {1,
// 2, 3}.
ByteVec Cat(ByteVec a, const ByteVec& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One transaction of the link targets' header against the simulated counter;
// returns the counter's reply to the (first) request.
ByteVec SimReply(int nProtocol, const ByteVec& header, const std::vector<tagSIM_FAULT>& faults) {
    // A new simulated counter for each call, so the parameters and faults of one seed do not reach
    // the next.
    auto pSim = std::make_shared<CSimCounter>();
    const bool b11Bit = header[0] & 4;
    // Bit 3 of header byte 0 picks the high address, 1001 under VIRS and 247 otherwise; with bit 3
    // clear the address is 16. For example, header {8, ...} under Modbus RTU gives 247.
    const uint16_t wAddr = (header[0] & 8) ? (nProtocol == kProtocolVirs ? 1001 : 247) : 16;
    pSim->SetParameter("A.Len", b11Bit ? 1 : 0);
    pSim->SetParameter("Addr", wAddr);
    // The fault seed is the same on every call, so each seed's faults start from the same point.
    pSim->SetFaultSeed(1);
    for (const auto& f : faults)
        pSim->AddFault(f);
    ByteVec first;
    bool bFirst = true;
    auto line = std::make_shared<CFakeLine>();
    // Captures first and bFirst by reference, so only the reply to the first request is kept;
    // later requests the engine makes are still answered but leave first unchanged.
    line->SetResponder([&](const ByteVec& request) {
        const auto now = SimClock::now();
        tagSIM_REPLY r = pSim->HandleRequest(request.data(), request.size(), pSim->GetActiveLine(),
                                             true, now, now);
        if (bFirst)
            first = r.bytes;
        bFirst = false;
        return FakeReply{{0, r.bytes}};
    });
    CParametersRN52 params;
    CProtocol engine;
    engine.SetPortFactory(MakeFakeFactory(line));
    engine.SetParameters(&params);
    // Uses the same bit 2 as the counter's A.Len above, so engine and counter agree on the address
    // length.
    engine.SetAddressLength(b11Bit);
    if (engine.SetupPort("fake", nProtocol, {9600}) != RC_OK)
        return first;
    // The modulo lets any header byte name a row of the table.
    const int nRow = header[1] % ROW_COUNT;
    // Only the counter's reply is kept; what the engine made of it does not matter here.
    switch (header[0] & 3) {
    case 0:
        (void)CProtocol::CSession(engine).ReadRow(nRow, wAddr);
        break;
    case 1:
        (void)engine.WriteByIndex(wAddr, nRow);
        break;
    case 2:
        (void)CProtocol::CSession(engine).ReadBlock(params.GetRow(nRow).pValue, wAddr,
                                                    1 + header[2] % 8);
        break;
    default:
        (void)engine.ReadByValue(params.GetRow(nRow).pValue, wAddr);
        break;
    }
    return first;
}

void LinkSeeds(int nProtocol, const std::string& strTarget) {
    struct tagSEED {
        const char* szName;
        ByteVec header;
        std::vector<tagSIM_FAULT> faults;
    };
    const bool bVirs = nProtocol == kProtocolVirs;
    // Each seed file is its four header bytes followed by the counter's reply. The header bytes,
    // in order, are the transaction and address bits, the row, the block length, and a fourth byte
    // that is 0 in most seeds.
    std::vector<tagSEED> seeds = {
        {"read-bps", {0, ROW_BPS, 0, 0}, {}},
        {"read-u1", {0, ROW_U1, 0, 0}, {}},
        {"read-dev", {0, ROW_DEV, 0, 0}, {}},
        {"read-cur", {0, ROW_CUR, 0, 0}, {}},
        {"read-rsti", {0, ROW_RSTI, 0, 0}, {}},
        {"read-ost1", {0, ROW_OST1, 0, 0}, {}},
        {"read-ceu-by-value", {3, ROW_CEU, 0, 0}, {}},
        {"write-u1", {1, ROW_U1, 0, 0}, {}},
        {"write-addr", {1, ROW_ADDR, 0, 0}, {}},
        {"write-rstc", {1, ROW_RSTC, 0, 0}, {}},
        {"write-u1-refused", {1, ROW_U1, 0, 0}, {{ESimFault::Refuse}}},
        {"block-ctr-4", {2, ROW_CTR, 3, 0}, {}},
        {"block-ost1-2", {2, ROW_OST1, 1, 0}, {}},
        {"block-rsti-2", {2, ROW_RSTI, 1, 0}, {}},
        {"block-across-areas", {2, ROW_PASS, 1, 0}, {}},
        {"read-u1-bad-checksum", {0, ROW_U1, 0, 0}, {{ESimFault::BadChecksum}}},
        {"read-u1-other-address", {0, ROW_U1, 0, 0}, {{ESimFault::OtherAddress}}},
        {"read-u1-noise", {0, ROW_U1, 0, 0}, {{ESimFault::Noise}}},
        {"read-u1-truncated", {0, ROW_U1, 0, 0}, {{ESimFault::Truncated}}},
        {"read-u1-cut-with-gap", {0, ROW_U1, 0, 0x9F}, {}},
        {"read-u1-cut-no-gap", {0, ROW_U1, 0, 0x80}, {}},
        {bVirs ? "read-u1-addr-1001" : "read-u1-addr-247", {8, ROW_U1, 0, 0}, {}},
        {"read-dev-115200", {0x20, ROW_DEV, 0, 0}, {}},
    };
    // VIRS gets two more seeds. The second sets bits 2 and 3, so it reads with 11-bit addresses at
    // address 1001.
    if (bVirs) {
        seeds.push_back({"write-aply", {1, ROW_APLY, 0, 0}, {}});
        seeds.push_back({"read-dev-11bit-1001", {4 | 8, ROW_DEV, 0, 0}, {}});
    }
    for (const tagSEED& s : seeds)
        Write(strTarget, s.szName, Cat(s.header, SimReply(nProtocol, s.header, s.faults)));
    // The header with no reply bytes at all.
    Write(strTarget, "silence", ByteVec{0, ROW_U1, 0, 0});
    // A reply far longer than the engine's buffers.
    ByteVec longReply = SimReply(nProtocol, {0, ROW_DEV, 0, 0}, {});
    ByteVec junk(600, bVirs ? 'H' : nProtocol == kProtocolAscii ? '0' : 0x10);
    if (nProtocol != kProtocolRtu)
        junk.front() = bVirs ? '#' : ':';
    // The file is 4 header bytes, 600 bytes of junk and then a real reply, so the real frame only
    // begins past byte 604.
    Write(strTarget, "oversize", Cat(Cat(ByteVec{0, ROW_DEV, 0, 0}, junk), longReply));
}

void FileSeeds() {
    CCfgDoc doc;
    // The default document stored once as it is (rn52) and once with nModel set to 1 (rn62). The
    // cut seeds below take prefixes of rn52, so rn52 must hold at least 50 bytes.
    const ByteVec rn52 = doc.StoreToBytes();
    doc.nModel = 1;
    const ByteVec rn62 = doc.StoreToBytes();
    Write("cfg_file", "default-rn52", rn52);
    Write("cfg_file", "default-rn62", rn62);
    Write("cfg_file", "cut-at-50", ByteVec(rn52.begin(), rn52.begin() + 50));
    Write("cfg_file", "cut-in-string", ByteVec(rn52.begin(), rn52.begin() + 20));
    ByteVec tail = rn52;
    // Makes the file exactly 200 bytes: it is padded with 0x55 when shorter and cut when longer.
    tail.resize(200, 0x55);
    Write("cfg_file", "200-bytes", tail);
    ByteVec badIndex = rn52;
    // This seed and the one below differ from the default file only in byte 38.
    badIndex[38] = 2;
    Write("cfg_file", "model-index-2", badIndex);
    ByteVec swapped = rn52;
    swapped[38] = 1;
    Write("cfg_file", "rn52-string-index-1", swapped);
    // The model string in the 8-bit form: cp1251 "Конфигурация РН52".
    const ByteVec eightBit = {0x11, 0xCA, 0xEE, 0xED, 0xF4, 0xE8, 0xE3, 0xF3, 0xF0,
                              0xE0, 0xF6, 0xE8, 0xFF, 0x20, 0xD0, 0xCD, 0x35, 0x32};
    // The 8-bit string takes the place of rn52's first 38 bytes, and the rest of the default file
    // follows unchanged.
    Write("cfg_file", "eight-bit-string", Cat(eightBit, ByteVec(rn52.begin() + 38, rn52.end())));
    // Every longer length form, the last one out of range.
    Write("cfg_file", "length-16-bit",
          Cat({0xFF, 0xFE, 0xFF, 0xFF, 0x11, 0x00}, ByteVec(rn52.begin() + 4, rn52.end())));
    Write("cfg_file", "length-32-bit", ByteVec{0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0, 0, 0});
    Write("cfg_file", "length-64-bit-too-long",
          ByteVec{0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80, 0, 0,
                  0, 0});

    PortSettings ps;
    ps.strPort = "/dev/ttyUSB0";
    // Every field but the port name keeps its default value.
    const ByteVec last = StoreLastSettings(ps);
    Write("last_settings", "usb0", last);
    Write("last_settings", "empty", {});
    Write("last_settings", "cut-at-10", ByteVec(last.begin(), last.begin() + 10));
    ByteVec protocol7 = last;
    // Only the first byte of the stored settings changes.
    protocol7[0] = 7;
    Write("last_settings", "protocol-7", protocol7);
    PortSettings odd;
    odd.wAddress = 300;
    odd.wParity = 5;
    odd.strPort = "COM4";
    Write("last_settings", "com4-address-300-parity-5", StoreLastSettings(odd));
    PortSettings longName;
    longName.strPort = "/dev/" + std::string(300, 'x');
    Write("last_settings", "name-300-chars", StoreLastSettings(longName));
    PortSettings none;
    none.strPort = kNoPortName;
    Write("last_settings", "none", StoreLastSettings(none));
}

void CheckSeeds() {
    // dP, row, inP oUt A.Len FdP, Addr (2), U1 (4), U2 (4), then the text.
    auto Seed = [](uint8_t byPoint, uint8_t byRow, const std::string& strText) {
        // 18 header bytes, as FuzzSettingChecks reads them. The Addr bytes 16, 0 are copied with
        // memcpy, so on a little-endian host the address is 16; U1 and U2 are 0.
        ByteVec b = {byPoint, byRow, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        b.insert(b.end(), strText.begin(), strText.end());
        return b;
    };
    Write("setting_checks", "setpoint-1.25", Seed(2, ROW_U1, "1.25"));
    Write("setting_checks", "setpoint-negative-cut", Seed(1, ROW_U2, "-0.05"));
    Write("setting_checks", "multiplier-0.00001", Seed(0, ROW_F, "0.00001"));
    Write("setting_checks", "multiplier-too-many-decimals", Seed(0, ROW_F, "1.000000"));
    Write("setting_checks", "address-255", Seed(0, ROW_ADDR, "255"));
    Write("setting_checks", "time-999990", Seed(0, ROW_T1, "999990"));
    // dP 5 and many more digits than fit in 1e15, so the parsers reach their saturated range.
    Write("setting_checks", "huge", Seed(5, ROW_CNTT, "99999999999999999999999.999999"));
    Write("setting_checks", "letters", Seed(3, ROW_FREQ, "12abc.5"));
    Write("setting_checks", "list-bps-8", Seed(0, ROW_BPS, "8"));
    // FuzzSettingChecks takes byte 1 modulo ROW_PASS + 2, so ROW_PASS + 1 is its row with no
    // setting.
    Write("setting_checks", "no-setting-row", Seed(0, ROW_PASS + 1, "1"));
}
} // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the corpus folder, is required; otherwise the tool exits with 2 and
    // writes nothing.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_corpus <corpus folder>\n");
        return 2;
    }
    g_root = argv[1];
    // Each protocol writes into its own target folder, and the file and setting-check seeds
    // follow; the count printed at the end covers all of them.
    LinkSeeds(kProtocolRtu, "modbus_rtu");
    LinkSeeds(kProtocolAscii, "modbus_ascii");
    LinkSeeds(kProtocolVirs, "virs");
    FileSeeds();
    CheckSeeds();
    std::printf("fuzz_make_corpus: %d files under %s\n", g_nFiles, g_root.c_str());
    return 0;
}
