/*
 * Turns the configured update host text into one normalised HTTPS origin, or into nothing. origin
 * picks the setting or the built-in value and passes either through parseOrigin; compatibilityURL
 * appends the manifest path to that result, so an unusable value ends as an absent URL. Nothing is
 * cached here, so each call reads the settings again.
 */
#include "updates/update_host.h"

#include <QString>
#include <QUrl>

#include "base/app_paths.h"
#include "base/settings.h"
#include "updates/update_manifest.h"

#ifndef KH_UPDATE_HOST
#define KH_UPDATE_HOST ""
#endif

#ifndef KH_APP_VERSION
#define KH_APP_VERSION ""
#endif

namespace kh {

std::string applicationVersionText() {
    const std::string version = KH_APP_VERSION;
    return version.empty() ? "0.0.0" : version;
}

std::string UpdateHost::builtInOrigin() {
    return KH_UPDATE_HOST;
}

std::optional<std::string> UpdateHost::parseOrigin(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    const QString path = url.path();
    if (!path.isEmpty() && path != QLatin1String("/")) return std::nullopt;
    QUrl normal;
    normal.setScheme(QStringLiteral("https"));
    normal.setHost(url.host());
    // Port 443 is dropped, so an origin that spells it out and one that omits it give the same
    // text; 8443 is kept.
    if (url.port() != -1 && url.port() != 443) normal.setPort(url.port());
    return normal.toString(QUrl::FullyEncoded).toStdString();
}

std::optional<std::string> UpdateHost::origin(const SettingsStore& settings) {
    const auto overridden = settings.optionalString(kSettingKey);
    // A non-empty override that fails to parse yields no host at all; it does not fall back to the
    // built-in value.
    if (overridden && !overridden->empty()) return parseOrigin(*overridden);
    return parseOrigin(builtInOrigin());
}

std::optional<std::string> UpdateHost::compatibilityURL(const SettingsStore& settings) {
    auto base = origin(settings);
    if (!base) return std::nullopt;
    // parseOrigin returns no trailing slash and the manifest path begins with one, so plain
    // joining gives exactly one.
    return *base + kCompatibilityManifestPath;
}

std::filesystem::path AppUpdateStorage::updatesDirectory() {
    return AppPaths::dataDir() / "Updates";
}

}  // namespace kh
