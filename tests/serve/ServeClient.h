// The tests' HTTP client for vintrel-serve: one GET on libcurl, nothing from the environment
// (no proxy), redirects not followed, with status, header block and body out.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

namespace vintrel {

struct ServeReply {
    long status = 0;  // 0: no answer
    std::string headers;
    std::string body;

    // The value of the first header line `name` (exact spelling), or "".
    [[nodiscard]] std::string header(const std::string& name) const {
        const std::string key = "\r\n" + name + ": ";
        const size_t at = ("\r\n" + headers).find(key);
        if (at == std::string::npos) {
            return {};
        }
        const size_t start = at + key.size() - 2;
        return headers.substr(start, headers.find("\r\n", start) - start);
    }
};

inline size_t append_to(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

inline ServeReply serve_get(const std::string& url, const std::vector<std::string>& lines = {}) {
    ServeReply reply;
    CURL* curl = curl_easy_init();
    curl_slist* header_list = nullptr;
    for (const std::string& line : lines) {
        header_list = curl_slist_append(header_list, line.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_to);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &append_to);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    }
    curl_slist_free_all(header_list);
    curl_easy_cleanup(curl);
    return reply;
}

// The address as a query value: every byte but unreserved ones as %XX.
inline std::string query_escaped(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

}  // namespace vintrel
