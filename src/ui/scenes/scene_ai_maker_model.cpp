/*
 * Holds the text a user types as a request for a scene mode and turns it into an instruction on
 * the clipboard. The view writes the request, copyInstruction builds the instruction from it when
 * asked, and the result is not kept. Importing and closing are left to the owner, through the
 * callback and closeRequested.
 */
#include "ui/scenes/scene_ai_maker_model.h"

#include "base/text_utf8.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "platform/clipboard.h"
#include "ui/scenes/scene_texts.h"

namespace kh {

SceneAIMakerModel::SceneAIMakerModel(Clipboard& clipboard, std::function<void()> importAction,
                                     QObject* parent)
    : QObject(parent), clipboard_(clipboard), importAction_(std::move(importAction)) {
    // The texts are translated when read, so a language change just has to make the view read them
    // again.
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, &SceneAIMakerModel::textsChanged);
}

// An equal text is dropped, so a view that writes back what it was given starts no loop of
// signals. The one signal serves canCopy too, which depends on the request.
void SceneAIMakerModel::setRequest(const QString& request) {
    if (request == request_) return;
    request_ = request;
    emit changed();
}

// A request of nothing but white space counts as empty. Trimming is for this test alone:
// copyInstruction passes on the request as typed.
bool SceneAIMakerModel::canCopy() const {
    return !utf8::trim(request_.toStdString()).empty();
}

bool SceneAIMakerModel::copyInstruction() {
    if (!canCopy()) return false;
    return clipboard_.setText(sceneModeInstruction(request_.toStdString()));
}

void SceneAIMakerModel::importGenerated() {
    // An empty std::function would throw when called.
    if (importAction_) importAction_();
}

void SceneAIMakerModel::done() {
    emit closeRequested();
}

QVariantMap SceneAIMakerModel::texts() const {
    return {
        {QStringLiteral("title"), toQString(AppL10n::tr("AI 制作情景模式"))},
        {QStringLiteral("explanation"),
         toQString(AppL10n::tr(
             "描述你希望的按键功能。KestreliaHost 会生成一份不含账号或设备数据的制作指令，交给任意 AI "
             "生成配置文件。"))},
        {QStringLiteral("copy"), toQString(AppL10n::tr("复制 AI 制作指令"))},
        {QStringLiteral("import"), toQString(AppL10n::tr("导入生成的文件…"))},
        {QStringLiteral("done"), toQString(AppL10n::tr("完成"))},
    };
}

}  // namespace kh
