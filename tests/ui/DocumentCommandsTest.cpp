// The file commands through the window: save and open round trip with the
// title, the read-only question, a bad file, opening the same file again, the
// field being edited taken by every command, РН62 files, the engine's lock
// while an open's box is up, and the name that ".rnf" completes.
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QtTest>
#include <algorithm>
#include <sys/stat.h>

#include "UiTestKit.h"
#include "res/DialogBuilder.h"
#include "res/ids.h"

namespace {
QString Title(const QString& name) {
    return QStringLiteral("Конфигуратор счетчика импульсов РН52 - ") + name;
}

QLineEdit* PageField(CViewRig& rig, int nTab, int nId) {
    return qobject_cast<QLineEdit*>(res::Item(rig.View().GetPage(nTab), nId));
}

// Types into a field as the user does: the field focused, its text selected and replaced.
void TypeInto(CViewRig& rig, QLineEdit* pField, const QString& strText) {
    rig.Frame().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&rig.Frame()));
    pField->setFocus(Qt::MouseFocusReason);
    QVERIFY(pField->hasFocus());
    pField->selectAll();
    QTest::keyClicks(pField, strText);
}

// The configuration a file holds, loaded by the document layer alone.
bool LoadFile(const QString& path, CCfgDoc& doc) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    doc.LoadFromBytes(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    return true;
}

QWidget* ToolButton(CViewRig& rig, int nCmd) {
    return rig.Frame()
        .findChild<QToolBar*>(QStringLiteral("toolbar"))
        ->widgetForAction(rig.Frame().GetAction(nCmd));
}
// Puts bytes into a file the test then works on; false when it cannot.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class CDocumentCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void saveAndOpenRoundTrip();
    void saveOnNewAsksWithNewConfig();
    void readOnlyQuestion();
    void badFileLeavesNewConfig();
    void openingTheOpenFileReloadsNothing();
    void everyCommandTakesTheFieldBeingEdited();
    void rn62FileIsShownSavedAndNeverReplacedUnasked();
    void openFailureBoxLeavesTheEngineFree();
    void addedExtensionAsksBeforeReplacing();
};

void CDocumentCommandsTest::saveAndOpenRoundTrip() {
    CViewRig rig;
    QVERIFY(rig.Start());
    rig.Doc().paramsRN52.v.U1 = 4321;
    rig.Doc().paramsRN52.v.FrEq = 1234;
    const QString path = rig.Folder() + QStringLiteral("/first");
    rig.Services().saveFiles.push_back(path.toStdString());
    rig.Frame().GetAction(ID_FILE_SAVE)->trigger();
    QCOMPARE(rig.Services().saveInitials, std::vector<std::string>{"NewConfig"});
    // No extension and no dot in the path: ".rnf" is added.
    QVERIFY(QFile::exists(path + QStringLiteral(".rnf")));
    QCOMPARE(QFile(path + QStringLiteral(".rnf")).size(), qint64(102));
    QCOMPARE(rig.Frame().windowTitle(), Title(QStringLiteral("first.rnf")));

    // Ctrl+N, then open the file back.
    rig.Frame().GetAction(ID_FILE_NEW)->trigger();
    QCOMPARE(rig.Doc().paramsRN52.v.U1, 999999);
    QCOMPARE(rig.Frame().windowTitle(), Title(QStringLiteral("NewConfig")));
    rig.Services().openFiles.push_back((path + QStringLiteral(".rnf")).toStdString());
    rig.Frame().GetAction(ID_FILE_OPEN)->trigger();
    QCOMPARE(rig.Doc().paramsRN52.v.U1, 4321);
    QCOMPARE(rig.Doc().paramsRN52.v.FrEq, uint16_t(1234));
    QCOMPARE(rig.Frame().windowTitle(), Title(QStringLiteral("first.rnf")));
    QVERIFY(!rig.Doc().IsModified());
    // The view was set up again for the opened document.
    QVERIFY(rig.Ops().IsConnected());
    QVERIFY(rig.Services().boxes.empty());
}

void CDocumentCommandsTest::saveOnNewAsksWithNewConfig() {
    CViewRig rig;
    QVERIFY(rig.Start());
    rig.Frame().GetAction(ID_FILE_SAVE)->trigger(); // dialog cancelled
    QCOMPARE(rig.Services().saveInitials, std::vector<std::string>{"NewConfig"});
    QCOMPARE(rig.Frame().windowTitle(), Title(QStringLiteral("NewConfig")));
}

void CDocumentCommandsTest::readOnlyQuestion() {
    CViewRig rig;
    QVERIFY(rig.Start());
    const QString path = rig.Folder() + QStringLiteral("/locked.rnf");
    QVERIFY(WriteFile(path, "old"));
    QVERIFY(::chmod(path.toLocal8Bit().constData(), 0444) == 0);
    // No: nothing written.
    rig.Services().saveFiles.push_back(path.toStdString());
    rig.Services().answers.push_back(EMsgAnswer::No);
    rig.Frame().GetAction(ID_FILE_SAVE_AS)->trigger();
    QCOMPARE(rig.Services().CountBoxes("Файл предназначен только для чтения!\nВсе равно заменить?"),
             1);
    QCOMPARE(QFile(path).size(), qint64(3));
    QCOMPARE(rig.Frame().windowTitle(), Title(QStringLiteral("NewConfig")));
    // Yes: replaced.
    rig.Services().saveFiles.push_back(path.toStdString());
    rig.Services().answers.push_back(EMsgAnswer::Yes);
    rig.Frame().GetAction(ID_FILE_SAVE_AS)->trigger();
    QCOMPARE(QFile(path).size(), qint64(102));
    QCOMPARE(rig.Frame().windowTitle(), Title(QStringLiteral("locked.rnf")));
}

void CDocumentCommandsTest::badFileLeavesNewConfig() {
    CViewRig rig;
    QVERIFY(rig.Start());
    const QString path = rig.Folder() + QStringLiteral("/bad.rnf");
    QVERIFY(WriteFile(path, QByteArray(102, 'x')));
    rig.Doc().paramsRN52.v.U1 = 7;
    rig.Services().openFiles.push_back(path.toStdString());
    rig.Frame().GetAction(ID_FILE_OPEN)->trigger();
    QCOMPARE(rig.Services().CountBoxes("Этот файл не содержит конфигурацию счетчика импульсов!"),
             1);
    QVERIFY(rig.Services().boxes.back().eIcon == EMsgIcon::Error);
    QCOMPARE(rig.Frame().windowTitle(), Title(QStringLiteral("NewConfig")));
    QCOMPARE(rig.Doc().paramsRN52.v.U1, 999999);
    QVERIFY(!rig.Doc().IsModified());

    // A missing file: reported, the document left as it was.
    rig.Doc().paramsRN52.v.U1 = 8;
    rig.Services().openFiles.push_back((rig.Folder() + QStringLiteral("/none.rnf")).toStdString());
    rig.Frame().GetAction(ID_FILE_OPEN)->trigger();
    QCOMPARE(rig.Services().boxes.size(), size_t(2));
    QCOMPARE(rig.Doc().paramsRN52.v.U1, 8);
}

void CDocumentCommandsTest::openingTheOpenFileReloadsNothing() {
    CViewRig rig;
    QVERIFY(rig.Start());
    const QString path = rig.Folder() + QStringLiteral("/same.rnf");
    rig.Services().saveFiles.push_back(path.toStdString());
    rig.Frame().GetAction(ID_FILE_SAVE_AS)->trigger();
    rig.Doc().paramsRN52.v.U1 = 11; // changed after saving
    rig.Services().openFiles.push_back(path.toStdString());
    rig.Frame().GetAction(ID_FILE_OPEN)->trigger();
    QCOMPARE(rig.Doc().paramsRN52.v.U1, 11);
}

// Menu, toolbar and accelerators leave the focus in the field; the value typed
// there is what the command saves or sends, and a refused one stops it.
void CDocumentCommandsTest::everyCommandTakesTheFieldBeingEdited() {
    CViewRig rig;
    QVERIFY(rig.Start());
    QLineEdit* pT2 = PageField(rig, kTabModes, IDC_T2);
    QVERIFY(pT2);
    const QString path = rig.Folder() + QStringLiteral("/typed.rnf");
    auto savedT2 = [&] {
        CCfgDoc saved;
        return LoadFile(path, saved) ? saved.paramsRN52.v.t2 : -1;
    };
    auto counterT2 = [&] {
        int64_t n = -1;
        rig.Counter().GetParameter("t2", n);
        return int32_t(n);
    };
    struct tagCASE {
        const char* szHow;
        int32_t nValue;
        bool bDialog; // the save dialog opens (the name is given)
        bool bDevice; // written to the counter, not saved
        std::function<void()> fnRun;
    };
    const tagCASE cases[] = {
        {"Ctrl+S on a new configuration", 777, true, false,
         [&] { QTest::keyClick(pT2, Qt::Key_S, Qt::ControlModifier); }},
        {"Ctrl+S on its file", 778, false, false,
         [&] { QTest::keyClick(pT2, Qt::Key_S, Qt::ControlModifier); }},
        {"the toolbar's Save", 779, false, false,
         [&] { QTest::mouseClick(ToolButton(rig, ID_FILE_SAVE), Qt::LeftButton); }},
        {"the menu's Save As", 780, true, false,
         [&] { rig.Frame().GetAction(ID_FILE_SAVE_AS)->trigger(); }},
        {"the toolbar's Write all", 781, false, true,
         [&] { QTest::mouseClick(ToolButton(rig, ID_WRITE_ALL), Qt::LeftButton); }},
    };
    for (const auto& c : cases) {
        if (c.bDialog)
            rig.Services().saveFiles.push_back(path.toStdString());
        TypeInto(rig, pT2, QString::number(c.nValue));
        c.fnRun();
        QVERIFY2((c.bDevice ? counterT2() : savedT2()) == c.nValue, c.szHow);
        QCOMPARE(rig.Doc().paramsRN52.GetState(ROW_T2),
                 uint8_t(c.bDevice ? kStateWritten : kStateChanged));
    }
    QVERIFY2(rig.Services().boxes.empty(), rig.Services().LastBoxText().c_str());
    QVERIFY(rig.Services().saveFiles.empty());

    // A value the field's check refuses stops the command: its warning, the
    // focus back in the field, nothing saved.
    TypeInto(rig, pT2, QStringLiteral("5"));
    QTest::keyClick(pT2, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(
        rig.Services().CountBoxes("Время выхода 2\nдолжно быть в пределах от 10 до 999990 мс!"), 1);
    QVERIFY(rig.Services().boxes.back().eIcon == EMsgIcon::Warning);
    QCOMPARE(savedT2(), 780);
    QCOMPARE(rig.Doc().paramsRN52.v.t2, 781);
    QCOMPARE(pT2->text(), QStringLiteral("5"));
    QTRY_VERIFY(pT2->hasFocus());
    // Once the value is right, the same command goes through.
    TypeInto(rig, pT2, QStringLiteral("50"));
    QTest::keyClick(pT2, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(savedT2(), 50);

    // About and Exit use no value: a refused one stops neither. Closing still
    // takes every field, so its warning comes once, from the close.
    const std::string kRefusedT2 = "Время выхода 2\nдолжно быть в пределах от 10 до 999990 мс!";
    TypeInto(rig, pT2, QStringLiteral("5"));
    rig.Frame().GetAction(ID_APP_ABOUT)->trigger();
    const auto& run = rig.Services().dialogsRun;
    QCOMPARE(std::count(run.begin(), run.end(), std::string("CAboutDlg")), 1);
    QCOMPARE(rig.Services().CountBoxes(kRefusedT2), 1);
    rig.Frame().GetAction(ID_APP_EXIT)->trigger();
    QVERIFY(!rig.Frame().isVisible());
    QCOMPARE(rig.Services().CountBoxes(kRefusedT2), 2);
}

// A РН62 file: the pages show and edit its values, Save writes them back as
// РН62; once a РН52 answered, Save asks for a name instead of writing over it.
void CDocumentCommandsTest::rn62FileIsShownSavedAndNeverReplacedUnasked() {
    // The counter answers elsewhere, so nothing identifies a РН52 at first.
    CViewRig rig([](CSimCounter& c) { c.SetParameter("Addr", 5); });
    QVERIFY(rig.Start());
    QVERIFY(!rig.Ops().IsConnected());
    const QString path = rig.Folder() + QStringLiteral("/rn62.rnf");
    {
        CCfgDoc rn62;
        rn62.nModel = 1;
        rn62.paramsRN62.v.t2 = 4321;
        rn62.paramsRN62.v.U1 = 12;
        const std::vector<uint8_t> bytes = rn62.StoreToBytes();
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    }
    rig.Services().openFiles.push_back(path.toStdString());
    rig.Frame().GetAction(ID_FILE_OPEN)->trigger();
    QCOMPARE(rig.Doc().nModel, 1);
    QLineEdit* pT2 = PageField(rig, kTabModes, IDC_T2);
    QVERIFY(pT2);
    QCOMPARE(pT2->text(), QStringLiteral("4321"));

    TypeInto(rig, pT2, QStringLiteral("555"));
    QTest::keyClick(pT2, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(rig.Services().saveInitials.empty());
    {
        CCfgDoc saved;
        QVERIFY(LoadFile(path, saved));
        QCOMPARE(saved.nModel, 1);
        QCOMPARE(saved.paramsRN62.v.t2, 555);
        QCOMPARE(saved.paramsRN62.v.U1, 12);
    }

    // The port dialog's OK finds the РН52: the document is a РН52 configuration now.
    rig.Counter().SetParameter("Addr", 16);
    rig.Services().onDialog = [](QDialog& dlg) {
        dlg.show();
        qobject_cast<QPushButton*>(res::Item(&dlg, IDOK))->click();
        return dlg.result();
    };
    rig.Frame().GetAction(ID_NET_SETTINGS)->trigger();
    QVERIFY(rig.Ops().IsConnected());
    QCOMPARE(rig.Doc().nModel, 0);
    TypeInto(rig, pT2, QStringLiteral("556"));
    QTest::keyClick(pT2, Qt::Key_S, Qt::ControlModifier); // the dialog is cancelled
    QCOMPARE(rig.Services().saveInitials, std::vector<std::string>{path.toStdString()});
    CCfgDoc kept;
    QVERIFY(LoadFile(path, kept));
    QCOMPARE(kept.nModel, 1);
    QCOMPARE(kept.paramsRN62.v.t2, 555);
}

// The counter is lost while an open's failure box is up: the link monitor and
// the poll worker get the line, the loss is handled at once, nothing hangs.
void CDocumentCommandsTest::openFailureBoxLeavesTheEngineFree() {
    CViewRig rig;
    QVERIFY(rig.Start());
    auto* pPoll = qobject_cast<QCheckBox*>(rig.Control(IDC_POLL));
    pPoll->click();
    QVERIFY(rig.Ops().IsPolling());
    const QString path = rig.Folder() + QStringLiteral("/bad.rnf");
    QVERIFY(WriteFile(path, QByteArray(102, 'x')));
    bool bLostWhileOpen = false;
    rig.Services().onBox = [&](const tagSHOWN_BOX& box) {
        if (box.strText != kTextNotConfig)
            return;
        rig.Line().SetPlugged(false);
        bLostWhileOpen = QTest::qWaitFor([&] { return !rig.Ops().IsConnected(); }, 5000);
    };
    rig.Services().openFiles.push_back(path.toStdString());
    rig.Frame().GetAction(ID_FILE_OPEN)->trigger();
    rig.Services().onBox = {};
    QCOMPARE(rig.Services().CountBoxes(kTextNotConfig), 1);
    QVERIFY(bLostWhileOpen);
    QVERIFY(!rig.Ops().IsPolling());
    QVERIFY(!pPoll->isChecked());
    QCOMPARE(rig.Frame().windowTitle(), Title(QStringLiteral("NewConfig")));
    rig.Line().SetPlugged(true);
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ops().IsConnected(), 5000);
}

// "x" typed in the save dialog becomes "x.rnf" after the dialog's own question:
// replacing an existing "x.rnf" is asked again, and "Нет" goes back to the
// dialog with "x" in it (here the user then cancels it).
void CDocumentCommandsTest::addedExtensionAsksBeforeReplacing() {
    CViewRig rig;
    QVERIFY(rig.Start());
    const QString existing = rig.Folder() + QStringLiteral("/x.rnf");
    QVERIFY(WriteFile(existing, "old"));
    const std::string strQuestion = GetReplaceQuestion(existing.toStdString());
    const std::string strTyped = (rig.Folder() + QStringLiteral("/x")).toStdString();
    struct tagCASE {
        EMsgAnswer eAnswer;
        qint64 nSize; // of x.rnf afterwards
        const char* szTitle;
        size_t nDialogs;
    };
    const tagCASE cases[] = {{EMsgAnswer::No, 3, "NewConfig", 2},
                             {EMsgAnswer::Yes, 102, "x.rnf", 1}};
    for (const auto& c : cases) {
        rig.Services().boxes.clear();
        rig.Services().saveInitials.clear();
        rig.Services().saveFiles.push_back(strTyped);
        rig.Services().answers.push_back(c.eAnswer);
        rig.Frame().GetAction(ID_FILE_SAVE_AS)->trigger();
        QCOMPARE(rig.Services().CountBoxes(strQuestion), 1);
        QCOMPARE(QFile(existing).size(), c.nSize);
        QCOMPARE(rig.Frame().windowTitle(), Title(QString::fromUtf8(c.szTitle)));
        QCOMPARE(rig.Services().saveInitials.size(), c.nDialogs);
        if (c.nDialogs == 2)
            QCOMPARE(rig.Services().saveInitials.back(), strTyped);
    }
}

QTEST_MAIN(CDocumentCommandsTest)
#include "DocumentCommandsTest.moc"
