#include "webservice/WatchdogRules.h"

#include "support/GbkText.h"

namespace qorvex::webservice {

bool IsStatusLine(std::string_view line) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (line.size() < 12 || !line.starts_with("HTTP/") || !digit(line[5]) || line[6] != '.' || !digit(line[7]) ||
        line[8] != ' ' || !digit(line[9]) || !digit(line[10]) || !digit(line[11])) {
        return false;
    }
    return line.size() == 12 || line[12] == ' ';
}

// GBK bytes written as escapes: this file is part of the portable core,
// which never relies on the compiler's execution character set.
std::string ShellExecuteErrorText(std::int64_t code) {
    switch (code) {
    case 0:   // out of memory
        return "\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3";
    case 2:   // ERROR_FILE_NOT_FOUND
        return "\xCE\xC4\xBC\xFE\xC3\xFB\xB4\xED\xCE\xF3,\xBB\xF2\xCE\xC4\xBC\xFE\xB2\xBB\xB4\xE6\xD4\xDA";
    case 3:   // ERROR_PATH_NOT_FOUND
        return "\xC2\xB7\xBE\xB6\xC3\xFB\xB4\xED\xCE\xF3";
    case 11:  // ERROR_BAD_FORMAT
        return "EXE \xCE\xC4\xBC\xFE\xCE\xDE\xD0\xA7";
    case 26:  // SE_ERR_SHARE
        return "\xB7\xA2\xC9\xFA\xB9\xB2\xCF\xED\xB4\xED\xCE\xF3";
    case 27:  // SE_ERR_ASSOCINCOMPLETE
        return "\xCE\xC4\xBC\xFE\xC3\xFB\xB2\xBB\xCD\xEA\xC8\xAB\xBB\xF2\xCE\xDE\xD0\xA7";
    case 28:  // SE_ERR_DDETIMEOUT
        return "\xB3\xAC\xCA\xB1";
    case 29:  // SE_ERR_DDEFAIL
        return "DDE \xCA\xC2\xCE\xF1\xCA\xA7\xB0\xDC";
    case 31:  // SE_ERR_NOASSOC
        return "\xC3\xBB\xD3\xD0\xCF\xE0\xB9\xD8\xC1\xAA\xB5\xC4\xD3\xA6\xD3\xC3\xB3\xCC\xD0\xF2";
    default:
        return std::to_string(code);
    }
}

std::string ImageNameKey(std::string_view name) {
    std::string key(name);
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        if (IsGbkLeadByte(c) && i + 1 < key.size()) {
            ++i;  // a lead byte: the character's trail byte stays as it is
        } else if (c >= 'A' && c <= 'Z') {
            key[i] = static_cast<char>(c - 'A' + 'a');
        }
    }
    return key;
}

}  // namespace qorvex::webservice
