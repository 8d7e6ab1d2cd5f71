// Names for downloaded files: where a name comes from (the Content-Disposition header, else the
// address) and how it is made safe to create in the output folder. Pure functions on UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vintrel {

// File systems take names of at most 255 bytes; the download also needs room for ".part".
inline constexpr size_t max_file_name_bytes = 255;
inline constexpr std::string_view part_suffix = ".part";
inline constexpr size_t max_download_name_bytes = max_file_name_bytes - part_suffix.size();
// The name used when nothing else is left.
inline constexpr std::string_view fallback_file_name = "download";

// The file name a Content-Disposition value gives, in UTF-8: `filename*` (RFC 5987; charset
// UTF-8, ISO-8859-1 or GBK) first, then `filename` (quoted or bare; its bytes taken as UTF-8,
// or as GBK where they are not valid UTF-8). nullopt when neither gives a name. The result is
// not yet safe: pass it through safe_file_name.
[[nodiscard]] std::optional<std::string> name_from_content_disposition(std::string_view value);

// The last path segment of an address, its query and fragment left out, percent-decoded (as
// UTF-8, or GBK where the bytes are not valid UTF-8); empty when the path ends in "/".
[[nodiscard]] std::string name_from_address(std::string_view address);

// A name that can be created in the output folder and means nothing else: only the part after
// the last "/" or "\", control characters (C0, DEL, C1) and invalid UTF-8 turned into "_",
// leading dots and spaces and trailing spaces removed (so never "." or ".."), cut to
// `max_bytes` on a character boundary, keeping a short extension. Empty becomes "download".
[[nodiscard]] std::string safe_file_name(std::string_view name,
                                         size_t max_bytes = max_download_name_bytes);

// A name from safe_file_name that Windows can also create and that names no device: each of
// <>:"/\|?* becomes "_", trailing dots and spaces go, and a name whose part before its first
// dot is a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any letter case, whatever the
// extension) gets a "_" in front. Empty becomes "download".
[[nodiscard]] std::string windows_file_name(std::string_view name);

// The name with " (N)" before its extension ("a.txt" -> "a (2).txt"); N = 0 gives the name
// itself. The stem is shortened, on a character boundary, to keep the result within
// `max_bytes`.
[[nodiscard]] std::string numbered_file_name(std::string_view name, int number,
                                             size_t max_bytes = max_download_name_bytes);

}  // namespace vintrel
