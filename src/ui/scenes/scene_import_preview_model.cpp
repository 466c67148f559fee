/*
 * Presents finished preview rows as cards and keeps the wording around them in step with the app
 * language. The rows and the readied import are taken over once, at construction; after a language
 * change the cards are rebuilt from those same rows. Text already inside a row, such as its title,
 * keeps the form it arrived with, and only the phrases added here are translated again.
 */
#include "ui/scenes/scene_import_preview_model.h"

#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"

#include <QStringList>

namespace kh {
namespace {

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    // The separator depends on the text so far, not on the position: "A" and "B" with " · " give
    // "A · B", and an empty list gives an empty string.
    for (const auto& p : parts)
        out += (out.empty() ? "" : separator) + p;
    return out;
}

}  // namespace

SceneImportPreviewModel::SceneImportPreviewModel(SceneModePreparedImport prepared,
                                                 std::vector<SceneImportPreviewRow> rows, QObject* parent)
    : QObject(parent), prepared_(std::move(prepared)), rows_(std::move(rows)) {
    // The cards are renewed before the signal, so a listener to textsChanged already finds them in
    // the new language.
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        refreshRows();
        emit textsChanged();
    });
    refreshRows();
}

QString SceneImportPreviewModel::summary() const {
    return toQString(
        AppL10n::tr("将导入 %@ 个用户情景模式；内置模式不会被外部文件覆盖。", std::to_string(rows_.size())));
}

void SceneImportPreviewModel::refreshRows() {
    std::vector<KeyedCardModel::Card> out;
    for (const auto& row : rows_) {
        // The size is read before the card is added, so keys run "0", "1", "2" and stay distinct
        // even when two modes share an id.
        const QString key = QString::number(qulonglong(out.size()));
        QStringList inputs;
        for (const auto& i : row.inputs)
            inputs << toQString(i);
        out.push_back(KeyedCardModel::Card(key)
                          .set(Role::title, toQString(row.title))
                          .set(Role::applications, toQString(row.applications))
                          .set(Role::actions, toQString(AppL10n::tr("配置了 %@ 个按键动作",
                                                                    std::to_string(row.actionCount))))
                          .set(Role::inputs, inputs)
                          .set(Role::dropped, row.droppedApps.empty()
                                                  ? QString()
                                                  : toQString(AppL10n::tr("已绑定到其他模式，保持不变：%@",
                                                                          joined(row.droppedApps, " · ")))));
    }
    rowModel_.setCards(std::move(out));
}

QVariantMap SceneImportPreviewModel::texts() const {
    return {
        {QStringLiteral("title"), toQString(AppL10n::tr("确认导入情景模式"))},
        {QStringLiteral("cancel"), toQString(AppL10n::tr("取消"))},
        {QStringLiteral("confirm"), toQString(AppL10n::tr("确认导入"))},
    };
}

}  // namespace kh
