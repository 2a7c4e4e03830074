/*
 * Checks the text looked up for each one-byte result code. CProtocol::GetErrorText and the free
 * GetErrorText must agree on all 256 codes. Codes in the engine's own range must have text without
 * the device prefix, and any other code that has text must start with that prefix and add
 * something after it. A listed set of codes must give empty text, and a few texts must match
 * exactly, byte for byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/Protocol.h"
#include "link/ResultCodes.h"

namespace {
// Every device-reported text starts with this prefix; rfind(prefix, 0) returns 0 only when it is
// found at the very start.
const std::string kDevicePrefix = "Устройство:";

// Engine codes are the contiguous range RC_PORT_OPEN to RC_DATA_TYPE inclusive; every other code
// counts as coming from the device.
bool IsEngineCode(int nCode) {
    return nCode >= RC_PORT_OPEN && nCode <= RC_DATA_TYPE;
}
} // namespace

TEST(ResultCodes, TheTwoLookUpsAgreeOnEveryCode) {
    for (int nCode = 0; nCode < 256; ++nCode)
        EXPECT_EQ(CProtocol::GetErrorText(static_cast<uint8_t>(nCode)),
                  GetErrorText(static_cast<uint8_t>(nCode)))
            << nCode;
}

TEST(ResultCodes, DeviceCodesSayTheyComeFromTheDevice) {
    for (int nCode = 1; nCode < 256; ++nCode) {
        const std::string text = GetErrorText(static_cast<uint8_t>(nCode));
        if (IsEngineCode(nCode)) {
            EXPECT_FALSE(text.empty()) << nCode;
            EXPECT_NE(text.rfind(kDevicePrefix, 0), 0u) << nCode << ": " << text;
        } else if (!text.empty()) {
            EXPECT_EQ(text.rfind(kDevicePrefix, 0), 0u) << nCode << ": " << text;
            // A bare prefix does not pass: some words must follow it.
            EXPECT_GT(text.size(), kDevicePrefix.size()) << nCode;
        }
    }
    // The two refusals of a value the engine itself looks for.
    EXPECT_FALSE(GetErrorText(RC_DEV_ILLEGAL_VALUE).empty());
    EXPECT_FALSE(GetErrorText(RC_DEV_BAD_VALUE).empty());
}

TEST(ResultCodes, CodesWithoutAMessageGiveEmptyText) {
    for (const int nCode : {0, 9, 12, 32, 56, 111, 114, 219, 239, 254})
        EXPECT_EQ(GetErrorText(static_cast<uint8_t>(nCode)), "") << nCode;
}

TEST(ResultCodes, TextsAsTheUserReadsThem) {
    EXPECT_EQ(GetErrorText(RC_TIMEOUT), "Превышено время ожидания ответа.");
    EXPECT_EQ(GetErrorText(RC_DATA_COUNT), "Ошибочное количество данных в ответее.");
    EXPECT_EQ(GetErrorText(RC_DEV_BAD_VALUE), "Устройство: Задано недопустимое значение параметра");
    EXPECT_EQ(GetErrorText(41),
              "Устройство: Не найдена сетевая функция, хотя дескриптор найден!!!");
    EXPECT_EQ(GetErrorText(255), "Устройство: Неизвестная ошибка.");
}

TEST(ResultCodes, PortOpenTextHasACyrillicO) {
    // "открытия" in code 220 starts with U+043E (D0 BE); the port-open message box uses a Latin o.
    EXPECT_EQ(GetErrorText(RC_PORT_OPEN), "Ошибка \xD0\xBE\xD1\x82крытия порта.");
    EXPECT_EQ(GetErrorText(RC_PORT_OPEN).find("o\xD1\x82"), std::string::npos);
}
