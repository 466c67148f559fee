/*
 * Turns a decoded scene document into display rows without changing the document or the existing
 * modes. It first gathers the identifiers that existing modes hold, then walks the document in
 * order and adds each new identifier to the same set. One test therefore finds both a clash with
 * an existing mode and a clash between two modes of the file.
 */
#include "ui/scenes/scene_import_preview.h"

#include "base/text_utf8.h"
#include "l10n/app_l10n.h"
#include "ui/scenes/scene_texts.h"

#include <set>

namespace kh {
namespace {

// Trimmed and case-folded, so " Org.App" and "org.app" count as one application; both sides of the
// comparison must go through here.
std::string bindingKey(const std::string& id) {
    return utf8::foldCase(utf8::trim(id));
}

}  // namespace

std::vector<SceneImportPreviewRow> sceneImportPreview(const SceneModeDocument& document,
                                                      const std::vector<SceneModeDefinition>& existing,
                                                      DeviceDisplayLanguage language) {
    std::set<std::string> bound;
    for (const auto& mode : existing)
        for (const auto& app : mode.appBindings)
            bound.insert(bindingKey(app.bundleIdentifier));

    std::vector<SceneImportPreviewRow> rows;
    for (const auto& mode : document.modes) {
        if (mode.builtInKind) continue;
        SceneImportPreviewRow row;
        row.id = mode.id;
        row.title = utf8::sanitize(mode.copy.copyFor(language).title);
        for (const auto& app : mode.appBindings) {
            const std::string name =
                utf8::sanitize(utf8::trim(app.appName).empty() ? app.bundleIdentifier : app.appName);
            if (!row.applications.empty()) row.applications += " · ";
            row.applications += name;
            const std::string key = bindingKey(app.bundleIdentifier);
            // A blank identifier can't clash: the name stays listed but is never reported as
            // dropped.
            if (key.empty()) continue;
            // A failed insert means the key is already held, by an existing mode or by an earlier
            // binding of this document.
            if (!bound.insert(key).second) row.droppedApps.push_back(name);
        }
        if (mode.appBindings.empty()) row.applications = AppL10n::tr("未绑定 App");
        // Counts entries under any key, while the loop below lists known inputs only, so the count
        // can exceed the number of lines.
        for (const auto& [key, action] : mode.actions)
            if (action.isValid()) ++row.actionCount;
        for (SceneModeInput input : allSceneModeInputs()) {
            const auto it = mode.actions.find(std::string(toRaw(input)));
            if (it == mode.actions.end() || !it->second.isValid()) continue;
            row.inputs.push_back(sceneInputName(input) + ": " + utf8::sanitize(actionSummary(it->second)));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace kh
