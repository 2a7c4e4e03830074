#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/Archive.h"
#include "model/Parameters.h"

class CFileSystem;

// What the document asks of the screen. The main frame implements it; tests
// answer it with scripted fakes. All calls come on the user interface thread.
class IDocumentUi {
public:
    virtual ~IDocumentUi() = default;
    // Modal box with the error icon and an OK button; texts may hold "\n".
    virtual void ShowError(const std::string& strText) = 0;
    // Modal question with the warning icon and Yes/No buttons; true for Yes.
    virtual bool AskYesNo(const std::string& strText) = 0;
    // The save dialog (caption kSaveDialogCaption, filter kFileFilter, asks
    // before replacing, folder must exist) with strInitial filled in; the full
    // chosen path, or nothing on cancel.
    virtual std::optional<std::string> ChooseSaveFile(const std::string& strInitial) = 0;
    // ENotify::TakePageValues: the view takes every settings-page field into the value block.
    virtual void TakePageValues() = 0;
    // Wait cursor around loading.
    virtual void SetWaitCursor(bool /*bOn*/) {}
};

inline constexpr const char* kNewConfigTitle = "NewConfig";
inline constexpr const char* kConfigExtension = ".rnf";
inline constexpr const char* kOpenDialogCaption = "Открытие файла конфигурации";
inline constexpr const char* kSaveDialogCaption = "Сохранение файла конфигурации";
// Two entries, the first selected: configuration files and all files.
inline constexpr const char* kFileFilter =
    "Конфигурация счетчика импульсов (*.rnf)|*.rnf|Все файлы (*.*)|*.*||";
inline constexpr const char* kTextNotConfig =
    "Этот файл не содержит конфигурацию счетчика импульсов!";
inline constexpr const char* kTextReadOnly =
    "Файл предназначен только для чтения!\nВсе равно заменить?";
// Asked when ".rnf" was added to the chosen name and a file of that name exists.
std::string GetReplaceQuestion(const std::string& strPath);
// What a save dialog's choice names: a name that is no existing file and has
// no dot anywhere (folders included) gets szExtension (".rnf"). True when it was
// added: the dialog asked about the name as chosen, so an existing file of
// the longer name is still to be asked about (GetReplaceQuestion).
bool AddDefaultExtension(std::string& strPath, const char* szExtension, bool bChosenExists);
// The loop of a save dialog. fnChoose shows the dialog with a name filled in
// and gives the name chosen, nothing on cancel; fnTake turns a choice into the
// name to write, or nothing when the user declined it ("no" to replacing a
// file): the dialog then shows again with that choice filled in, as desktop
// programs do. The name to write, or nothing when the dialog was cancelled.
using ChooseFileFn = std::function<std::optional<std::string>(const std::string& strInitial)>;
using TakeChoiceFn = std::function<std::optional<std::string>(const std::string& strChosen)>;
std::optional<std::string> ChooseFileToWrite(const std::string& strInitial,
                                             const ChooseFileFn& fnChoose,
                                             const TakeChoiceFn& fnTake);
// The usual fnTake: szExtension added to a new name without any dot, and a file
// of that longer name replaced only when fnAsk(GetReplaceQuestion(...)) is true.
std::optional<std::string> TakeChoiceToWrite(const std::string& strChosen, const char* szExtension,
                                             const std::function<bool(const std::string&)>& fnAsk);

// The one configuration the user works on: the value block the pages edit,
// its file, title and modified flag. Everything runs on the user interface
// thread (the print job only reads paramsRN52); the workers of the device side
// write operating values and row states into the same block, so the commands
// change it under the value lock (SetValueLock) and show no box while they hold it.
//
// paramsRN52 is what the pages show, the device side uses and Save writes,
// whatever the model: a file of model 1 (РН62) is loaded into paramsRN62 by
// Serialize and its values taken into paramsRN52 by Open; Save puts them back
// before storing. A document whose model changed since its file was read or
// written (a РН52 identified the counter) is never saved over that file
// without the save dialog.
class CCfgDoc {
public:
    // pUi null: reports are dropped and questions answered No (for tools and
    // fuzzers). pFs null: the real file system.
    explicit CCfgDoc(IDocumentUi* pUi = nullptr, CFileSystem* pFs = nullptr);
    CCfgDoc(const CCfgDoc&) = delete;
    CCfgDoc& operator=(const CCfgDoc&) = delete;

    void SetUi(IDocumentUi* pUi);
    // Keeps the device side's workers, which write into paramsRN52, off the
    // values while the commands change them: what fnHold gives is kept for the
    // change. Empty: nobody else writes.
    using ValueHold = std::function<std::shared_ptr<void>()>;
    void SetValueLock(ValueHold fnHold) { m_fnHoldValues = std::move(fnHold); }

    // --- the configuration file (102 bytes) ---

    // Storing: model string, nModel, the 60 value bytes of the set nModel selects.
    // Loading: throws CArchiveEndOfFile (data too short; values read so far stay
    // replaced), CArchiveBadFormat (model string or index wrong; nModel already
    // replaced) or CArchiveGeneric (e.g. a string length out of range).
    // std::logic_error when storing with nModel other than 0 or 1.
    void Serialize(CArchive& ar);
    // Serialize in the loading direction over nSize bytes at pData (any bytes;
    // never reads outside them). Throws as Serialize.
    void LoadFromBytes(const uint8_t* pData, size_t nSize);
    // The bytes Serialize stores.
    std::vector<uint8_t> StoreToBytes();

    // --- the document's state ---

    const std::string& GetPathName() const { return m_strPathName; }
    const std::string& GetTitle() const { return m_strTitle; }
    // Sets the path and makes the title the file's name.
    void SetPathName(const std::string& strPath);
    void SetTitle(const std::string& strTitle) { m_strTitle = strTitle; }
    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool bModified = true) { m_bModified = bModified; }

    // --- the document's own steps ---

    // Empty path, nModel 0, paramsRN52.ResetAll(), not modified; paramsRN62 and
    // the row states are left alone. Always true.
    bool OnNewDocument();
    // Reads strPath. Failure to open it: reported, the document untouched, false.
    // Otherwise the document is marked modified, the file loaded (an empty file
    // loads nothing), the flag cleared and true returned; a load failure is
    // reported and leaves the modified flag set, false.
    bool OnOpenDocument(const std::string& strPath);
    // Never asks: clears the modified flag and answers true (may discard).
    bool SaveModified();
    // Before the main window closes: the view takes the page values, then SaveModified.
    bool CanCloseFrame();

    // --- the commands ---

    // New: title "NewConfig", then OnNewDocument. The caller then runs the
    // view's initial update.
    void NewFile();

    enum EOpenResult {
        kOpenDone,       // loaded; the caller runs the view's initial update
        kOpenSameFile,   // the document's own file: nothing loaded; bring the window forward
        kOpenFailed,     // could not open the file; reported; document as it was
        kOpenFailedReset // load failed; reported; now a new default "NewConfig" document
    };
    // Open, after the open dialog returned strPath.
    EOpenResult OpenFile(const std::string& strPath);

    // Save (57603): asks for a name only when the document has no file yet, its
    // file is gone or read-only, or the model changed since the file was read
    // or written; then the common save steps. True when written.
    bool OnFileSave();
    // Save As (57604): always asks for a name; then the common save steps.
    bool OnFileSaveAs();
    // The common save steps after the dialog: ".rnf" appended to a new name
    // without any '.' (asking before that name replaces an existing file), the
    // read-only question, the safe replace, path and title on success, the
    // report on failure (path, title and old file unchanged). After the save
    // dialog, "no" to a question shows the dialog again; here it writes nothing.
    bool DoSave(const std::string& strName);

    int32_t nModel = 0;         // 0 РН52, 1 РН62
    CParametersRN52 paramsRN52; // what the whole program shows, edits, sends and saves
    CParametersRN52 paramsRN62; // the file image of a model-1 configuration

private:
    IDocumentUi* m_pUi;
    CFileSystem* m_pFs;
    ValueHold m_fnHoldValues;
    std::string m_strPathName;
    std::string m_strTitle = kNewConfigTitle;
    bool m_bModified = false;
    int32_t m_nFileModel = 0; // the model of the file at m_strPathName

    std::shared_ptr<void> LockValues();
    // Loads a whole file's bytes under the value lock; the text of the failure
    // to report once the lock is released, empty on success.
    std::string LoadUnderLock(const std::vector<uint8_t>& bytes, const std::string& strPath);
    void ReportError(const std::string& strText);
    bool IsReadOnly(const std::string& strPath, bool& bExists);
    // The save dialog until a name is written, the write fails or the dialog is cancelled.
    bool SaveThroughDialog(const std::string& strInitial);
    // The name DoSave writes for a choice, once the user agreed to replacing
    // (bMakeWritable: a read-only file); nothing when declined.
    std::optional<std::string> TakeChoice(const std::string& strChosen, bool& bMakeWritable);
    bool WriteFile(const std::string& strName, bool bMakeWritable);
};

// Texts of the failure reports, naming the file and the cause (errno value).
std::string GetOpenErrorText(const std::string& strPath, int nErr);
std::string GetReadErrorText(const std::string& strPath, int nErr);
std::string GetSaveErrorText(const std::string& strPath, int nErr);
