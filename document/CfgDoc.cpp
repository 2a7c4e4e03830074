/*
 * Loads and saves the configuration document and builds its Russian failure texts from errno
 * values. Opening reads at most kMaxLoadBytes through CFileSystem, then parses them with Serialize
 * over a CByteArchive while the value lock is held; model-1 values are moved into paramsRN52.
 * Saving chooses between writing straight away and the save dialog loop (ChooseFileToWrite with
 * TakeChoice). Names get ".rnf" added, read-only and replace questions are asked, and
 * ReplaceFileContents writes. m_nFileModel records the model of the file on disk, so that
 * OnFileSave can see a model change.
 */
#include "document/CfgDoc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string_view>

#include "document/ArchiveErrors.h"
#include "document/ArchiveString.h"
#include "document/ByteArchive.h"
#include "document/FileSystem.h"
#include "document/Utf8Path.h"
#include "model/ErrnoText.h"

namespace {
// Loading rejects a file unless its model string equals the one paired with its index.
const std::u16string kModelStringRN52 = u"Конфигурация РН52";
const std::u16string kModelStringRN62 = u"Конфигурация РН62";

// A configuration is decided within its first bytes (model string, index and
// 60 value bytes); the rest of a larger file is never needed.
constexpr size_t kMaxLoadBytes = 1024 * 1024;

std::string Quoted(const std::string& strPath) {
    return "«" + strPath + "»";
}

// The 24 values a configuration file carries (rows 0 to 23), from one set to
// the other of the same layout.
void CopyFileValues(const CParametersRN52& from, CParametersRN52& to) {
    // Both sets are CParametersRN52, so each row's bySize matches on both sides. Only the value
    // bytes are copied; row states are left as they are.
    for (int nRow = ROW_BPS; nRow <= ROW_SIG; ++nRow) {
        const tagST_DATA_PROT& src = from.GetRow(nRow);
        std::memcpy(to.GetRow(nRow).pValue, src.pValue, src.bySize);
    }
}

bool IsSamePath(const std::string& strA, const std::string& strB) {
    // Plain string equality avoids touching the file system. Otherwise any error from equivalent,
    // such as a missing file, counts as a different path.
    if (strA == strB)
        return true;
    std::error_code ec;
    return std::filesystem::equivalent(PathFromUtf8(strA), PathFromUtf8(strB), ec) && !ec;
}

// Restores the normal cursor on every way out of OnOpenDocument's scope, including the early
// returns and exceptions.
class CWaitCursor {
public:
    explicit CWaitCursor(IDocumentUi* pUi) : m_pUi(pUi) {
        if (m_pUi)
            m_pUi->SetWaitCursor(true);
    }
    ~CWaitCursor() {
        if (m_pUi)
            m_pUi->SetWaitCursor(false);
    }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    IDocumentUi* m_pUi;
};
} // namespace

std::string GetOpenErrorText(const std::string& strPath, int nErr) {
    // Missing file and missing folder both read as "not found". Other errors get the errno text on
    // a second line.
    switch (nErr) {
    case ENOENT:
    case ENOTDIR:
        return "Файл " + Quoted(strPath) + " не найден.";
    case EACCES:
    case EPERM:
        return "Доступ к файлу " + Quoted(strPath) + " запрещен.";
    default:
        return "Не удалось открыть файл " + Quoted(strPath) + ".\n" + GetErrnoText(nErr);
    }
}

std::string GetReadErrorText(const std::string& strPath, int nErr) {
    return "Ошибка чтения файла " + Quoted(strPath) + ".\n" + GetErrnoText(nErr);
}

std::string GetReplaceQuestion(const std::string& strPath) {
    return "Файл " + Quoted(strPath) + " уже существует.\nЗаменить его?";
}

bool AddDefaultExtension(std::string& strPath, const char* szExtension, bool bChosenExists) {
    // A dot anywhere counts, in a folder's name too: "Mine.Old/plain" stays as typed.
    if (bChosenExists || strPath.find('.') != std::string::npos)
        return false;
    strPath += szExtension;
    return true;
}

std::optional<std::string> ChooseFileToWrite(const std::string& strInitial,
                                             const ChooseFileFn& fnChoose,
                                             const TakeChoiceFn& fnTake) {
    std::string strShown = strInitial;
    // After a declined choice the dialog shows that choice rather than the initial name, and it
    // repeats until a choice is taken or the dialog is cancelled.
    for (;;) {
        const std::optional<std::string> chosen = fnChoose(strShown);
        if (!chosen)
            return std::nullopt;
        if (std::optional<std::string> name = fnTake(*chosen))
            return name;
        strShown = *chosen;
    }
}

std::optional<std::string> TakeChoiceToWrite(const std::string& strChosen, const char* szExtension,
                                             const std::function<bool(const std::string&)>& fnAsk) {
    // exists with an error code reports false on failure, so a name that cannot be checked counts
    // as absent. The replace question is asked only when the extension was added.
    std::error_code ec;
    std::string strName = strChosen;
    // The file dialog asked about the name as chosen, not about the one with the extension.
    if (AddDefaultExtension(strName, szExtension,
                            std::filesystem::exists(PathFromUtf8(strChosen), ec)) &&
        std::filesystem::exists(PathFromUtf8(strName), ec) && !fnAsk(GetReplaceQuestion(strName)))
        return std::nullopt;
    return strName;
}

std::string GetSaveErrorText(const std::string& strPath, int nErr) {
    // EDQUOT is shown as lack of disk space, like ENOSPC.
    switch (nErr) {
    case ENOSPC:
#ifdef EDQUOT // no disk quotas on Windows
    case EDQUOT:
#endif
        return "Недостаточно места на диске для сохранения файла " + Quoted(strPath) + ".";
    case EACCES:
    case EPERM:
        return "Доступ к файлу " + Quoted(strPath) +
               " запрещен.\nНет прав на запись в файл или в его папку.";
    case ENOENT:
    case ENOTDIR:
        return "Не удалось сохранить файл " + Quoted(strPath) + ".\nПапка не найдена.";
    default:
        return "Не удалось сохранить файл " + Quoted(strPath) + ".\n" + GetErrnoText(nErr);
    }
}

CCfgDoc::CCfgDoc(IDocumentUi* pUi, CFileSystem* pFs)
    : m_pUi(pUi), m_pFs(pFs ? pFs : &CFileSystem::GetDefault()) {}

void CCfgDoc::SetUi(IDocumentUi* pUi) {
    m_pUi = pUi;
}

void CCfgDoc::Serialize(CArchive& ar) {
    // Storing checks nModel before writing anything, so a bad index leaves the archive without a
    // partial string.
    if (ar.IsStoring()) {
        if (nModel != 0 && nModel != 1)
            throw std::logic_error("no model string for this model index");
        WriteArchiveString(ar, nModel == 0 ? kModelStringRN52 : kModelStringRN62);
        WriteDword(ar, static_cast<uint32_t>(nModel));
        (nModel == 0 ? paramsRN52 : paramsRN62).Serialize(ar);
        return;
    }
    const std::u16string strModel = ReadArchiveString(ar);
    nModel = static_cast<int32_t>(ReadDword(ar));
    // The string and the index must match as a pair: index 1 with the РН52 string is rejected.
    const bool bKnown = (nModel == 0 && strModel == kModelStringRN52) ||
                        (nModel == 1 && strModel == kModelStringRN62);
    if (!bKnown)
        throw CArchiveBadFormat("model string or index is wrong");
    (nModel == 0 ? paramsRN52 : paramsRN62).Serialize(ar);
}

void CCfgDoc::LoadFromBytes(const uint8_t* pData, size_t nSize) {
    CByteArchive ar(pData, nSize);
    Serialize(ar);
}

// The vector is copied out of the local archive before the archive is destroyed.
std::vector<uint8_t> CCfgDoc::StoreToBytes() {
    CByteArchive ar;
    Serialize(ar);
    return ar.GetBytes();
}

void CCfgDoc::SetPathName(const std::string& strPath) {
    std::error_code ec;
    // An absolute, lexically normal path makes IsSamePath's string test hit more often. If
    // absolute fails, the path is kept as given.
    const std::filesystem::path path = std::filesystem::absolute(PathFromUtf8(strPath), ec);
    m_strPathName = ec ? strPath : PathToUtf8(path.lexically_normal());
    m_strTitle = PathToUtf8(PathFromUtf8(m_strPathName).filename());
}

// Null when no hold is set. Callers keep the result in a local, so the hold lasts until the end of
// that scope.
std::shared_ptr<void> CCfgDoc::LockValues() {
    return m_fnHoldValues ? m_fnHoldValues() : nullptr;
}

bool CCfgDoc::OnNewDocument() {
    // Only the values are changed under the lock. The title is not touched here; NewFile and
    // OpenFile set it.
    m_strPathName.clear();
    m_bModified = false;
    m_nFileModel = 0;
    const auto lock = LockValues();
    nModel = 0;
    paramsRN52.ResetAll();
    return true;
}

std::string CCfgDoc::LoadUnderLock(const std::vector<uint8_t>& bytes, const std::string& strPath) {
    // The lock is released on return, before the caller reports, so no box is shown while it is
    // held. All three archive exception kinds get the same text.
    const auto lock = LockValues();
    try {
        LoadFromBytes(bytes.data(), bytes.size());
    } catch (const CArchiveException&) {
        // A length that cannot be represented is as much "not a configuration"
        // as a wrong model string; saying nothing would leave the user guessing.
        return kTextNotConfig;
    } catch (const std::bad_alloc&) {
        return GetReadErrorText(strPath, ENOMEM);
    }
    if (nModel == 1) {
        // The pages show, and Save writes, paramsRN52: the file's values go there.
        CopyFileValues(paramsRN62, paramsRN52);
        // Every row of paramsRN52 gets kStateNone, not just the rows CopyFileValues filled.
        for (int nRow = 0; nRow < paramsRN52.GetRowCount(); ++nRow)
            paramsRN52.GetRow(nRow).byState = kStateNone;
    }
    return {};
}

bool CCfgDoc::OnOpenDocument(const std::string& strPath) {
    int fd = -1;
    int nErr = OpenRegularForReading(*m_pFs, strPath, fd);
    // A file that cannot be opened returns before the modified flag is set, which is how OpenFile
    // tells an open failure from a load failure.
    if (nErr != 0) {
        ReportError(GetOpenErrorText(strPath, nErr));
        return false;
    }
    // Stays set if loading fails: the caller then knows the document is damaged.
    SetModifiedFlag(true);
    CWaitCursor wait(m_pUi);

    std::vector<uint8_t> bytes;
    try {
        // Reads at most kMaxLoadBytes; an allocation failure there is reported like a read error
        // with ENOMEM.
        nErr = ReadUpTo(*m_pFs, fd, kMaxLoadBytes, bytes);
    } catch (const std::bad_alloc&) {
        nErr = ENOMEM;
    }
    // Closed on both the success and the failure path, before any report.
    m_pFs->Close(fd);
    if (nErr != 0) {
        ReportError(GetReadErrorText(strPath, nErr));
        return false;
    }
    // An empty file loads nothing and leaves nModel and the values as they were; m_nFileModel then
    // takes the current nModel.
    if (!bytes.empty()) {
        // The box waits for the user: the workers must not wait for the lock meanwhile.
        const std::string strError = LoadUnderLock(bytes, strPath);
        if (!strError.empty()) {
            ReportError(strError);
            return false;
        }
    }
    // Recorded only after a complete load, for OnFileSave's model comparison.
    m_nFileModel = nModel;
    SetModifiedFlag(false);
    return true;
}

bool CCfgDoc::SaveModified() {
    SetModifiedFlag(false);
    return true;
}

bool CCfgDoc::CanCloseFrame() {
    // The pages' fields are taken into the value block first, then SaveModified runs.
    if (m_pUi)
        m_pUi->TakePageValues();
    return SaveModified();
}

void CCfgDoc::NewFile() {
    SaveModified();
    SetTitle(kNewConfigTitle);
    OnNewDocument();
}

CCfgDoc::EOpenResult CCfgDoc::OpenFile(const std::string& strPath) {
    // Skipped when the document has no path, so an untitled document never counts as the same
    // file.
    if (!m_strPathName.empty() && IsSamePath(strPath, m_strPathName))
        return kOpenSameFile;
    SaveModified();
    const bool bWasModified = IsModified();
    // Cleared so that, after a failure, IsModified shows whether OnOpenDocument got past opening
    // the file and began loading.
    SetModifiedFlag(false);
    if (!OnOpenDocument(strPath)) {
        if (!IsModified()) {
            SetModifiedFlag(bWasModified);
            return kOpenFailed;
        }
        // Loading had begun: values may be half replaced, so start afresh.
        SetTitle(kNewConfigTitle);
        // Values may be partly replaced by the failed load, so the document is reset to defaults
        // under the new-document title.
        OnNewDocument();
        return kOpenFailedReset;
    }
    SetPathName(strPath);
    return kOpenDone;
}

bool CCfgDoc::IsReadOnly(const std::string& strPath, bool& bExists) {
    struct stat st {};
    // bExists is set from Stat alone. A missing file or a non-regular file such as a folder is
    // never reported as read-only.
    bExists = m_pFs->Stat(strPath.c_str(), &st) == 0;
    if (!bExists || !S_ISREG(st.st_mode))
        return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    // With some write bit set, only an access failure with EACCES counts; other access errors
    // leave the file writable.
    return m_pFs->Access(strPath.c_str(), W_OK) != 0 && errno == EACCES;
}

bool CCfgDoc::OnFileSave() {
    // Without a path the name is the title; strName == m_strTitle then sends an untitled document
    // such as "NewConfig" to the dialog with that name filled in.
    const std::string strName = m_strPathName.empty() ? m_strTitle : m_strPathName;
    bool bExists = false;
    const bool bReadOnly = !strName.empty() && IsReadOnly(strName, bExists);
    // A file of the other model is replaced only by the user's own choice.
    const bool bOtherModel = nModel != m_nFileModel;
    if (strName.empty() || strName == m_strTitle || !bExists || bReadOnly || bOtherModel)
        return SaveThroughDialog(strName);
    return DoSave(strName);
}

bool CCfgDoc::OnFileSaveAs() {
    return SaveThroughDialog(m_strPathName.empty() ? m_strTitle : m_strPathName);
}

bool CCfgDoc::SaveThroughDialog(const std::string& strInitial) {
    // Without a user interface nothing can be chosen and nothing is written.
    if (!m_pUi)
        return false;
    bool bMakeWritable = false;
    const std::optional<std::string> name = ChooseFileToWrite(
        strInitial, [this](const std::string& s) { return m_pUi->ChooseSaveFile(s); },
        [this, &bMakeWritable](const std::string& s) { return TakeChoice(s, bMakeWritable); });
    // bMakeWritable holds what the last TakeChoice decided, the one whose name was returned.
    return name && WriteFile(*name, bMakeWritable);
}

bool CCfgDoc::DoSave(const std::string& strChosen) {
    bool bMakeWritable = false;
    // Without the dialog, a "no" to a question ends the save with false.
    const std::optional<std::string> name = TakeChoice(strChosen, bMakeWritable);
    return name && WriteFile(*name, bMakeWritable);
}

std::optional<std::string> CCfgDoc::TakeChoice(const std::string& strChosen, bool& bMakeWritable) {
    std::string strName = strChosen;
    bool bExists = false;
    // This first call only finds out whether the name as chosen exists.
    IsReadOnly(strName, bExists);
    // The save dialog asked about the name as chosen, not about this one.
    const bool bAskReplace = AddDefaultExtension(strName, kConfigExtension, bExists);

    bMakeWritable = false;
    // The read-only question is asked in place of the replace question. Without a user interface
    // either question counts as No.
    if (IsReadOnly(strName, bExists)) {
        if (!m_pUi || !m_pUi->AskYesNo(kTextReadOnly))
            return std::nullopt;
        bMakeWritable = true;
    } else if (bAskReplace && bExists) {
        if (!m_pUi || !m_pUi->AskYesNo(GetReplaceQuestion(strName)))
            return std::nullopt;
    }
    return strName;
}

bool CCfgDoc::WriteFile(const std::string& strName, bool bMakeWritable) {
    std::vector<uint8_t> bytes;
    try {
        // Serialize stores the set nModel selects, so for model 1 the edited values must first be
        // copied into paramsRN62.
        if (nModel == 1)
            CopyFileValues(paramsRN52, paramsRN62);
        bytes = StoreToBytes();
    } catch (const std::bad_alloc&) {
        ReportError(GetSaveErrorText(strName, ENOMEM));
        return false;
    }
    // Path, title, modified flag and file model change only after ReplaceFileContents returns 0.
    const int nErr = ReplaceFileContents(*m_pFs, strName, bytes, bMakeWritable);
    if (nErr != 0) {
        ReportError(GetSaveErrorText(strName, nErr));
        return false;
    }
    SetModifiedFlag(false);
    SetPathName(strName);
    m_nFileModel = nModel;
    return true;
}

void CCfgDoc::ReportError(const std::string& strText) {
    // With no user interface the text is dropped.
    if (m_pUi)
        m_pUi->ShowError(strText);
}
