// Addresses for libcurl: encoding, checking, resolving redirects.
#include "DownloadAddress.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

#include "vintrel/text/AsciiText.h"

namespace vintrel {

namespace {

// Deleters, so every early return below releases the libcurl URL handle and the string libcurl
// allocated.
struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringFree {
    void operator()(char* text) const { curl_free(text); }
};

}  // namespace

bool is_http_scheme(std::string_view address) {
    return starts_with_ignoring_case(address, "http://") ||
           starts_with_ignoring_case(address, "https://");
}

std::optional<std::string> requestable_address(std::string_view address) {
    if (!is_http_scheme(address)) {
        return std::nullopt;
    }
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes other than the space are refused rather than encoded.
        if (byte < 0x20 || byte == 0x7F) {
            return std::nullopt;
        }
        // Each byte from 0x80 up and the space become "%" and two uppercase hex digits: "é", UTF-8
        // C3 A9, becomes "%C3%A9", and a space becomes "%20".
        if (byte >= 0x80 || byte == ' ') {
            encoded += '%';
            encoded += hex_digits[byte >> 4];
            encoded += hex_digits[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    // libcurl's parser has the last word: an encoded address it does not take is refused too.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, encoded.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    return encoded;
}

std::optional<std::string> redirect_target(const std::string& from, std::string_view location) {
    std::optional<std::string> encoded_location;
    // requestable_address wants a scheme; a relative reference is encoded the same way.
    const std::string probe =
        is_http_scheme(location) ? std::string(location) : "http://x/" + std::string(location);
    encoded_location = requestable_address(probe);
    if (!encoded_location) {
        return std::nullopt;
    }
    if (!is_http_scheme(location)) {
        encoded_location = encoded_location->substr(std::strlen("http://x/"));
    }
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    // A second URL set on a handle that already holds one is resolved against it, so a relative
    // location joins `from` and an absolute one replaces it.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, encoded_location->c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* joined = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &joined, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const std::unique_ptr<char, CurlStringFree> owned(joined);
    std::string target(joined);
    // The joined result is checked again, so a location of any other scheme is refused.
    if (!is_http_scheme(target)) {
        return std::nullopt;
    }
    return target;
}

}  // namespace vintrel
