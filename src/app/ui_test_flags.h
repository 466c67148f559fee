#pragma once
// The "--ui-test-" launch switches used by automated interface runs and screenshots. Parsed once
// from the process arguments and kept for the life of the process.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings_category.h"

namespace kh {

struct EditorPreview {
    std::string text;
    bool isError = false;
    bool operator==(const EditorPreview&) const = default;
};

struct UITestFlags {
    bool isHeadless = false;
    std::optional<int> forcedInitialTabTag;  // 0 status, 1 device, 2 history, 4 settings
    std::optional<SettingsCategory> forcedSettingsCategory;
    std::optional<EditorPreview> editorPreview;
    std::optional<std::string> editorDraft;
    std::optional<std::string> overlayPhase;
    bool mockCodex = false;
    bool mockBgSession = false;
    bool mockTiers = false;
    // The three switches below act on the system; the process-wide values keep them only in
    // builds made with KH_UI_TEST_BUILD.
    std::optional<std::string> routeText;
    std::optional<std::string> exclusiveSid;
    std::optional<std::string> codexApproval;
    // "--ui-test-simulated-device": simulated devices instead of Bluetooth (acts on the system too).
    bool simulatedDevice = false;
    // "--ui-test-model-host=http://127.0.0.1:PORT": the local model store asks a model host on this
    // machine instead of the public one. Only a loopback origin ("http" or "https", a port, no
    // path) is taken; anything else is ignored.
    std::optional<std::string> modelHost;
    std::optional<std::string> snapshotPath;
    double snapshotDelay = 4.0;  // seconds

    bool operator==(const UITestFlags&) const = default;

    // "scheme://host:port" when `text` is such an origin on a loopback host (127.0.0.1,
    // localhost or [::1]).
    static std::optional<std::string> loopbackOrigin(std::string_view text);
    // Pure: every switch read from `arguments` (the program name may be included).
    static UITestFlags parse(const std::vector<std::string>& arguments);
    // The same without the switches that act on the system.
    UITestFlags withoutSystemActions() const;
    // True in builds made with KH_UI_TEST_BUILD.
    static bool systemActionsBuilt();

    // The process's values, parsed on first use (thread-safe) from /proc/self/cmdline.
    static const UITestFlags& process();
    // For tests: the values process() returns from now on (nullopt: parse the real arguments).
    static void setProcessForTesting(std::optional<UITestFlags> flags);
};

}  // namespace kh
