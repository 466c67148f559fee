/*
 * Turns scene inputs, device actions and stored scene actions into display text, and composes the
 * instruction text for an AI. Translated names are looked up at each call, so none is cached here.
 * actionSummary builds on semanticActionName and on shortcutLabel, while sceneModeInstruction
 * writes raw identifiers. The list from offeredSemanticActions, built once and then shared,
 * decides which semantic actions the instruction allows.
 */
#include "ui/scenes/scene_texts.h"

#include "base/text_utf8.h"
#include "l10n/app_l10n.h"
#include "ui/scenes/shortcut_keys.h"

namespace kh {

std::string sceneInputName(SceneModeInput input) {
    switch (input) {
        case SceneModeInput::buttonBTap:
            return AppL10n::tr("B 单击");
        case SceneModeInput::buttonBDoubleTap:
            return AppL10n::tr("B 双击");
        case SceneModeInput::buttonBHold:
            return AppL10n::tr("B 长按");
        case SceneModeInput::buttonBRepeat:
            return AppL10n::tr("B 长按重复");
        case SceneModeInput::buttonCTap:
            return AppL10n::tr("C 单击");
        case SceneModeInput::buttonCDoubleTap:
            return AppL10n::tr("C 双击");
        case SceneModeInput::buttonCHold:
            return AppL10n::tr("C 长按");
        case SceneModeInput::buttonCRepeat:
            return AppL10n::tr("C 长按重复");
        case SceneModeInput::dialClockwise:
            return AppL10n::tr("D 顺时针");
        case SceneModeInput::dialCounterClockwise:
            return AppL10n::tr("D 逆时针");
    }
    // A value that matches none of the cases gives an empty string.
    return {};
}

std::string semanticActionName(DeviceSemanticAction action) {
    switch (action) {
        case DeviceSemanticAction::up:
            return AppL10n::tr("方向键 上");
        case DeviceSemanticAction::down:
            return AppL10n::tr("方向键 下");
        case DeviceSemanticAction::left:
            return AppL10n::tr("方向键 左");
        case DeviceSemanticAction::right:
            return AppL10n::tr("方向键 右");
        case DeviceSemanticAction::pageUp:
            // This name and the other plain literals below skip the translation, so they read the
            // same in every language.
            return "Page Up";
        case DeviceSemanticAction::pageDown:
            return "Page Down";
        case DeviceSemanticAction::backspace:
            return "Delete";
        case DeviceSemanticAction::undo:
            return AppL10n::tr("撤销");
        case DeviceSemanticAction::chatGPTNextChat:
            return AppL10n::tr("ChatGPT 下一个会话");
        case DeviceSemanticAction::chatGPTPreviousChat:
            return AppL10n::tr("ChatGPT 上一个会话");
        case DeviceSemanticAction::chatGPTNewChat:
            return AppL10n::tr("ChatGPT 新建会话");
        case DeviceSemanticAction::chatGPTNewTemporaryChat:
            return AppL10n::tr("ChatGPT 临时会话");
        case DeviceSemanticAction::chatGPTToggleSidebar:
            return AppL10n::tr("ChatGPT 显示/隐藏侧栏");
        case DeviceSemanticAction::chatGPTArchiveChat:
            return AppL10n::tr("ChatGPT 归档会话");
        case DeviceSemanticAction::volumeDown:
            return AppL10n::tr("音量减小");
        case DeviceSemanticAction::volumeUp:
            return AppL10n::tr("音量增大");
        case DeviceSemanticAction::playPause:
            return AppL10n::tr("播放/暂停");
        case DeviceSemanticAction::nextTrack:
            return AppL10n::tr("下一曲");
        case DeviceSemanticAction::previousTrack:
            return AppL10n::tr("上一曲");
        // An action without a case above shows its raw identifier, so a newly added one appears
        // untranslated rather than blank.
        default:
            return std::string(toRaw(action));
    }
}

const std::vector<DeviceSemanticAction>& offeredSemanticActions() {
    // Built on the first call; C++ runs this initialisation once even when threads race to it, and
    // the returned reference stays valid until the program's statics are destroyed.
    static const std::vector<DeviceSemanticAction> offered = [] {
        const auto& all = allDeviceSemanticActions();
        // The first five entries are skipped by position, so the order of
        // allDeviceSemanticActions() matters: an entry inserted among them would push a navigation
        // action into this list. With fewer than five entries the range would be invalid.
        return std::vector<DeviceSemanticAction>(all.begin() + 5, all.end());
    }();
    return offered;
}

std::string actionSummary(const SceneModeAction& action) {
    using Kind = SceneModeAction::Kind;
    // The kind selects which optional field is read. A kind whose field is absent gives "?"
    // instead of reading an empty optional.
    switch (action.kind) {
        case Kind::none:
            return AppL10n::tr("无动作");
        case Kind::semantic:
            return action.semantic ? semanticActionName(*action.semantic) : std::string("?");
        case Kind::keyStroke:
            // Absent modifiers count as 0, which leaves the key's text alone, without a "Ctrl+" or
            // the like before it.
            return action.keyCode ? shortcutLabel(*action.keyCode, action.modifiers.value_or(0))
                                  : std::string("?");
        case Kind::activateApp:
            return action.bundleIdentifier ? utf8::trim(*action.bundleIdentifier) : std::string("?");
    }
    return {};
}

std::string normalizedTitle(std::string_view typed) {
    // Only the ends are trimmed, so a title of nothing but white space becomes empty and inner
    // spaces stay.
    return utf8::trim(typed);
}

std::string sceneModeInstruction(std::string_view request) {
    // Both lists are made from toRaw, not from the translated names, so the instruction does not
    // change with the interface language.
    std::string inputs;
    for (SceneModeInput input : allSceneModeInputs()) {
        if (!inputs.empty()) inputs += ", ";
        inputs += toRaw(input);
    }
    std::string actions;
    for (DeviceSemanticAction a : offeredSemanticActions()) {
        if (!actions.empty()) actions += ", ";
        actions += toRaw(a);
    }
    std::string out;
    out += "Create a KestreliaHost scene-mode JSON file for this request:\n";
    // The request goes in verbatim, neither trimmed nor escaped; an empty one leaves two blank
    // lines here.
    out += request;
    out += "\n\n";
    out += "Return JSON only. Root format:\n";
    // The five pieces from here to "appBindings" form one JSON template whose brackets close only
    // in the last piece, so they have to be edited together. In a raw string \n would be two
    // characters, so each line feed is an ordinary literal joined on by the compiler.
    out += R"({"schemaVersion":1,"modes":[{"id":"NEW UUID","builtInKind":null,"isEnabled":true,"order":0,)"
           "\n";
    out += R"("copy":{"english":{"title":"","lines":["B ...","C ...","D ..."]},)"
           "\n";
    out += R"("simplifiedChinese":{"title":"","lines":["B ...","C ...","D ..."]},)"
           "\n";
    out += R"("traditionalChinese":{"title":"","lines":["B ...","C ...","D ..."]}},)"
           "\n";
    out += R"("appBindings":[{"bundleIdentifier":"...","appName":"..."}],"actions":{}}]})"
           "\n";
    out += "Allowed action keys: " + inputs + ".\n";
    out += R"(Allowed actions are {"kind":"none"}, {"kind":"semantic","semantic":"ACTION"},)"
           "\n";
    out += R"({"kind":"keyStroke","keyCode":NUMBER,"modifiers":NUMBER,"displayName":"..."}, or)"
           "\n";
    out += R"({"kind":"activateApp","bundleIdentifier":"...","displayName":"..."}.)"
           "\n";
    out += "Allowed semantic ACTION values: " + actions + ".\n";
    // These limits are plain text, not taken from a constant: a change to the limits has to be
    // repeated here.
    out += "Keep title within 24 UTF-8 bytes and each of exactly three lines within 48 UTF-8 bytes.\n";
    out += "A is reserved for voice. D press exits and D hold switches modes; do not configure them.";
    return out;
}

}  // namespace kh
