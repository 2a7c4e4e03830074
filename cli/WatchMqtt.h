#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "cli/MqttSink.h"

// What watch needs to reach its broker, from the command line or the
// configuration file.
struct tagWATCH_MQTT_SETUP {
    std::string strUrl;          // checked already (ParseMqttUrl)
    std::string strPasswordFile; // empty: the URL's, else the environment's
    std::string strCa;
    size_t nQueue = 3600;
    std::vector<std::string> counters; // topic levels (MqttCounterLevel)
};

// The broker's client, connecting: the password from the URL, else the
// file's first line, else the environment (a password in the URL is warned of
// through fnWarn). Null with a message when it cannot work.
std::unique_ptr<CMqttSink> OpenWatchMqtt(const tagWATCH_MQTT_SETUP& setup, CMqttSink::FnWarn fnWarn,
                                         std::string& strError);
