#pragma once
// Where an application release and its checksum file are fetched from. The manifest names the
// release by a relative reference; only a plain path below "/releases/" on the update host is
// taken, naming a source archive (".tar.gz") or a Debian package (".deb"). Pure.

#include <optional>
#include <string>
#include <string_view>

#include "updates/update_types.h"

namespace kh {

struct AppReleaseAddress {
    std::string fileUrl;      // origin + path, then "?" + query when the reference has one
    std::string checksumUrl;  // the same with ".sha256" appended to the path (before the query)
    std::string extension;    // ".tar.gz" or ".deb"
};

// Resolves `reference` (the manifest's "download_url") against `origin` ("https://host[:port]",
// no path). Absent when the reference has a scheme, an authority ("//host..."), characters a URL
// may not carry, a path outside "/releases/", an empty, "." or ".." segment (also when written
// with percent escapes), an escaped "/" or control character, or a file of another kind. The
// fragment is dropped.
std::optional<AppReleaseAddress> trustedReleaseAddress(std::string_view origin, std::string_view reference);

// "KestreliaHost-v" + version + extension: the verified file's name in the update folder.
std::string appReleaseFileName(const AppVersion& version, std::string_view extension);
// The same + ".tmp": the file a download is staged in until its digest is proven.
std::string appReleaseStagingName(const AppVersion& version, std::string_view extension);

}  // namespace kh
