#pragma once
// The scene-mode manager sheet: every mode as a card (sorted by `order`, stable), the summary, the
// store's error line, and the actions on the store; it opens the editor, the import preview and the AI prompt
// maker as child view models, and reads and writes files through a picker. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "scenes/scene_mode.h"
#include "scenes/scene_mode_store.h"
#include "ui/kit/keyed_card_model.h"
#include "ui/scenes/scene_ai_maker_model.h"
#include "ui/scenes/scene_editor_model.h"
#include "ui/scenes/scene_import_preview_model.h"

namespace kh {

class SerialQueue;

class Clipboard;
class SceneFilePicker;

struct SceneManagerPorts {
    SceneModeStore& store;
    SceneFilePicker& picker;
    Clipboard& clipboard;
    ApplicationList applications;
    std::function<DeviceDisplayLanguage()> deviceLanguage;
};

class SceneManagerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the scene-mode panel")
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(kh::KeyedCardModel* cards READ cards CONSTANT)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString storeError READ storeError NOTIFY changed)
    Q_PROPERTY(bool showsStoreError READ showsStoreError NOTIFY changed)
    Q_PROPERTY(kh::SceneModeEditorModel* editor READ editor NOTIFY changed)
    Q_PROPERTY(kh::SceneImportPreviewModel* preview READ preview NOTIFY changed)
    Q_PROPERTY(kh::SceneAIMakerModel* aiMaker READ aiMaker NOTIFY changed)
    Q_PROPERTY(bool confirmingDelete READ confirmingDelete NOTIFY changed)
    // The title of the mode the delete confirmation is about, as its card shows it.
    Q_PROPERTY(QString pendingDeleteTitle READ pendingDeleteTitle NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)

public:
    // The roles of a mode's card, keyed by the mode id (also the role `modeId`).
    enum class Role { modeId = Qt::UserRole + 1, title, lines, builtIn, modeEnabled, applications };
    Q_ENUM(Role)

    // Large enough for an export of every mode the store can hold.
    static constexpr std::size_t kMaxImportBytes = SceneModeStore::kMaxImportBytes;
    static constexpr const char* kExportFileName = "KestreliaHost-scenes.klscene.json";

    explicit SceneManagerModel(SceneManagerPorts ports, QObject* parent = nullptr);
    ~SceneManagerModel() override;

    QString summary() const;
    // The modes in grid order, in the device language.
    KeyedCardModel* cards() { return &cards_; }
    QString message() const { return QString::fromStdString(message_.value_or("")); }
    // The store's last error (an unusable file, a failed write, a limit), in a line of its own.
    QString storeError() const;
    bool showsStoreError() const;
    SceneModeEditorModel* editor() const { return editor_; }
    SceneImportPreviewModel* preview() const { return preview_; }
    SceneAIMakerModel* aiMaker() const { return aiMaker_; }
    bool confirmingDelete() const { return pendingDelete_.has_value(); }
    QString pendingDeleteTitle() const;
    QVariantMap texts() const;

    Q_INVOKABLE void addMode();
    Q_INVOKABLE void edit(const QString& id);
    Q_INVOKABLE void duplicate(const QString& id);
    Q_INVOKABLE void requestDelete(const QString& id);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void restore(const QString& id);
    Q_INVOKABLE void move(const QString& id, int offset);
    Q_INVOKABLE void setEnabled(const QString& id, bool enabled);
    // Import and export read, decode, encode and write on a worker; the preview or the message
    // comes on a later turn of the event loop. True while such a job is under way.
    bool busy() const { return fileJobs_ > 0; }
    Q_INVOKABLE void importScenes();
    Q_INVOKABLE void confirmImport();
    Q_INVOKABLE void cancelImport();
    Q_INVOKABLE void exportAll();
    Q_INVOKABLE void exportMode(const QString& id);
    Q_INVOKABLE void openAIMaker();
    Q_INVOKABLE void done();

    // The modes in grid order: by `order`, equal orders in store order.
    std::vector<SceneModeDefinition> sortedModes() const;

signals:
    void changed();
    void textsChanged();
    void closeRequested();

private:
    void refreshCards();
    void exportScenes(const std::optional<std::set<std::string>>& ids);
    void closeEditor();
    void closePreview();
    void closeAIMaker();

    SceneManagerPorts ports_;
    KeyedCardModel cards_{QMetaEnum::fromType<Role>()};
    std::optional<std::string> message_;
    std::optional<std::string> pendingDelete_;
    SceneModeEditorModel* editor_ = nullptr;
    SceneImportPreviewModel* preview_ = nullptr;
    SceneAIMakerModel* aiMaker_ = nullptr;
    // Reading and decoding an import, encoding and writing an export: a file of several
    // megabytes, so never on the main thread. `fileJobs_` counts the jobs under way.
    int fileJobs_ = 0;
    std::unique_ptr<SerialQueue> files_;
};

}  // namespace kh
