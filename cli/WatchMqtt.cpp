/*
 * Builds and starts watch's MQTT client from a setup record. It parses the broker URL, warns when
 * the URL holds a password, and adds a password from a file or the environment. It then copies the
 * CA file, queue size and counter levels into the settings before Start. Any failure returns null
 * with strError set.
 */
#include "cli/WatchMqtt.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "cli/WatchOptions.h"
#include "model/ErrnoText.h"

namespace {
// False with a message naming the file and the reason.
bool TakeMqttPassword(const std::string& strFile, tagMQTT_URL& url, std::string& strError) {
    // A password from the URL is kept, and without a user name no password is looked for.
    if (url.bPassword || url.strUser.empty())
        return true;
    if (!strFile.empty()) {
        // Cleared so that a failure which sets no errno is reported as EIO instead of an older
        // error.
        errno = 0;
        std::ifstream file(strFile, std::ios::binary);
        std::string strLine;
        // An empty file fails getline at end of file and gives an empty password. Only a failed
        // open or a read error is refused.
        if (!file || (!std::getline(file, strLine) && !file.eof())) {
            strError = "не удалось прочитать файл пароля «" + strFile +
                       "»: " + GetErrnoText(errno != 0 ? errno : EIO);
            return false;
        }
        // A line ended with CRLF would otherwise keep the '\r' in the password.
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        url.strPassword = strLine;
        url.bPassword = true;
        return true;
    }
    // An unset variable leaves the client without a password. A set but empty one gives an empty
    // password.
    if (const char* szEnv = std::getenv(kMqttPasswordEnv)) {
        url.strPassword = szEnv;
        url.bPassword = true;
    }
    return true;
}
} // namespace

std::unique_ptr<CMqttSink> OpenWatchMqtt(const tagWATCH_MQTT_SETUP& setup, CMqttSink::FnWarn fnWarn,
                                         std::string& strError) {
    tagMQTT_SETTINGS settings;
    if (!ParseMqttUrl(setup.strUrl, settings.url, strError))
        return nullptr;
    if (!settings.url.strPassword.empty() && fnWarn)
        fnWarn(std::string("MQTT: пароль брокера указан в адресе, а командную строку видит любой "
                           "пользователь компьютера (ps); дайте его в --mqtt-password-file ФАЙЛ "
                           "или в переменной ") +
               kMqttPasswordEnv);
    if (!TakeMqttPassword(setup.strPasswordFile, settings.url, strError))
        return nullptr;
    settings.strCaFile = setup.strCa;
    settings.nQueueMax = setup.nQueue;
    settings.counters = setup.counters;
    auto pMqtt = std::make_unique<CMqttSink>(settings, std::move(fnWarn));
    // When Start fails, the client is destroyed as pMqtt goes out of scope.
    if (!pMqtt->Start(strError))
        return nullptr;
    return pMqtt;
}
