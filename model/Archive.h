#pragma once
#include <cstddef>
#include <cstdint>

// A byte stream that a parameter set serializes itself to or from. The document
// layer implements it over a file's bytes; a short read throws that layer's
// end-of-data failure, so Serialize never sees partial values.
class CArchive {
public:
    virtual ~CArchive() = default;
    virtual bool IsStoring() const = 0;
    virtual void Read(void* pData, size_t nCount) = 0;
    virtual void Write(const void* pData, size_t nCount) = 0;
};
