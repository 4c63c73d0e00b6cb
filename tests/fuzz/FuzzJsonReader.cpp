// Account API replies come over plain HTTP from anyone on the path. The
// input is a reply; a held engine reads it after a good one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "account/JsonReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qorvex::account;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    JsonEngine engine;
    ReadJsonPath(engine, "status", R"({"status":true,"msg":"ok","data":{"info":{"id":7}}})");
    for (const char* path : {"status", "msg", "code", "data.qrcode", "data.info.id", "data.info.name", "a.b.c.d",
                             "", ".", "data..info"}) {
        const JsonValue value = ReadJsonPath(engine, path, reply);
        (void)value.Text();
        (void)value.Logical();
        (void)value.Number();
    }
    return 0;
}
