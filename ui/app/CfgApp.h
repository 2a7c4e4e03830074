#pragma once
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "document/CfgDoc.h"
#include "ui/view/UiServices.h"

class CMainFrame;
class CSimCounter;
class QTranslator;
class CSimVirtualLine;

// The application: start-up in its order (numeric locale, program folder,
// command line, document, frame, view), demo mode and exit. A QApplication
// must exist before InitInstance.
class CCfgApp : public QObject {
    Q_OBJECT
public:
    // pServices: the screen services to use (tests pass scripted ones); null
    // for the real Qt windows.
    explicit CCfgApp(CUiServices* pServices = nullptr);
    ~CCfgApp() override; // ExitInstance

    // args as QCoreApplication::arguments(): the program, then options.
    // "--demo": the simulated counter on its virtual line; a file name: open it.
    // False when the program must end (bad arguments, the file cannot be opened).
    bool InitInstance(const QStringList& args);
    // Restores the locale setting remembered at start-up. Runs once.
    void ExitInstance();

    CMainFrame* GetMainFrame() const { return m_pFrame.get(); }
    CCfgDoc& GetDocument() { return m_doc; }
    CUiServices& GetServices() { return *m_pServices; }
    bool IsDemo() const { return m_pLine != nullptr; }
    // The demo's simulated counter (null outside demo mode).
    CSimCounter* GetDemoCounter() const;
    CSimVirtualLine* GetDemoLine() const { return m_pLine.get(); }
    const std::string& GetProgramFolder() const { return m_strProgramFolder; }
    const std::string& GetSettingsFolder() const { return m_strSettingsFolder; }

    // The command line's usage text (--help) and the program's version (--version).
    static QString UsageText();
    static QString VersionText();
    // The text that -h, --help or --version among args (before any "--") asks
    // for, else empty. Needs no QApplication: it answers without a display.
    static QString InfoText(const QStringList& args);
    // What is wrong with args (an unknown option, more than one file), said
    // in Russian, else empty. Needs no QApplication either: a wrong command
    // line is said as such without a display.
    static QString ArgumentsError(const QStringList& args);
    // True when InitInstance printed the help or the version: the program ends
    // successfully without a window.
    bool IsInfoPrinted() const { return m_bInfoPrinted; }
    // Qt's own texts (file, print and message dialogs, standard buttons) in
    // Russian, whatever the environment's language; false when Qt's Russian
    // translation is not installed (the dialogs then stay in English).
    bool IsQtTranslated() const { return m_pQtTranslator != nullptr; }
    // Loads and installs Qt's Russian translation; null when it is not installed.
    // The translation stays in force while the returned object lives.
    static std::unique_ptr<QTranslator> InstallQtTranslation();

private:
    CUiServices m_ownServices;
    CUiServices* m_pServices;
    std::string m_strOldLocale;
    bool m_bLocaleSaved = false;
    bool m_bInfoPrinted = false;
    std::unique_ptr<QTranslator> m_pQtTranslator;
    std::string m_strProgramFolder;
    std::string m_strSettingsFolder;
    std::unique_ptr<QTemporaryDir> m_pDemoFolder;
    std::shared_ptr<CSimVirtualLine> m_pLine; // outlives the frame: its ports point into it
    CCfgDoc m_doc;
    std::unique_ptr<CMainFrame> m_pFrame;
};
