#pragma once
#include <stdexcept>

// The three ways reading a binary file can fail. Loaders throw them; the
// document reports them. Each carries a short English note for developers only.
class CArchiveException : public std::runtime_error {
public:
    enum EKind { kEndOfFile, kBadFormat, kGeneric };

    CArchiveException(EKind eKind, const char* szWhat)
        : std::runtime_error(szWhat), m_eKind(eKind) {}
    EKind GetKind() const { return m_eKind; }

private:
    EKind m_eKind;
};

// The data ended before a value, a string's characters or the model index were complete.
class CArchiveEndOfFile : public CArchiveException {
public:
    explicit CArchiveEndOfFile(const char* szWhat = "unexpected end of data")
        : CArchiveException(kEndOfFile, szWhat) {}
};

// The data is complete but is not what the file must contain (model string or index).
class CArchiveBadFormat : public CArchiveException {
public:
    explicit CArchiveBadFormat(const char* szWhat = "bad file format")
        : CArchiveException(kBadFormat, szWhat) {}
};

// Anything else, such as a string length that cannot be represented.
class CArchiveGeneric : public CArchiveException {
public:
    explicit CArchiveGeneric(const char* szWhat = "archive failure")
        : CArchiveException(kGeneric, szWhat) {}
};
