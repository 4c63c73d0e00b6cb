#include "account/JsonReader.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/GbkText.h"

// Replies reach the reader as GBK text, but the parser accepts only UTF-8.
// Inside strings every byte from 0x80 up is therefore handed to the parser as
// a stand-in character, U+10FF00 plus the byte, from the last private-use
// block of Unicode, and turned back into the same byte when a text is read.
// A GBK character's second byte may be an ASCII byte ('\\', '[', '{', a
// letter), so a lead byte takes the next byte with it as a stand-in too;
// otherwise a character such as 0x95 0x5C would escape the closing quote.
// Outside strings JSON has no place for such bytes and the reply is
// unreadable. Characters the reply spells as \u escapes are real Unicode and
// go through the engine's encoder. The one escape that could imitate a
// stand-in, a surrogate pair starting \uDBFF, becomes "?" before parsing:
// such a character has no GBK form anyway.
//
// The reply is only ever parsed as data; nothing in it is evaluated.

namespace qorvex::account {
namespace {

using Json = nlohmann::json;

constexpr char32_t kByteStandIn = 0x10FF00;

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsGbkTrail(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

unsigned char ByteAt(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

// Copies the character of `text` at `i` that starts with a byte from 0x80
// up; returns the index of its last byte.
std::size_t AppendStandIns(std::string& out, std::string_view text, std::size_t i) {
    const unsigned char lead = ByteAt(text, i);
    AppendUtf8(out, kByteStandIn + lead);
    if (IsGbkLeadByte(lead) && i + 1 < text.size() && IsGbkTrail(ByteAt(text, i + 1))) {
        ++i;
        AppendUtf8(out, kByteStandIn + ByteAt(text, i));
    }
    return i;
}

// A member name from a path in the form the parsed reply keeps it.
std::string ToParserName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (ByteAt(name, i) < 0x80) {
            out += name[i];
        } else {
            i = AppendStandIns(out, name, i);
        }
    }
    return out;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// "\uDBFF" at the start of `text`.
bool StartsWithStandInHighEscape(std::string_view text) {
    return text.size() >= 6 && text[1] == 'u' && EqualsIgnoringCase(text.substr(2, 4), "dbff");
}

// "\uDC00" to "\uDFFF" at the start of `text`.
bool StartsWithLowSurrogateEscape(std::string_view text) {
    if (text.size() < 6 || text[0] != '\\' || text[1] != 'u') return false;
    const char c = text[3];
    return (text[2] == 'd' || text[2] == 'D') &&
           ((c >= 'c' && c <= 'f') || (c >= 'C' && c <= 'F')) && IsHexDigit(text[4]) && IsHexDigit(text[5]);
}

// The reply in the form the parser accepts, or nothing when it is beyond the
// bounds or cannot be JSON.
std::optional<std::string> ToParserText(std::string_view reply) {
    if (reply.size() > kMaxJsonReplySize) return std::nullopt;
    std::string out;
    out.reserve(reply.size() + reply.size() / 2);
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < reply.size(); ++i) {
        const unsigned char c = ByteAt(reply, i);
        if (!inString) {
            if (c >= 0x80) return std::nullopt;
            if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                if (++depth > kMaxJsonDepth) return std::nullopt;
            } else if (c == '}' || c == ']') {
                --depth;
            }
            out += static_cast<char>(c);
        } else if (c >= 0x80) {
            i = AppendStandIns(out, reply, i);
        } else if (c == '"') {
            inString = false;
            out += '"';
        } else if (c == '\\') {
            const std::string_view rest = reply.substr(i);
            if (StartsWithStandInHighEscape(rest)) {
                out += '?';
                i += 5;
                if (StartsWithLowSurrogateEscape(reply.substr(i + 1))) i += 6;
            } else {
                // The escaped character is copied with its backslash, so an
                // escaped quote does not end the string here.
                out += '\\';
                if (i + 1 < reply.size() && ByteAt(reply, i + 1) < 0x80) out += reply[++i];
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Decodes one UTF-8 character that the parser has validated.
char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
    const unsigned char b = ByteAt(s, i);
    int more = 0;
    char32_t cp = b;
    if (b >= 0xF0) {
        more = 3;
        cp = b & 0x07;
    } else if (b >= 0xE0) {
        more = 2;
        cp = b & 0x0F;
    } else if (b >= 0xC0) {
        more = 1;
        cp = b & 0x1F;
    }
    for (int k = 0; k < more && i + 1 < s.size(); ++k) cp = (cp << 6) | (ByteAt(s, ++i) & 0x3F);
    ++i;
    return cp;
}

// Parsed string → GBK text: stand-ins become their bytes again, escaped
// characters go through the encoder.
std::string FromParserText(std::string_view parsed, JsonEscapeEncoder encoder) {
    std::string out;
    std::size_t i = 0;
    while (i < parsed.size()) {
        const std::size_t start = i;
        const char32_t cp = DecodeUtf8(parsed, i);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp >= kByteStandIn) {
            out += static_cast<char>(cp - kByteStandIn);
        } else {
            std::size_t end = i;
            std::size_t count = 1;
            while (end < parsed.size()) {
                std::size_t next = end;
                const char32_t c = DecodeUtf8(parsed, next);
                if (c < 0x80 || c >= kByteStandIn) break;
                end = next;
                ++count;
            }
            out += encoder ? encoder(parsed.substr(start, end - start)) : std::string(count, '?');
            i = end;
        }
    }
    return out;
}

// Integers without a fraction, exact however large; other numbers in the
// shortest form that reads back as the same double.
std::string NumberText(double v) {
    if (v == 0) return "0";
    char buf[64];
    std::to_chars_result r;
    if (std::trunc(v) == v && std::fabs(v) < 1e21) {
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    } else {
        r = std::to_chars(buf, buf + sizeof buf, v);
    }
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

// A text that is a decimal number, with optional sign, fraction and
// exponent and surrounding blanks; nothing else converts.
std::optional<double> ParseNumberText(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - from;
    };
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

JsonValue ToValue(const Json& node, JsonEscapeEncoder encoder) {
    switch (node.type()) {
    case Json::value_t::string:
        return JsonValue::FromText(FromParserText(*node.get_ptr<const Json::string_t*>(), encoder));
    case Json::value_t::boolean:
        return JsonValue::FromLogical(*node.get_ptr<const Json::boolean_t*>());
    case Json::value_t::number_integer: {
        const auto v = *node.get_ptr<const Json::number_integer_t*>();
        return JsonValue::FromNumber(static_cast<double>(v), std::to_string(v));
    }
    case Json::value_t::number_unsigned: {
        const auto v = *node.get_ptr<const Json::number_unsigned_t*>();
        return JsonValue::FromNumber(static_cast<double>(v), std::to_string(v));
    }
    case Json::value_t::number_float: {
        const auto v = *node.get_ptr<const Json::number_float_t*>();
        return JsonValue::FromNumber(v, NumberText(v));
    }
    default:
        return {};
    }
}

}  // namespace

JsonValue JsonValue::FromText(std::string text) {
    JsonValue v;
    v.kind_ = Kind::Text;
    v.text_ = std::move(text);
    return v;
}

JsonValue JsonValue::FromNumber(double number, std::string text) {
    JsonValue v;
    v.kind_ = Kind::Number;
    v.number_ = number;
    v.text_ = std::move(text);
    return v;
}

JsonValue JsonValue::FromLogical(bool logical) {
    JsonValue v;
    v.kind_ = Kind::Logical;
    v.logical_ = logical;
    return v;
}

std::string JsonValue::Text() const {
    switch (kind_) {
    case Kind::Text:
    case Kind::Number:
        return text_;
    case Kind::Logical:
        return logical_ ? "true" : "false";
    case Kind::Empty:
        break;
    }
    return {};
}

bool JsonValue::Logical() const {
    switch (kind_) {
    case Kind::Logical:
        return logical_;
    case Kind::Number:
        return number_ != 0;
    case Kind::Text:
        if (auto n = ParseNumberText(text_)) return *n != 0;
        return EqualsIgnoringCase(text_, "true");
    case Kind::Empty:
        break;
    }
    return false;
}

double JsonValue::Number() const {
    switch (kind_) {
    case Kind::Number:
        return number_;
    case Kind::Text:
        return ParseNumberText(text_).value_or(0);
    case Kind::Logical:
        return logical_ ? 1 : 0;
    case Kind::Empty:
        break;
    }
    return 0;
}

struct JsonEngine::Document {
    Json root;
};

JsonEngine::JsonEngine(JsonEscapeEncoder encoder) : encoder_(encoder) {}
JsonEngine::~JsonEngine() = default;
JsonEngine::JsonEngine(JsonEngine&&) noexcept = default;
JsonEngine& JsonEngine::operator=(JsonEngine&&) noexcept = default;

bool JsonEngine::Hold(std::string_view reply) {
    try {
        const std::optional<std::string> text = ToParserText(reply);
        if (!text) return false;
        Json parsed = Json::parse(*text, nullptr, false);
        if (parsed.is_discarded()) return false;
        auto doc = std::make_unique<Document>();
        doc->root = std::move(parsed);
        held_ = std::move(doc);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

JsonValue JsonEngine::Read(std::string_view path) const {
    if (!held_) return {};
    try {
        const Json* node = &held_->root;
        std::size_t start = 0;
        for (;;) {
            const std::size_t dot = path.find('.', start);
            const std::string_view name = path.substr(start, dot == std::string_view::npos ? dot : dot - start);
            if (name.empty() || !node->is_object()) return {};
            const auto it = node->find(ToParserName(name));
            if (it == node->end()) return {};
            node = &*it;
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        return ToValue(*node, encoder_);
    } catch (const std::exception&) {
        return {};
    }
}

JsonValue ReadJsonPath(JsonEngine& engine, std::string_view path, std::string_view reply) {
    if (!reply.empty()) engine.Hold(reply);
    return engine.Read(path);
}

JsonValue ReadSavedReplyPath(std::string_view path, std::string_view savedReply, JsonEscapeEncoder encoder) {
    JsonEngine engine(encoder);
    return ReadJsonPath(engine, path, savedReply);
}

}  // namespace qorvex::account
