#include "ui/app/CfgApp.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <clocale>
#include <cstdio>

#include "document/LastSettings.h"
#include "link/SystemPort.h"
#include "res/DialogBuilder.h"
#include "res/ids.h"
#include "sim/SimCounter.h"
#include "sim/SimVirtualLine.h"
#include "ui/app/AppParts.h"
#include "ui/app/MainFrame.h"

#ifndef RN52_VERSION
#define RN52_VERSION "0"
#endif

CCfgApp::CCfgApp(CUiServices* pServices) : m_pServices(pServices ? pServices : &m_ownServices) {}

CCfgApp::~CCfgApp() {
    // The frame goes first (the view stops its workers and closes its port),
    // then the demo's line and counter.
    m_pFrame.reset();
    m_pLine.reset();
    ExitInstance();
}

CSimCounter* CCfgApp::GetDemoCounter() const {
    return m_pLine ? m_pLine->GetCounter().get() : nullptr;
}

QString CCfgApp::UsageText() {
    return QStringLiteral(
        "Использование: cfgrn52 [--demo] [файл.rnf]\n"
        "\n"
        "Конфигуратор счетчика импульсов РН52 на линии RS-485: чтение, изменение,\n"
        "проверка и запись настроек счетчика, опрос и регистрация его значений,\n"
        "поиск на линии, файлы конфигурации и печать. Протоколы Modbus RTU,\n"
        "Modbus ASCII и Вирс, последовательный порт или шлюз в сети. Руководство\n"
        "пользователя: Помощь → Справка.\n"
        "\n"
        "Параметры:\n"
        "  --demo         работа с имитатором счетчика РН52 на виртуальной линии\n"
        "  -h, --help     эта справка\n"
        "      --version  версия программы\n"
        "  файл.rnf       открыть файл конфигурации");
}

QString CCfgApp::VersionText() {
    return QStringLiteral("cfgrn52 " RN52_VERSION);
}

QString CCfgApp::InfoText(const QStringList& args) {
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& strArg = args[i];
        if (strArg == QStringLiteral("--"))
            break; // file names follow
        if (strArg == QStringLiteral("-h") || strArg == QStringLiteral("--help"))
            return UsageText();
        if (strArg == QStringLiteral("--version"))
            return VersionText();
    }
    return {};
}

namespace {
// The command line: --demo and one file at most.
struct tagCOMMAND_LINE {
    QCommandLineParser parser;
    QCommandLineOption demo{QStringLiteral("demo")};

    tagCOMMAND_LINE() {
        parser.addOption(demo);
        parser.addPositionalArgument(QStringLiteral("file"), QString());
    }
};
} // namespace

QString CCfgApp::ArgumentsError(const QStringList& args) {
    tagCOMMAND_LINE line;
    if (!line.parser.parse(args)) {
        const QStringList unknown = line.parser.unknownOptionNames();
        if (unknown.isEmpty()) // a value given to --demo: Qt's own words, not translated yet
            return QStringLiteral("Неверный параметр (%1)").arg(line.parser.errorText());
        const QString strDashes =
            unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--");
        return QStringLiteral("Неизвестный параметр «%1%2».").arg(strDashes, unknown.first());
    }
    const QStringList files = line.parser.positionalArguments();
    if (files.size() > 1)
        return QStringLiteral("Можно открыть только один файл, лишний: «%1».").arg(files[1]);
    return {};
}

std::unique_ptr<QTranslator> CCfgApp::InstallQtTranslation() {
    // Every text of the program is Russian, so Qt's own ones are too, under any
    // environment; the manual fallback texts of the message boxes stay as they are.
    auto pTranslator = std::make_unique<QTranslator>();
    if (!pTranslator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qt"),
                           QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(pTranslator.get()))
        return nullptr;
    return pTranslator;
}

bool CCfgApp::InitInstance(const QStringList& args) {
    QCoreApplication::setOrganizationName(QStringLiteral("Virs"));
    QCoreApplication::setApplicationName(QStringLiteral("cfgrn52"));

    // The user's locale for everything but numbers, which always use '.'.
    // QApplication has already applied the environment's locale.
    if (const char* szOld = std::setlocale(LC_NUMERIC, nullptr)) {
        m_strOldLocale = szOld;
        m_bLocaleSaved = true;
    }
    std::setlocale(LC_NUMERIC, "C");

    m_pQtTranslator = InstallQtTranslation();

    // Asked for, the help and the version go to the standard output, as other programs' do.
    if (const QString strInfo = InfoText(args); !strInfo.isEmpty()) {
        std::printf("%s\n", qPrintable(strInfo));
        m_bInfoPrinted = true;
        return false;
    }
    if (const QString strError = ArgumentsError(args); !strError.isEmpty()) {
        std::fprintf(stderr, "cfgrn52: %s\n%s\n", qPrintable(strError), qPrintable(UsageText()));
        return false;
    }
    tagCOMMAND_LINE line;
    (void)line.parser.parse(args);
    const QCommandLineParser& parser = line.parser;
    const QCommandLineOption& demo = line.demo;
    // A relative file name means the folder the program was started from.
    QString strFile;
    if (!parser.positionalArguments().isEmpty())
        strFile = QFileInfo(parser.positionalArguments().first()).absoluteFilePath();

    m_strProgramFolder = QCoreApplication::applicationDirPath().toStdString();
    tagVIEW_OPTIONS options;
    AddAppParts(options);
    if (parser.isSet(demo)) {
        // The demo keeps its last settings apart, so the user's own file is never touched.
        m_pDemoFolder = std::make_unique<QTemporaryDir>();
        if (!m_pDemoFolder->isValid()) {
            std::fprintf(stderr, "cfgrn52: cannot create a temporary folder for the demo\n");
            return false;
        }
        m_strSettingsFolder = m_pDemoFolder->path().toStdString();
        m_pLine = CSimVirtualLine::Create(std::make_shared<CSimCounter>());
        options.portFactory = MakeVirtualPortFactory(m_pLine, OpenSystemPort);
        options.extraPorts.push_back(kSimVirtualPortName);
        PortSettings settings = GetDefaultPortSettings();
        settings.strPort = kSimVirtualPortName;
        options.portOverride = settings;
    } else {
        // Written in the user's folder only; the file beside the program is
        // still read while the user's folder has none.
        m_strSettingsFolder = GetLastSettingsFolder();
        options.strOldSettingsFolder = m_strProgramFolder;
    }
    options.strSettingsFolder = m_strSettingsFolder;

    // The frame constructs the view, which loads the last settings.
    m_pFrame = std::make_unique<CMainFrame>(m_doc, *m_pServices, options,
                                            QString::fromStdString(m_strProgramFolder));
    if (!strFile.isEmpty()) {
        if (m_doc.OpenFile(strFile.toStdString()) != CCfgDoc::kOpenDone)
            return false;
    } else {
        m_doc.NewFile();
    }
    m_pFrame->UpdateTitle();
    m_pFrame->show();
    if (!m_pFrame->GetView()->OnInitialUpdate())
        return false;
    // Closed while it connected: the program ends as soon as its loop runs.
    if (m_pFrame->GetView()->IsShutDown())
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    m_pFrame->FitToForm();
    return true;
}

void CCfgApp::ExitInstance() {
    if (!m_bLocaleSaved)
        return;
    m_bLocaleSaved = false;
    std::setlocale(LC_NUMERIC, m_strOldLocale.c_str());
}
