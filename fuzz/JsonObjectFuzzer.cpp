// JsonObject::parse over an arbitrary endpoint answer, then the resolver's two reads: no
// crash, sanitizer report, hang or unbounded memory, whatever script the answer holds.
#include <string_view>

#include "FuzzCheck.h"
#include "vintrel/automation/Automation.h"
#include "vintrel/json/JsonObject.h"

namespace vintrel {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int depth = component_use_depth();
    {
        const Text answer(std::string_view(reinterpret_cast<const char*>(data), size));
        JsonObject json;
        json.clear();
        (void)json.parse(answer);
        (void)json.get_text("dom");
        (void)json.get_text("url");
        json.destroy();
    }
    FUZZ_CHECK(component_use_depth() == depth);
    return 0;
}

}  // namespace vintrel
