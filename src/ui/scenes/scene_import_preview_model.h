#pragma once
// The import preview sheet over a picked file that decoded and validated: the document as readied
// for the store (imported as it is on confirmation, without decoding or measuring it again) and
// the rows to list.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QVariantMap>

#include <string>
#include <vector>

#include "scenes/scene_mode_store.h"
#include "ui/kit/keyed_card_model.h"
#include "ui/scenes/scene_import_preview.h"

namespace kh {

class SceneImportPreviewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the scene-mode manager")
    Q_PROPERTY(QString summary READ summary NOTIFY textsChanged)
    Q_PROPERTY(kh::KeyedCardModel* rows READ rows CONSTANT)
    Q_PROPERTY(bool canConfirm READ canConfirm CONSTANT)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)

public:
    // The roles of a listed mode, keyed by its place (the list never changes but for its texts;
    // a file may repeat an id): its title, applications, action count,
    // the configured inputs (a list of texts) and the applications that stay bound elsewhere.
    enum class Role { title = Qt::UserRole + 1, applications, actions, inputs, dropped };
    Q_ENUM(Role)

    SceneImportPreviewModel(SceneModePreparedImport prepared, std::vector<SceneImportPreviewRow> rows,
                            QObject* parent = nullptr);

    QString summary() const;
    KeyedCardModel* rows() { return &rowModel_; }
    bool canConfirm() const { return !rows_.empty(); }
    QVariantMap texts() const;
    const SceneModePreparedImport& prepared() const { return prepared_; }
    const std::vector<SceneImportPreviewRow>& previewRows() const { return rows_; }

    Q_INVOKABLE void confirm() { emit confirmed(); }
    Q_INVOKABLE void cancel() { emit cancelled(); }

signals:
    void confirmed();
    void cancelled();
    void textsChanged();

private:
    void refreshRows();

    SceneModePreparedImport prepared_;
    std::vector<SceneImportPreviewRow> rows_;
    KeyedCardModel rowModel_{QMetaEnum::fromType<Role>()};
};

}  // namespace kh
