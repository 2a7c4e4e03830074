/*
 * Converts a PortSettings record's stored line codes to and from a line description through the
 * LineSettings code functions.
 */
#include "model/PortSettings.h"

tagLINE_SETTINGS GetLine(const PortSettings& s) {
    return LineFromCodes(GetLineCodes(s));
}

bool SetLine(PortSettings& s, const tagLINE_SETTINGS& line) {
    const std::optional<tagLINE_CODES> c = CodesFromLine(line);
    if (c)
        SetLineCodes(s, *c);
    return c.has_value();
}
