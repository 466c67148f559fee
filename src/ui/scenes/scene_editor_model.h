#pragma once
// The scene-mode editor sheet: a private copy of one mode (menu copy per device language, the ten
// input actions, the bound applications) written to the store only on save. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scenes/scene_mode.h"
#include "ui/kit/keyed_card_model.h"

namespace kh {

class SceneModeStore;

// The installed applications a user can pick from (desktop entries; a fake in tests). It may take a
// while: the editor calls it on a worker thread.
using ApplicationList = std::function<std::vector<SceneModeAppReference>()>;

class SceneModeEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the scene-mode manager")
    Q_PROPERTY(int language READ language WRITE setLanguage NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QStringList lines READ lines NOTIFY changed)
    Q_PROPERTY(kh::KeyedCardModel* copyFields READ copyFields CONSTANT)
    Q_PROPERTY(kh::KeyedCardModel* actionRows READ actionRows CONSTANT)
    Q_PROPERTY(kh::KeyedCardModel* bindingRows READ bindingRows CONSTANT)
    Q_PROPERTY(QStringList choiceLabels READ choiceLabels NOTIFY textsChanged)
    Q_PROPERTY(QStringList choiceTags READ choiceTags CONSTANT)
    Q_PROPERTY(QStringList applicationNames READ applicationNames NOTIFY changed)
    Q_PROPERTY(QString validationMessage READ validationMessage NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)

public:
    // The device menu's texts, keyed "title", "lineB", "lineC", "lineD" (also the role `field`):
    // the label, the byte counter and whether the text is above its limit.
    enum class FieldRole { field = Qt::UserRole + 1, label, counter, overLimit };
    Q_ENUM(FieldRole)
    // The ten inputs, keyed by the input's raw name: its name, the picked choice (an index of
    // `choiceTags`), the action's kind and the label of its shortcut or application.
    enum class ActionRole { input = Qt::UserRole + 1, choice, kind, label };
    Q_ENUM(ActionRole)
    // The bound applications, keyed by the folded identifier: the name and the identifier.
    enum class BindingRole { name = Qt::UserRole + 1, identifier };
    Q_ENUM(BindingRole)

    static constexpr std::size_t kTitleBytes = 24;
    static constexpr std::size_t kLineBytes = 48;

    SceneModeEditorModel(SceneModeStore& store, SceneModeDefinition mode, DeviceDisplayLanguage language,
                         ApplicationList applications, QObject* parent = nullptr);

    int language() const { return int(language_); }
    void setLanguage(int language);
    QString title() const;
    QStringList lines() const;
    KeyedCardModel* copyFields() { return &copyFields_; }
    KeyedCardModel* actionRows() { return &actionRows_; }
    KeyedCardModel* bindingRows() { return &bindingRows_; }
    QStringList choiceLabels() const;
    QStringList choiceTags() const;
    QStringList applicationNames() const;
    QString validationMessage() const { return QString::fromStdString(validationMessage_.value_or("")); }
    QVariantMap texts() const;

    // Field edits, stored as typed in the copy of the shown language (created from the fallback).
    Q_INVOKABLE void setTitle(const QString& text);
    Q_INVOKABLE void setLine(int index, const QString& text);
    // The picker of input row `row` ("none", "semantic:<raw>", "key", "app").
    Q_INVOKABLE void choose(int row, const QString& tag);
    Q_INVOKABLE void setShortcut(int row, int keyCode, double modifiers);
    Q_INVOKABLE void setActionApplication(int row, int applicationIndex);
    Q_INVOKABLE void addBinding(int applicationIndex);
    Q_INVOKABLE void removeBinding(int index);
    // Lists the applications again on a worker; `applicationNames` follows when the list arrives.
    Q_INVOKABLE void reloadApplications();
    // Validates, writes through the store and asks to close; false (with a message) when refused
    // or when the store could not take the mode (the sheet stays open with every edit).
    Q_INVOKABLE bool save();
    Q_INVOKABLE void cancel();

    // True once the list asked for last has arrived.
    bool applicationsListed() const { return listed_ == listing_; }
    const SceneModeDefinition& mode() const { return mode_; }
    std::string currentTag(SceneModeInput input) const;
    SceneModeAction actionFor(SceneModeInput input) const;
    void setAction(SceneModeInput input, SceneModeAction action);

signals:
    void changed();
    void textsChanged();
    void closeRequested();

private:
    void refreshRows();
    SceneModeCopy currentCopy() const;
    void setCurrentCopy(SceneModeCopy copy);
    std::optional<SceneModeAppReference> application(int index) const;
    void applicationsArrived(std::uint64_t listing, std::vector<SceneModeAppReference> applications);

    SceneModeStore& store_;
    SceneModeDefinition mode_;
    DeviceDisplayLanguage language_;
    ApplicationList listApplications_;
    std::vector<SceneModeAppReference> applications_;
    std::uint64_t listing_ = 0;  // the last list asked for
    std::uint64_t listed_ = 0;   // the last list that arrived
    std::optional<std::string> validationMessage_;
    KeyedCardModel copyFields_{QMetaEnum::fromType<FieldRole>()};
    KeyedCardModel actionRows_{QMetaEnum::fromType<ActionRole>()};
    KeyedCardModel bindingRows_{QMetaEnum::fromType<BindingRole>()};
};

}  // namespace kh
