// The configuration file loader (CCfgDoc::LoadFromBytes) on any bytes.
//
// Besides "no crash, nothing read outside the input": only the loader's own
// failures are thrown (anything else escapes and aborts); a file that loads
// names model 0 or 1, clears every row state of the set it filled, leaves the
// other set alone, and saves again to 102 bytes that load to the same values;
// a file that begins with the written form of its model string saves back to
// its own first 102 bytes; and such a file is never refused.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/ArchiveErrors.h"
#include "document/CfgDoc.h"

namespace {
constexpr size_t kFileSize = 102;

[[noreturn]] void Fail(const char* szWhat) {
    std::fprintf(stderr, "fuzz_cfg_file: %s\n", szWhat);
    std::abort();
}

void Fill(CParametersRN52& p, uint8_t bySeed) {
    auto* pBytes = reinterpret_cast<uint8_t*>(&p.v);
    for (size_t i = 0; i < sizeof p.v; ++i)
        pBytes[i] = static_cast<uint8_t>(bySeed ^ i);
    for (int i = 0; i < p.GetRowCount(); ++i)
        p.GetRow(i).byState = kStateChanged;
}

bool SameValues(const CParametersRN52& a, const CParametersRN52& b) {
    return std::memcmp(&a.v, &b.v, sizeof a.v) == 0;
}

// The 24 settings a file holds (rows 0..23).
bool SameSettings(const CParametersRN52& a, const CParametersRN52& b) {
    for (int i = 0; i <= ROW_SIG; ++i) {
        const tagST_DATA_PROT& ra = a.GetRow(i);
        const tagST_DATA_PROT& rb = b.GetRow(i);
        if (std::memcmp(ra.pValue, rb.pValue, ra.bySize) != 0)
            return false;
    }
    return true;
}

// The first 42 bytes a file of this model is written with.
std::vector<uint8_t> WrittenHeader(int32_t nModel) {
    CCfgDoc doc;
    doc.nModel = nModel;
    std::vector<uint8_t> bytes = doc.StoreToBytes();
    bytes.resize(kFileSize - 60);
    return bytes;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static const std::vector<uint8_t> kHeaders[2] = {WrittenHeader(0), WrittenHeader(1)};

    CCfgDoc doc;
    Fill(doc.paramsRN52, 0x5A);
    Fill(doc.paramsRN62, 0xC3);
    CParametersRN52 rn52Before, rn62Before;
    rn52Before.v = doc.paramsRN52.v;
    rn62Before.v = doc.paramsRN62.v;

    int nCanonical = -1; // the model whose written header starts the input
    for (int m = 0; m < 2; ++m)
        if (nSize >= kFileSize && std::memcmp(pData, kHeaders[m].data(), kHeaders[m].size()) == 0)
            nCanonical = m;

    try {
        doc.LoadFromBytes(pData, nSize);
    } catch (const CArchiveException&) {
        if (nCanonical >= 0)
            Fail("a complete file in the written form was refused");
        return 0;
    }

    if (doc.nModel != 0 && doc.nModel != 1)
        Fail("loaded with a model index other than 0 and 1");
    CParametersRN52& loaded = doc.nModel == 0 ? doc.paramsRN52 : doc.paramsRN62;
    const CParametersRN52& other = doc.nModel == 0 ? rn62Before : rn52Before;
    if (!SameValues(doc.nModel == 0 ? doc.paramsRN62 : doc.paramsRN52, other))
        Fail("the set of the other model changed");
    for (int i = 0; i < loaded.GetRowCount(); ++i)
        if (loaded.GetRow(i).byState != kStateNone)
            Fail("a row state survived loading");

    const std::vector<uint8_t> stored = doc.StoreToBytes();
    if (stored.size() != kFileSize)
        Fail("saving did not give 102 bytes");
    if (nCanonical >= 0 && std::memcmp(stored.data(), pData, kFileSize) != 0)
        Fail("a file in the written form did not save back to its own bytes");

    CCfgDoc again;
    again.LoadFromBytes(stored.data(), stored.size()); // must load: it was just written
    if (again.nModel != doc.nModel)
        Fail("the model index did not survive saving and loading");
    if (!SameSettings(again.nModel == 0 ? again.paramsRN52 : again.paramsRN62, loaded))
        Fail("the values did not survive saving and loading");
    return 0;
}
