// The file commands through the window: save and open round trip with the
// title, the read-only question, a bad file, opening the same file again, and
// taking the page values before the window closes.
#include <QAction>
#include <QFile>
#include <QtTest>
#include <sys/stat.h>

#include "UiTestKit.h"
#include "res/ids.h"

namespace {
QString Title(const QString& name) {
    return QStringLiteral("Конфигуратор счетчика импульсов РН52 - ") + name;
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
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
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
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(102, 'x'));
    }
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

QTEST_MAIN(CDocumentCommandsTest)
#include "DocumentCommandsTest.moc"
