/*
 * Drives CCfgDoc through creating, opening and saving configuration files, using a fake UI and a
 * file system that can inject errors. CFakeUi records the error texts, the questions and their
 * answer, each save dialog's initial name and the chosen names it hands back, and it counts
 * wait-cursor and page-value calls. CFaultyFs lets a case make open, read, create, write, fsync or
 * rename fail with a given errno, or let a write fail only after a byte budget. The tests check
 * both the document's state (values, model, path, title, modified flag) and the files on disk,
 * including permissions and leftover files. OtherConfig and Edit set up a document that differs
 * from the defaults, so a reset or a load becomes visible.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DocTestUtil.h"
#include "document/ByteArchive.h"
#include "document/CfgDoc.h"

namespace {
// Gives the serialized bytes of one parameter set, to compare with the matching part of a
// configuration file.
Bytes ValueBytes(CParametersRN52& params) {
    CByteArchive ar;
    params.Serialize(ar);
    return ar.GetBytes();
}

// Keeps only the permission, setuid, setgid and sticky bits of the file's mode, so tests can
// compare against octal modes like 0644.
mode_t ModeOf(const std::string& strPath) {
    struct stat st {};
    EXPECT_EQ(::stat(strPath.c_str(), &st), 0) << strPath;
    return st.st_mode & 07777;
}

class CfgDocTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so ui and fs exist before doc receives their
    // addresses.
    CTempDir dir;
    CFakeUi ui;
    CFaultyFs fs;
    CCfgDoc doc{&ui, &fs};

    // A configuration file different from the defaults.
    Bytes OtherConfig(int32_t nU1 = 123) {
        // A separate default document, so the returned file bytes differ from the defaults only in
        // the two values set here.
        CCfgDoc other;
        other.paramsRN52.v.U1 = nU1;
        other.paramsRN52.v.bPS = 5;
        return other.StoreToBytes();
    }

    // The document after editing: some values changed and marked on a page.
    void Edit() {
        // The value change, the changed row state and the modified flag together are the state
        // that a load or reset must overwrite.
        doc.paramsRN52.v.U1 = 31337;
        doc.paramsRN52.GetState(ROW_U1) = kStateChanged;
        doc.SetModifiedFlag(true);
    }
};
} // namespace

TEST_F(CfgDocTest, NewDocumentResetsTheCounterSetOnly) {
    doc.paramsRN52.v.U1 = 5;
    doc.paramsRN52.v.Ctr = 77;
    std::memcpy(doc.paramsRN52.v.dev, "RN52", 4);
    doc.paramsRN52.GetState(ROW_U1) = kStateRead;
    doc.paramsRN62.v.U1 = 6;
    doc.nModel = 1;
    doc.SetModifiedFlag(true);

    // NewFile resets the paramsRN52 values, the counter field and nModel to defaults, but keeps
    // the row states and leaves paramsRN62 untouched.
    doc.NewFile();
    EXPECT_EQ(doc.GetTitle(), "NewConfig");
    EXPECT_EQ(doc.GetPathName(), "");
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(doc.nModel, 0);
    EXPECT_EQ(doc.paramsRN52.v.U1, 999999);
    EXPECT_EQ(doc.paramsRN52.v.Ctr, 0);
    EXPECT_EQ(TextFieldToUtf8(doc.paramsRN52.v.dev), "нет");
    EXPECT_EQ(doc.paramsRN52.GetState(ROW_U1), kStateRead) << "row states are kept";
    EXPECT_EQ(doc.paramsRN62.v.U1, 6);
    EXPECT_TRUE(ui.errors.empty());
}

TEST_F(CfgDocTest, OpenLoadsTheFileAndTakesItsName) {
    const std::string strPath = dir / "plant.rnf";
    WriteFileBytes(strPath, OtherConfig(4321));
    Edit();
    // Opening replaces the edited values and row states, takes the path and file name as title,
    // clears the modified flag and shows the wait cursor once.
    EXPECT_EQ(doc.OpenFile(strPath), CCfgDoc::kOpenDone);
    EXPECT_EQ(doc.paramsRN52.v.U1, 4321);
    EXPECT_EQ(doc.paramsRN52.GetState(ROW_U1), kStateNone);
    EXPECT_EQ(doc.GetPathName(), strPath);
    EXPECT_EQ(doc.GetTitle(), "plant.rnf");
    EXPECT_FALSE(doc.IsModified());
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(ui.nWaitOn, 1);
    EXPECT_EQ(ui.nWaitOff, 1);
}

TEST_F(CfgDocTest, OpeningTheOpenFileAgainLoadsNothing) {
    const std::string strPath = dir / "plant.rnf";
    WriteFileBytes(strPath, OtherConfig(1));
    ASSERT_EQ(doc.OpenFile(strPath), CCfgDoc::kOpenDone);
    // The file on disk now differs, so an unchanged document proves the second open read nothing.
    WriteFileBytes(strPath, OtherConfig(2));
    Edit();
    EXPECT_EQ(doc.OpenFile(strPath), CCfgDoc::kOpenSameFile);
    // The path is compared after normalization, so a "./" segment still names the same file.
    EXPECT_EQ(doc.OpenFile(dir / "./plant.rnf"), CCfgDoc::kOpenSameFile);
    EXPECT_EQ(doc.paramsRN52.v.U1, 31337);
    EXPECT_TRUE(doc.IsModified());
}

TEST_F(CfgDocTest, FileThatCannotBeOpenedLeavesTheDocumentAsItWas) {
    struct Case {
        const char* szWhat;
        std::string strPath;
        int nInjected;
        const char* szExpected;
    };
    // nInjected makes the fake open fail with that errno; the missing file and the folder cases
    // fail on their own with no injection.
    const Case cases[] = {
        {"missing", dir / "gone.rnf", 0, "не найден"},
        {"access denied", dir / "secret.rnf", EACCES, "Доступ к файлу"},
        {"a folder", dir.Path(), 0, "Это папка, а не файл."},
        {"too many open files", dir / "secret.rnf", EMFILE, "Открыто слишком много файлов."},
    };
    WriteFileBytes(dir / "secret.rnf", OtherConfig());
    for (const Case& c : cases) {
        ui.errors.clear();
        Edit();
        fs.nOpenReadErr = c.nInjected;
        EXPECT_EQ(doc.OpenFile(c.strPath), CCfgDoc::kOpenFailed) << c.szWhat;
        ASSERT_EQ(ui.errors.size(), 1u) << c.szWhat;
        EXPECT_NE(ui.errors[0].find(c.szExpected), std::string::npos) << ui.errors[0];
        EXPECT_NE(ui.errors[0].find(c.strPath), std::string::npos) << ui.errors[0];
        // The values stay as edited even though the open failed, and the title stays NewConfig.
        EXPECT_EQ(doc.paramsRN52.v.U1, 31337) << c.szWhat;
        EXPECT_EQ(doc.GetTitle(), "NewConfig") << c.szWhat;
        // The flag was cleared by SaveModified before the attempt.
        EXPECT_FALSE(doc.IsModified()) << c.szWhat;
    }
}

TEST_F(CfgDocTest, FileThatIsNotAConfigurationGivesANewDefaultDocument) {
    const std::string strGood = dir / "good.rnf";
    WriteFileBytes(strGood, OtherConfig());
    ASSERT_EQ(doc.OpenFile(strGood), CCfgDoc::kOpenDone);

    Bytes wrongModel = DefaultConfigFile();
    // Offset 38 holds the model byte (0 for РН52, 1 for РН62), so 2 is a model the loader does not
    // accept.
    wrongModel[38] = 2;
    Bytes half = OtherConfig(777);
    // A file cut to 50 bytes ends in the middle of the data, after some values may already have
    // been loaded.
    half.resize(50);
    const Bytes forgedLength =
        Concat({Hex("FF FE FF FF FF FF FF FF FF FF 00 00 00 80 00 00 00 00"), Bytes(90, 0)});
    const Bytes text = Hex("48 65 6C 6C 6F 2C 20 77 6F 72 6C 64 0A");
    // Every bad file gives kOpenFailedReset: one fixed message, a new untitled document with
    // default values, and a cleared path.
    for (const Bytes& bytes : {wrongModel, half, forgedLength, text}) {
        const std::string strPath = dir / "bad.rnf";
        WriteFileBytes(strPath, bytes);
        ui.errors.clear();
        doc.nModel = 0;
        EXPECT_EQ(doc.OpenFile(strPath), CCfgDoc::kOpenFailedReset) << bytes.size();
        EXPECT_EQ(ui.errors, std::vector<std::string>{
                                 "Этот файл не содержит конфигурацию счетчика импульсов!"});
        EXPECT_EQ(doc.GetTitle(), "NewConfig");
        EXPECT_EQ(doc.GetPathName(), "");
        EXPECT_EQ(doc.nModel, 0);
        EXPECT_FALSE(doc.IsModified());
        // Values a failed load had already replaced are back at the defaults.
        EXPECT_EQ(ValueBytes(doc.paramsRN52), Slice(DefaultConfigFile(), 42));
        // The wait cursor is turned off even when loading throws.
        EXPECT_EQ(ui.nWaitOn, ui.nWaitOff);
    }
}

TEST_F(CfgDocTest, ReadErrorIsReportedWithItsCauseAndGivesANewDocument) {
    const std::string strPath = dir / "disk.rnf";
    WriteFileBytes(strPath, OtherConfig());
    Edit();
    // The open succeeds but the first read fails with EIO; the message names the file and gives
    // the cause on a second line.
    fs.nReadErr = EIO;
    EXPECT_EQ(doc.OpenFile(strPath), CCfgDoc::kOpenFailedReset);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0], "Ошибка чтения файла «" + strPath + "».\nОшибка ввода-вывода.");
    EXPECT_EQ(doc.GetTitle(), "NewConfig");
    // A failed read resets the values to the defaults, unlike a failed open, which keeps them.
    EXPECT_EQ(doc.paramsRN52.v.U1, 999999);
}

TEST_F(CfgDocTest, EmptyFileOpensWithoutChangingTheValues) {
    const std::string strPath = dir / "empty.rnf";
    WriteFileBytes(strPath, {});
    Edit();
    // An empty file loads no values yet counts as opened: the edited value stays while the name
    // and title are taken and the flag is cleared.
    EXPECT_EQ(doc.OpenFile(strPath), CCfgDoc::kOpenDone);
    EXPECT_EQ(doc.paramsRN52.v.U1, 31337);
    EXPECT_EQ(doc.GetTitle(), "empty.rnf");
    EXPECT_FALSE(doc.IsModified());
    EXPECT_TRUE(ui.errors.empty());
}

// The values of a РН62 file are what the pages show (paramsRN52), and what
// Save writes back into a model-1 file.
TEST_F(CfgDocTest, ModelOneFileIsEditedAndSavedBackAsModelOne) {
    CCfgDoc other;
    other.nModel = 1;
    other.paramsRN62.v.U2 = 2024;
    const Bytes model1 = other.StoreToBytes();
    const std::string strPath = dir / "rn62.rnf";
    WriteFileBytes(strPath, model1);

    // The state set here must be reset by the open, like a РН52 load does.
    doc.paramsRN52.GetState(ROW_U2) = kStateRead;
    EXPECT_EQ(doc.OpenFile(strPath), CCfgDoc::kOpenDone);
    EXPECT_EQ(doc.nModel, 1);
    EXPECT_EQ(doc.paramsRN52.v.U2, 2024);
    EXPECT_EQ(doc.paramsRN52.GetState(ROW_U2), kStateNone);
    const std::string strCopy = dir / "copy.rnf";
    ui.saveChoice = strCopy;
    ASSERT_TRUE(doc.OnFileSaveAs());
    // Save As of an unchanged model-1 document writes the opened bytes back exactly, so nothing is
    // lost between the two parameter sets.
    EXPECT_EQ(ReadFileBytes(strCopy), model1);

    doc.paramsRN52.v.U1 = 4321; // edited on a page
    ui.saveInitials.clear();
    ASSERT_TRUE(doc.OnFileSave());
    EXPECT_TRUE(ui.saveInitials.empty()) << "the same model: straight to the file";
    CCfgDoc saved;
    const Bytes bytes = ReadFileBytes(strCopy);
    // Reloading the written file shows that the page value U1 went into paramsRN62 and the
    // untouched U2 survived.
    saved.LoadFromBytes(bytes.data(), bytes.size());
    EXPECT_EQ(saved.nModel, 1);
    EXPECT_EQ(saved.paramsRN62.v.U1, 4321);
    EXPECT_EQ(saved.paramsRN62.v.U2, 2024);
}

// Once a РН52 was identified (model 0), Save does not write over the РН62 file
// without the dialog; the file is replaced only by a name the user chose.
TEST_F(CfgDocTest, SaveAfterTheModelChangedGoesThroughTheDialog) {
    CCfgDoc other;
    other.nModel = 1;
    const Bytes model1 = other.StoreToBytes();
    const std::string strPath = dir / "rn62.rnf";
    WriteFileBytes(strPath, model1);
    ASSERT_EQ(doc.OpenFile(strPath), CCfgDoc::kOpenDone);
    // Setting the model to 0 stands for a РН52 having been identified after opening the model-1
    // file.
    doc.nModel = 0;

    ui.saveChoice.reset();
    // With no name chosen the dialog counts as cancelled: Save returns false and the model-1 file
    // keeps its bytes.
    EXPECT_FALSE(doc.OnFileSave());
    EXPECT_EQ(ui.saveInitials, std::vector<std::string>{strPath});
    EXPECT_EQ(ReadFileBytes(strPath), model1);

    ui.saveChoice = dir / "rn52.rnf";
    ASSERT_TRUE(doc.OnFileSave());
    EXPECT_EQ(ReadFileBytes(strPath), model1);
    EXPECT_EQ(ReadFileBytes(dir / "rn52.rnf"), doc.StoreToBytes());
    // The new file is a model-0 file, and the old one is still unchanged.
    EXPECT_EQ(ReadFileBytes(dir / "rn52.rnf")[38], 0) << "a РН52 file now";
    ui.saveInitials.clear();
    ASSERT_TRUE(doc.OnFileSave());
    EXPECT_TRUE(ui.saveInitials.empty()) << "its own model's file again";
}

TEST_F(CfgDocTest, SaveOfANewConfigurationAsksForANameWithNewConfigFilledIn) {
    ui.saveChoice.reset();
    Edit();
    EXPECT_FALSE(doc.OnFileSave());
    // An untitled document has no path, so Save opens the dialog with NewConfig as the suggested
    // name.
    EXPECT_EQ(ui.saveInitials, std::vector<std::string>{"NewConfig"});
    EXPECT_TRUE(doc.IsModified()) << "cancel writes nothing";
    // Cancelling leaves the flag set and creates no file.
    EXPECT_TRUE(ListFolder(dir.Path()).empty());

    ui.saveChoice = dir / "first.rnf";
    ASSERT_TRUE(doc.OnFileSave());
    EXPECT_EQ(doc.GetPathName(), dir / "first.rnf");
    EXPECT_EQ(doc.GetTitle(), "first.rnf");
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(ReadFileBytes(dir / "first.rnf"), doc.StoreToBytes());
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"first.rnf"});

    // Saving again goes straight to the file.
    ui.saveInitials.clear();
    doc.paramsRN52.v.U1 = 1;
    ASSERT_TRUE(doc.OnFileSave());
    EXPECT_TRUE(ui.saveInitials.empty());
    // The file holds the new value, written without a dialog.
    EXPECT_EQ(ReadFileBytes(dir / "first.rnf"), doc.StoreToBytes());
}

TEST_F(CfgDocTest, SaveAsksAgainWhenTheFileWasDeleted) {
    ui.saveChoice = dir / "a.rnf";
    ASSERT_TRUE(doc.OnFileSaveAs());
    // After the file is deleted, Save cannot write in place and shows the dialog again with the
    // old path filled in.
    std::remove((dir / "a.rnf").c_str());
    ui.saveInitials.clear();
    ui.saveChoice = dir / "b.rnf";
    ASSERT_TRUE(doc.OnFileSave());
    EXPECT_EQ(ui.saveInitials, std::vector<std::string>{dir / "a.rnf"});
    EXPECT_EQ(doc.GetTitle(), "b.rnf");
}

TEST_F(CfgDocTest, SaveAsAlwaysAsksWithThePathFilledIn) {
    const std::string strPath = dir / "x.rnf";
    WriteFileBytes(strPath, OtherConfig());
    ASSERT_EQ(doc.OpenFile(strPath), CCfgDoc::kOpenDone);
    ui.saveChoice.reset();
    // Even with a valid path Save As shows the dialog; a cancel returns false.
    EXPECT_FALSE(doc.OnFileSaveAs());
    EXPECT_EQ(ui.saveInitials, std::vector<std::string>{strPath});
}

TEST_F(CfgDocTest, ExtensionIsAddedOnlyToANewNameWithoutAnyDot) {
    // "plain" has no dot, so ".rnf" is added and no file named "plain" is made.
    ASSERT_TRUE(doc.DoSave(dir / "plain"));
    EXPECT_TRUE(FileExists(dir / "plain.rnf"));
    EXPECT_FALSE(FileExists(dir / "plain"));
    EXPECT_EQ(doc.GetTitle(), "plain.rnf");

    ASSERT_EQ(::mkdir((dir / "Mine.Old").c_str(), 0755), 0);
    // The folder's dot counts: a path with a dot anywhere gets no extension, so this file is saved
    // as "plain".
    ASSERT_TRUE(doc.DoSave(dir / "Mine.Old/plain"));
    EXPECT_TRUE(FileExists(dir / "Mine.Old/plain"));
    EXPECT_EQ(doc.GetTitle(), "plain");

    // An existing file without extension is replaced as it is.
    WriteFileBytes(dir / "noext", Hex("00"));
    ASSERT_TRUE(doc.DoSave(dir / "noext"));
    // 102 bytes is a full configuration file, so the one-byte file was replaced under its own
    // name.
    EXPECT_EQ(ReadFileBytes(dir / "noext").size(), 102u);
    EXPECT_FALSE(FileExists(dir / "noext.rnf"));
}

// The dialog asked about the name as typed; the ".rnf" added afterwards must
// not replace a file of that name without a question of its own.
TEST_F(CfgDocTest, AddedExtensionReplacesAnExistingFileOnlyAfterYes) {
    const std::string strExisting = dir / "x.rnf";
    WriteFileBytes(strExisting, Hex("01 02 03"));
    ui.bAnswerYes = false;
    // The name typed was x, and x.rnf exists, so DoSave asks about x.rnf itself; "no" leaves the
    // file and the title unchanged.
    EXPECT_FALSE(doc.DoSave(dir / "x"));
    EXPECT_EQ(ui.questions, std::vector<std::string>{GetReplaceQuestion(strExisting)});
    EXPECT_EQ(ReadFileBytes(strExisting), Hex("01 02 03"));
    EXPECT_EQ(doc.GetTitle(), "NewConfig");

    ui.bAnswerYes = true;
    ASSERT_TRUE(doc.DoSave(dir / "x"));
    EXPECT_EQ(ReadFileBytes(strExisting), doc.StoreToBytes());
    EXPECT_EQ(doc.GetTitle(), "x.rnf");
    // With "yes" the existing x.rnf is replaced, and no file named x is created.
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"x.rnf"});
}

TEST_F(CfgDocTest, ReadOnlyFileIsReplacedOnlyAfterYes) {
    const std::string strPath = dir / "ro.rnf";
    const Bytes old = OtherConfig(5);
    WriteFileBytes(strPath, old);
    ASSERT_EQ(::chmod(strPath.c_str(), 0444), 0);

    ui.bAnswerYes = false;
    EXPECT_FALSE(doc.DoSave(strPath));
    EXPECT_EQ(ui.questions, std::vector<std::string>{
                                "Файл предназначен только для чтения!\nВсе равно заменить?"});
    EXPECT_EQ(ReadFileBytes(strPath), old);
    EXPECT_EQ(doc.GetTitle(), "NewConfig");

    ui.bAnswerYes = true;
    ASSERT_TRUE(doc.DoSave(strPath));
    EXPECT_EQ(ReadFileBytes(strPath), DefaultConfigFile());
    // Only the owner's write bit is added back: 0444 becomes 0644.
    EXPECT_EQ(ModeOf(strPath), 0644u) << "read-only removed, the rest kept";
    EXPECT_TRUE(ui.errors.empty());
}

// "No" to a question after the save dialog is no cancel: the dialog comes
// back with the name chosen, as desktop programs do; only the dialog's own
// cancel ends the save.
TEST_F(CfgDocTest, NoToReplacingShowsTheSaveDialogAgain) {
    const std::string strTaken = dir / "taken.rnf";
    const std::string strLocked = dir / "locked.rnf";
    WriteFileBytes(strTaken, Hex("01"));
    WriteFileBytes(strLocked, Hex("02"));
    ASSERT_EQ(::chmod(strLocked.c_str(), 0444), 0);
    // strReplace must outlive cases, because the table keeps its c_str pointer.
    const std::string strReplace = GetReplaceQuestion(strTaken);
    struct Case {
        const char* szWhat;
        std::string strChosen;
        const char* szQuestion;
    };
    const Case cases[] = {
        {"extension added to an existing name", dir / "taken", strReplace.c_str()},
        {"a read-only file", strLocked, kTextReadOnly},
    };
    for (const Case& c : cases) {
        for (const bool bSaveAs : {false, true}) {
            CFakeUi fake;
            CCfgDoc d(&fake);
            d.NewFile();
            // The fake returns these names in turn: first the name that triggers a question, then
            // "fresh" for the dialog shown again.
            fake.saveChoices = {c.strChosen, dir / "fresh"};
            EXPECT_TRUE(bSaveAs ? d.OnFileSaveAs() : d.OnFileSave()) << c.szWhat;
            EXPECT_EQ(fake.questions, std::vector<std::string>{c.szQuestion}) << c.szWhat;
            EXPECT_EQ(fake.saveInitials, (std::vector<std::string>{"NewConfig", c.strChosen}))
                << c.szWhat << ": the dialog again, with the name chosen";
            // "fresh" has no dot, so the second choice is saved with ".rnf" added.
            EXPECT_EQ(d.GetPathName(), dir / "fresh.rnf") << c.szWhat;
            EXPECT_EQ(ReadFileBytes(strTaken), Hex("01")) << c.szWhat;
            EXPECT_EQ(ReadFileBytes(strLocked), Hex("02")) << c.szWhat;
            // Removing fresh.rnf keeps the next pass from seeing an existing file and asking about
            // replacing it.
            std::remove((dir / "fresh.rnf").c_str());

            // Cancelled the second time: nothing written, nothing else asked.
            fake.questions.clear();
            fake.saveChoices = {c.strChosen, std::nullopt};
            d.SetModifiedFlag(true);
            // The second dialog returns no name, so the save ends after the one question, and the
            // document stays modified.
            EXPECT_FALSE(d.OnFileSaveAs()) << c.szWhat;
            EXPECT_EQ(fake.questions.size(), 1u) << c.szWhat;
            EXPECT_TRUE(d.IsModified()) << c.szWhat;
            EXPECT_EQ(ReadFileBytes(strTaken), Hex("01")) << c.szWhat;
        }
    }
    // Straight from a caller with no dialog (rn52ctl), "no" still writes nothing.
    EXPECT_FALSE(doc.DoSave(dir / "taken"));
    EXPECT_EQ(ReadFileBytes(strTaken), Hex("01"));
}

TEST_F(CfgDocTest, SaveOnAReadOnlyFileGoesThroughTheDialog) {
    const std::string strPath = dir / "ro.rnf";
    WriteFileBytes(strPath, OtherConfig());
    ASSERT_EQ(doc.OpenFile(strPath), CCfgDoc::kOpenDone);
    // The file becomes read-only after it is opened, so Save must notice it at save time and go to
    // the dialog.
    ASSERT_EQ(::chmod(strPath.c_str(), 0400), 0);
    ui.saveChoice.reset();
    EXPECT_FALSE(doc.OnFileSave());
    EXPECT_EQ(ui.saveInitials, std::vector<std::string>{strPath});
}

TEST_F(CfgDocTest, ReplacedFileKeepsItsPermissions) {
    const std::string strPath = dir / "shared.rnf";
    WriteFileBytes(strPath, OtherConfig());
    ASSERT_EQ(::chmod(strPath.c_str(), 0640), 0);
    // Changing the owner needs root, so owner and group are checked only when the test runs as
    // root.
    const bool bRoot = ::geteuid() == 0;
    if (bRoot) { // only root can give the file away
        ASSERT_EQ(::chown(strPath.c_str(), 4321, 4322), 0);
    }
    ASSERT_TRUE(doc.DoSave(strPath));
    // Even though the file is rewritten, its mode 0640 is carried over onto the result.
    EXPECT_EQ(ModeOf(strPath), 0640u);
    if (bRoot) {
        struct stat st {};
        ASSERT_EQ(::stat(strPath.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
}

TEST_F(CfgDocTest, LongFileNameIsSaved) {
    // A name of 244 characters including the extension must still save.
    const std::string strPath = dir / (std::string(240, 'n') + ".rnf");
    ASSERT_TRUE(doc.DoSave(strPath)) << (ui.errors.empty() ? "" : ui.errors[0]);
    EXPECT_EQ(ReadFileBytes(strPath), DefaultConfigFile());
}

TEST_F(CfgDocTest, SaveThroughASymbolicLinkReplacesItsTarget) {
    const std::string strTarget = dir / "real.rnf";
    WriteFileBytes(strTarget, OtherConfig());
    ASSERT_EQ(::symlink(strTarget.c_str(), (dir / "link.rnf").c_str()), 0);
    // Saving through the link replaces the target's contents and leaves the link itself in place.
    ASSERT_TRUE(doc.DoSave(dir / "link.rnf"));
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "link.rnf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFileBytes(strTarget), DefaultConfigFile());
}

TEST_F(CfgDocTest, FailedSaveKeepsTheOldFileByteForByteAndReportsTheCause) {
    struct Case {
        const char* szWhat;
        void (*inject)(CFaultyFs&);
        const char* szExpected;
    };
    const Case cases[] = {
        {"disk full at once", [](CFaultyFs& f) { f.nWriteErr = ENOSPC; },
         "Недостаточно места на диске для сохранения файла"},
        {"disk full after 40 bytes",
         [](CFaultyFs& f) {
             f.nWriteErr = ENOSPC;
             // The write fails with ENOSPC only after 40 bytes, leaving a partly written file that
             // must not remain.
             f.nWriteBudget = 40;
         },
         "Недостаточно места на диске для сохранения файла"},
        {"quota exceeded", [](CFaultyFs& f) { f.nWriteErr = EDQUOT; },
         "Недостаточно места на диске"},
        {"folder without write permission", [](CFaultyFs& f) { f.nCreateErr = EACCES; },
         "Доступ к файлу"},
        {"read-only file system", [](CFaultyFs& f) { f.nCreateErr = EROFS; },
         "Диск защищен от записи."},
        {"flush to the disk fails", [](CFaultyFs& f) { f.nFsyncErr = EIO; },
         "Ошибка ввода-вывода."},
        {"disk full on flush", [](CFaultyFs& f) { f.nFsyncErr = ENOSPC; },
         "Недостаточно места на диске"},
        {"rename refused", [](CFaultyFs& f) { f.nRenameErr = EBUSY; },
         "Файл занят другой программой."},
    };
    const std::string strPath = dir / "keep.rnf";
    const Bytes old = OtherConfig(99);
    WriteFileBytes(strPath, old);
    ASSERT_EQ(doc.OpenFile(strPath), CCfgDoc::kOpenDone);
    // Mode 0600 differs from the usual default, so a changed mode after a failed save would show.
    ASSERT_EQ(::chmod(strPath.c_str(), 0600), 0);
    const std::string strOtherPath = dir / "other.rnf";

    for (const Case& c : cases) {
        // A fresh fake file system and UI for each case, so one case's faults and errors do not
        // carry over.
        CFaultyFs faulty;
        c.inject(faulty);
        CFakeUi faultyUi;
        CCfgDoc d(&faultyUi, &faulty);
        ASSERT_EQ(d.OpenFile(strPath), CCfgDoc::kOpenDone);
        d.paramsRN52.v.U1 = 1;
        d.SetModifiedFlag(true);

        EXPECT_FALSE(d.OnFileSave()) << c.szWhat;
        // Saving to a new path fails the same way; ui errors therefore hold two messages, and the
        // first names the opened file.
        EXPECT_FALSE(d.DoSave(strOtherPath)) << c.szWhat;
        ASSERT_EQ(faultyUi.errors.size(), 2u) << c.szWhat;
        EXPECT_NE(faultyUi.errors[0].find(c.szExpected), std::string::npos) << faultyUi.errors[0];
        EXPECT_NE(faultyUi.errors[0].find(strPath), std::string::npos) << faultyUi.errors[0];
        EXPECT_EQ(ReadFileBytes(strPath), old) << c.szWhat;
        EXPECT_EQ(ModeOf(strPath), 0600u) << c.szWhat;
        // Only the original file may remain: no temporary file and no other.rnf from the second
        // attempt.
        EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"keep.rnf"})
            << c.szWhat << ": no temporary file or half file is left";
        EXPECT_EQ(d.GetPathName(), strPath) << c.szWhat;
        EXPECT_EQ(d.GetTitle(), "keep.rnf") << c.szWhat;
        // After a failed save the document keeps its path, title and modified flag.
        EXPECT_TRUE(d.IsModified()) << c.szWhat;
    }
}

TEST_F(CfgDocTest, SavingIntoAMissingFolderOrOverAFolderIsReported) {
    EXPECT_FALSE(doc.DoSave(dir / "no/such/folder.rnf"));
    ASSERT_EQ(::mkdir((dir / "sub.rnf").c_str(), 0755), 0);
    // A folder named with the extension cannot be replaced by the file.
    EXPECT_FALSE(doc.DoSave(dir / "sub.rnf"));
    ASSERT_EQ(ui.errors.size(), 2u);
    EXPECT_EQ(ui.errors[0],
              "Не удалось сохранить файл «" + dir / "no/such/folder.rnf" + "».\nПапка не найдена.");
    EXPECT_EQ(ui.errors[1],
              "Не удалось сохранить файл «" + dir / "sub.rnf" + "».\nЭто папка, а не файл.");
    EXPECT_EQ(doc.GetTitle(), "NewConfig");
}

TEST_F(CfgDocTest, ClosingTakesThePageValuesAndNeverAsks) {
    Edit();
    // Closing stores the values from the pages once and clears the modified flag, without a
    // question or a save dialog.
    EXPECT_TRUE(doc.CanCloseFrame());
    EXPECT_EQ(ui.nTakePageValues, 1);
    EXPECT_FALSE(doc.IsModified());
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_TRUE(ui.saveInitials.empty());
}
