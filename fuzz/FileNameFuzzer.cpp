// Names for downloaded files from arbitrary header values and addresses: no crash or sanitizer
// report, and every name that comes out is safe to create and to print.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "FuzzCheck.h"
#include "vintrel/download/FileName.h"
#include "vintrel/download/ProgressText.h"
#include "vintrel/text/Utf8.h"

namespace vintrel {

namespace {

void check_safe(const std::string& name) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.size() <= max_download_name_bytes);
    FUZZ_CHECK(is_valid_utf8(name));
    FUZZ_CHECK(name.front() != '.' && name.front() != ' ');
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(c != '/' && c != '\\' && byte >= 0x20 && byte != 0x7F);
    }
    // No C1 control (U+0080 to U+009F) either.
    for (size_t i = 0; i + 1 < name.size(); ++i) {
        // In UTF-8 the code points U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F,
        // so 0xC2 before any byte below 0xA0 marks a C1 control. For example, U+0085 is C2 85.
        FUZZ_CHECK(!(static_cast<unsigned char>(name[i]) == 0xC2 &&
                     static_cast<unsigned char>(name[i + 1]) < 0xA0));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // The number is consumed first, so every remaining byte forms the one value fed to each
    // function below.
    const int number = input.ConsumeIntegralInRange(0, 9999);
    const std::string value = input.ConsumeRemainingBytesAsString();

    // A header value may give no name. Only a name that came out is checked, and it must be valid
    // UTF-8 even before safe_file_name handles it.
    const std::optional<std::string> from_header = name_from_content_disposition(value);
    if (from_header) {
        FUZZ_CHECK(is_valid_utf8(*from_header));
        check_safe(safe_file_name(*from_header));
    }
    const std::string from_address = name_from_address(value);
    FUZZ_CHECK(is_valid_utf8(from_address));
    // safe_file_name gets the raw bytes as well as the names the two parsers produced, and each
    // result must pass check_safe.
    const std::string safe = safe_file_name(value);
    check_safe(safe);
    check_safe(safe_file_name(from_address));

    // The numbered name is held only to the size and UTF-8 checks, not the full check_safe set.
    const std::string numbered = numbered_file_name(safe, number);
    FUZZ_CHECK(numbered.size() <= max_download_name_bytes);
    FUZZ_CHECK(is_valid_utf8(numbered));

    // terminal_safe works on the raw value, and its output must be valid UTF-8 with no C0 control
    // byte or DEL.
    const std::string printable = terminal_safe(value);
    FUZZ_CHECK(is_valid_utf8(printable));
    for (const char c : printable) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
    }
    return 0;
}

}  // namespace vintrel
