#include "ExchangeCookies.h"

#include "vintrel/http/Transfer.h"
#include "vintrel/text/AsciiText.h"

namespace vintrel {

bool is_cookie_line(std::string_view line) {
    return starts_with_ignoring_case(line, "cookie:") || starts_with_ignoring_case(line, "cookie;");
}

// The values of the request's Cookie lines, joined into one, as a browser sends them.
std::string joined_cookie_values(const TransferRequest& request) {
    std::string joined;
    for (const std::string& line : request.header_lines) {
        if (!is_cookie_line(line)) {
            continue;
        }
        std::string_view value = std::string_view(line).substr(std::string_view("Cookie:").size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        if (value.empty()) {
            continue;
        }
        if (!joined.empty()) {
            joined += "; ";
        }
        joined += value;
    }
    return joined;
}

// The handle's cookie store in its one-line-per-cookie form.
std::set<std::string> cookie_lines(CURL* curl) {
    std::set<std::string> lines;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
        for (const curl_slist* item = list; item; item = item->next) {
            lines.emplace(item->data);
        }
    }
    curl_slist_free_all(list);
    return lines;
}

// Marks every cookie that an https exchange set or changed as secure: the store sends such
// cookies over https only. A line holds domain, tail match, path, secure, expiry, name and
// value, separated by tabs.
void keep_as_secure(CURL* curl, const std::set<std::string>& before) {
    for (std::string line : cookie_lines(curl)) {
        if (before.contains(line)) {
            continue;
        }
        size_t field_start = 0;
        for (int field = 0; field < 3 && field_start != std::string::npos; ++field) {
            field_start = line.find('\t', field_start);
            if (field_start != std::string::npos) {
                ++field_start;
            }
        }
        if (field_start == std::string::npos || line.compare(field_start, 6, "FALSE\t") != 0) {
            continue;
        }
        line.replace(field_start, 5, "TRUE");
        curl_easy_setopt(curl, CURLOPT_COOKIELIST, line.c_str());
    }
}

namespace {

// A line holds domain, tail match, path, secure, expiry, name and value, separated by tabs.
bool is_secure_cookie_line(const std::string& line) {
    size_t field_start = 0;
    for (int field = 0; field < 3 && field_start != std::string::npos; ++field) {
        field_start = line.find('\t', field_start);
        if (field_start != std::string::npos) {
            ++field_start;
        }
    }
    return field_start != std::string::npos && line.compare(field_start, 5, "TRUE\t") == 0;
}

}  // namespace

// libcurl sends secure cookies over plain http to loopback hosts too; for a plain exchange
// they leave the store and come back afterwards (a plain response cannot replace them).
std::vector<std::string> withhold_secure_cookies(CURL* curl) {
    const std::set<std::string> lines = cookie_lines(curl);
    std::vector<std::string> withheld;
    for (const std::string& line : lines) {
        if (is_secure_cookie_line(line)) {
            withheld.push_back(line);
        }
    }
    if (withheld.empty()) {
        return withheld;
    }
    curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
    for (const std::string& line : lines) {
        if (!is_secure_cookie_line(line)) {
            curl_easy_setopt(curl, CURLOPT_COOKIELIST, line.c_str());
        }
    }
    return withheld;
}

void restore_cookies(CURL* curl, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        curl_easy_setopt(curl, CURLOPT_COOKIELIST, line.c_str());
    }
}

}  // namespace vintrel
