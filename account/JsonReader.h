#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qorvex::account {

// Replies beyond these bounds are unreadable, exactly like unparsable ones:
// the account API answers with a few hundred bytes a few levels deep, and a
// reply on the plain-HTTP path may come from anyone.
inline constexpr std::size_t kMaxJsonReplySize = 1024 * 1024;  // bytes of GBK text
inline constexpr int kMaxJsonDepth = 64;                        // nested objects and arrays

// Turns characters that a reply spelled as \u escapes (handed over as UTF-8)
// into text in the local code page. The portable default writes "?" for each
// character outside ASCII; the Windows program passes its ANSI converter.
using JsonEscapeEncoder = std::string (*)(std::string_view utf8);

// One value read at a path, readable as text, logical or number.
//
//   value            Text()          Logical()           Number()
//   text             itself          numeric text != 0,  numeric text, else 0
//                                    "true"/"false"
//   number           decimal text    != 0                itself
//   true / false     "true"/"false"  itself              1 / 0
//   null, missing,   ""              false               0
//   object, array
class JsonValue {
public:
    enum class Kind { Empty, Text, Number, Logical };

    JsonValue() = default;
    static JsonValue FromText(std::string text);
    // `text` is the number's decimal form, exact for integers of any size.
    static JsonValue FromNumber(double number, std::string text);
    static JsonValue FromLogical(bool logical);

    Kind GetKind() const { return kind_; }
    std::string Text() const;
    bool Logical() const;
    double Number() const;

private:
    Kind kind_ = Kind::Empty;
    std::string text_;
    double number_ = 0;
    bool logical_ = false;
};

// Holds the last reply that could be read, for a whole exchange: an empty or
// unreadable reply leaves the previous one in place. A fresh engine holds
// nothing and reads every path as empty. Not for use by two threads at once.
class JsonEngine {
public:
    explicit JsonEngine(JsonEscapeEncoder encoder = nullptr);
    ~JsonEngine();
    JsonEngine(JsonEngine&&) noexcept;
    JsonEngine& operator=(JsonEngine&&) noexcept;
    JsonEngine(const JsonEngine&) = delete;
    JsonEngine& operator=(const JsonEngine&) = delete;

    // Parses `reply` (GBK text) and holds it when readable; false otherwise,
    // with the held reply unchanged.
    bool Hold(std::string_view reply);
    // The value at a dotted path ("data.info.id") in the held reply.
    JsonValue Read(std::string_view path) const;

private:
    struct Document;
    std::unique_ptr<Document> held_;
    JsonEscapeEncoder encoder_;
};

// Holds `reply` when it is not empty and readable, then reads `path` from
// whatever the engine holds. Never throws.
JsonValue ReadJsonPath(JsonEngine& engine, std::string_view path, std::string_view reply);

// `path` read from a saved reply on an engine of its own.
JsonValue ReadSavedReplyPath(std::string_view path, std::string_view savedReply,
                             JsonEscapeEncoder encoder = nullptr);

}  // namespace qorvex::account
