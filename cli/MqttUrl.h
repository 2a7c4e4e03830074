#pragma once
#include <string>

// mqtt://[USER[:PASSWORD]@]HOST[:PORT]/PREFIX or mqtts://...; USER and PASSWORD
// may hold %XX escapes, HOST may be [IPv6].
struct tagMQTT_URL {
    bool bTls = false;
    std::string strUser;
    std::string strPassword; // a secret: never printed
    bool bPassword = false;  // the URL gave one
    std::string strHost;
    int nPort = 1883;      // 8883 for mqtts
    std::string strPrefix; // topic prefix, without a trailing '/'
};

// False with a message that shows the URL masked.
bool ParseMqttUrl(const std::string& strUrl, tagMQTT_URL& url, std::string& strError);
// The URL as it may be shown: everything from the first ':' after the scheme
// to the last '@' replaced by "***", whatever the password holds.
std::string MaskMqttUrl(const std::string& strUrl);
