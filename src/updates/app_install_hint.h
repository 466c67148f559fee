#pragma once
// How a downloaded release is applied depends on how this copy was installed, a build setting
// (KH_INSTALL_KIND: "source" for a build from the source tree, "deb" for the Debian package). The
// application itself never unpacks or installs anything; it only says what to do.

#include <string>
#include <string_view>

namespace kh {

enum class AppInstallKind { source, debianPackage };

// The kind this build was made as.
AppInstallKind builtInstallKind();
// "source" or "deb"; anything else reads as a build from source.
AppInstallKind installKindFromText(std::string_view text);

// The localised instruction for the verified file `fileName` in the update folder.
std::string appInstallHint(AppInstallKind kind, const std::string& fileName);

}  // namespace kh
